// The player as a desktop user meets it, through the real window and the real engine: the
// presets, MIDI files named as other programs name them, and a file that keeps failing with
// Repeat on. The engine runs
// as a copy under a private name, so other tests' engines neither extend these waits nor get
// confused with this one.

#include "config/config_file.h"
#include "midi_writer.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "soundfont_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

using testsupport::PlayerControls;
using testsupport::ScriptedDialogs;

namespace {

// The Play and Stop buttons, then File > Play and File > Stop, as 1 (enabled) and 0.
QString playControls(const PlayerControls& ui) {
    QString s;
    for (const bool on : {ui.playButton->isEnabled(), ui.stopButton->isEnabled(),
                          ui.playAction->isEnabled(), ui.stopAction->isEnabled()}) {
        s += on ? u'1' : u'0';
    }
    return s;
}

}  // namespace

class DesktopE2eTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void presets_data();
    void presets();
    void midiFilesByNameAndContent_data();
    void midiFilesByNameAndContent();
    void repeatStopsAtTheFirstFailure_data();
    void repeatStopsAtTheFirstFailure();

  private:
    testsupport::ConfigFolder m_folder;
    QTemporaryDir m_engineDir{QFileInfo(QStringLiteral(ENGINE_EXE)).absolutePath() +
                              QStringLiteral("/desktop-XXXXXX")};
    QString m_engineName;
    QByteArray m_song;
};

void DesktopE2eTest::initTestCase() {
    QVERIFY(m_engineDir.isValid());
    m_engineName = QStringLiteral("desktop-%1.exe").arg(QCoreApplication::applicationPid());
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_EXE), m_engineDir.filePath(m_engineName)));
    testsupport::sineFont().write(m_folder.filePath(QStringLiteral("sine.sf2")).toStdString());
    app::config::writeSingle(app::config::kFileName, "sine.sf2");
    testsupport::TrackBuilder track;
    track.noteOn(0, 0, 69, 110).noteOff(960, 0, 69).end();
    const std::vector<std::uint8_t> song = testsupport::smfFile(0, 480, {track});
    m_song = QByteArray(reinterpret_cast<const char*>(song.data()), std::ssize(song));
    testsupport::writeFile(m_folder.filePath(QStringLiteral("song.mid")).toStdString(), song);
    QFile text(m_folder.filePath(QStringLiteral("words.mid")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("these are words, not notes\n");
}

void DesktopE2eTest::presets_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("installed");
    QTest::newRow("TiMidi GS, installed") << "timidiGsAction"
                                          << "TimGM6mb.sf2" << true;
    QTest::newRow("Microsoft GS, nowhere") << "microsoftGsAction"
                                           << "MicrosoftGS.sf2" << false;
}

// A preset names a bare file. Installed in a system SoundFont folder (here the user's own), it
// plays; installed nowhere, the engine falls back, and the player says so once, naming both.
void DesktopE2eTest::presets() {
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(bool, installed);
    const QTemporaryDir dataHome;
    const QString installedPath = dataHome.filePath(QStringLiteral("soundfonts/TimGM6mb.sf2"));
    QVERIFY(QDir().mkpath(QFileInfo(installedPath).path()));
    QVERIFY(QFile::copy(m_folder.filePath(QStringLiteral("sine.sf2")), installedPath));
    const QByteArray dataHomeBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const auto restore = qScopeGuard([&] {
        if (dataHomeBefore.isNull()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", dataHomeBefore);
        }
        app::config::writeSingle(app::config::kFileName, "sine.sf2");
    });
    ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    testsupport::control<QAction>(form, qPrintable(item))->trigger();
    QFile written(app::config::kFileName);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const std::vector<std::string> names{name.toStdString()};
    QCOMPARE(written.readAll(), QByteArray::fromStdString(app::config::formatFile(names)));
    dialogs.answerFile(m_folder.filePath(QStringLiteral("song.mid")));
    ui.openAction->trigger();

    // Twice: a second run says nothing new.
    for (int run = 0; run < 2; ++run) {
        ui.convertAction->trigger();
    }
    const QString console = ui.consoleMemo->toPlainText();
    if (installed) {
        QVERIFY2(console.contains(QStringLiteral("SoundFont: ") + installedPath),
                 qPrintable(console));
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.value(0).text));
        return;
    }
    const qsizetype loaded = console.indexOf(QStringLiteral("\nSoundFont: "));
    QVERIFY2(loaded >= 0, qPrintable(console));
    const QString playing =
        console.mid(loaded + 12, console.indexOf(QStringLiteral(" (\""), loaded) - loaded - 12);
    QCOMPARE(dialogs.messages.size(), 1);
    const auto& box = dialogs.messages.first();
    QCOMPARE(box.caption, QStringLiteral("Orvalin"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.text,
             QStringLiteral("%1 was not found; the engine plays %2 instead.").arg(name, playing));
}

void DesktopE2eTest::midiFilesByNameAndContent_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wrapped");
    QTest::newRow("capital letters") << "SONG.MID" << false;
    QTest::newRow(".midi") << "song.midi" << false;
    QTest::newRow("karaoke") << "song.kar" << false;
    QTest::newRow("RIFF") << "song.rmi" << true;
    QTest::newRow("no extension") << "a song" << false;
    QTest::newRow("RIFF, no extension") << "riff song" << true;
}

// Files that File > Open used to ignore without a word: opened, and converted by the engine.
void DesktopE2eTest::midiFilesByNameAndContent() {
    QFETCH(QString, name);
    QFETCH(bool, wrapped);
    QByteArray bytes = m_song;
    if (wrapped) {
        // A RIFF file of form RMID whose "data" chunk is the Standard MIDI File.
        const auto le32 = [](qsizetype value) {
            QByteArray out(4, '\0');
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
            }
            return out;
        };
        QByteArray data = "data" + le32(bytes.size()) + bytes;
        if (data.size() % 2 != 0) {
            data += '\0';
        }
        bytes = "RIFF" + le32(4 + data.size()) + "RMID" + data;
    }
    const QString midi = m_folder.filePath(name);
    QFile file(midi);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString wav = m_folder.filePath(QFileInfo(name).completeBaseName() + ".wav");
    QFile::remove(wav);

    ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    dialogs.answerFile(midi);
    ui.openAction->trigger();
    QCOMPARE(form.midiFileName(), midi);
    QVERIFY(ui.convertAction->isEnabled());
    ui.convertAction->trigger();

    QVERIFY2(dialogs.messages.isEmpty(),
             qPrintable(dialogs.messages.value(0).text + ui.consoleMemo->toPlainText()));
    QVERIFY2(QFileInfo(wav).size() > 44, qPrintable(ui.consoleMemo->toPlainText()));
}

void DesktopE2eTest::repeatStopsAtTheFirstFailure_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("audioDriver");
    QTest::addColumn<QString>("boxStart");
    QTest::newRow("not a MIDI file")
        << "words.mid" << QByteArray() << "error: " + m_folder.filePath("words.mid");
    // No audio driver of that name exists: every play fails at the device.
    QTest::newRow("no audio device") << "song.mid" << QByteArray("orvalin-test-none")
                                     << QStringLiteral("error: No audio output device: ");
}

// With Repeat on, a file the engine rejects used to come back every half second with a box
// each time until the user hit Stop between two boxes: one box now, and the player stopped.
void DesktopE2eTest::repeatStopsAtTheFirstFailure() {
    QFETCH(QString, file);
    QFETCH(QByteArray, audioDriver);
    QFETCH(QString, boxStart);
    if (!audioDriver.isEmpty()) {
        qputenv("SDL_AUDIODRIVER", audioDriver);
    }
    const auto restore = qScopeGuard([] { qunsetenv("SDL_AUDIODRIVER"); });
    ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    form.show();
    dialogs.answerFile(m_folder.filePath(file));
    ui.openAction->trigger();
    ui.repeatAction->trigger();
    // Should the repetitions go on, Stop ends them after a few, and the test fails.
    bool hadToStop = false;
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, [&] {
        hadToStop = true;
        ui.stopButton->click();
    });
    failsafe.start(5000);
    ui.playButton->click();

    QVERIFY2(!hadToStop, "Play went on repeating a failing file");
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().text.startsWith(boxStart),
             qPrintable(dialogs.messages.first().text));
    QCOMPARE(playControls(ui), QStringLiteral("1010"));
    QVERIFY(ui.repeatAction->isChecked());
    QVERIFY(form.repeatMode());
}

QTEST_MAIN(DesktopE2eTest)
#include "desktop_e2e_test.moc"
