// End to end with the real engine: a SoundFont chosen through "Select Custom SoundFont...", a
// MIDI file opened through File > Open, and both conversions, which must leave a WAV beside the
// MIDI file with the SoundFont's sine in it; and the engine's failures, which the player shows.
// The engine runs as a copy under a private name, so other tests' engines neither extend these
// waits nor get confused with this one.

#include "midi_writer.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <memory>

using testsupport::ScriptedDialogs;

class ConversionE2eTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void convertsWithChosenSoundFont_data();
    void convertsWithChosenSoundFont();
    void failuresReachTheUser_data();
    void failuresReachTheUser();

  private:
    testsupport::ConfigFolder m_folder;
    QTemporaryDir m_engineDir{QFileInfo(QStringLiteral(ENGINE_EXE)).absolutePath() +
                              QStringLiteral("/e2e-XXXXXX")};
    QString m_engineName;
};

void ConversionE2eTest::initTestCase() {
    QVERIFY(m_engineDir.isValid());
    m_engineName = QStringLiteral("e2e-%1.exe").arg(QCoreApplication::applicationPid());
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_EXE), m_engineDir.filePath(m_engineName)));
    testsupport::sineFont().write(m_folder.filePath(QStringLiteral("Sine Font.sf2")).toStdString());
    // One second of A4 (the sine's root key) at 120 beats a minute.
    testsupport::TrackBuilder track;
    track.noteOn(0, 0, 69, 110).noteOff(960, 0, 69).end();
    testsupport::writeFile(m_folder.filePath(QStringLiteral("a song.mid")).toStdString(),
                           testsupport::smfFile(0, 480, {track}));
}

void ConversionE2eTest::convertsWithChosenSoundFont_data() {
    QTest::addColumn<bool>("menu");
    QTest::newRow("button") << false;
    QTest::newRow("menu") << true;
}

void ConversionE2eTest::convertsWithChosenSoundFont() {
    QFETCH(bool, menu);
    const QString wav = m_folder.filePath(QStringLiteral("a song.wav"));
    QFile::remove(wav);
    ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const testsupport::PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    dialogs.answerFile(m_folder.filePath(QStringLiteral("Sine Font.sf2")));
    ui.selectCustomSoundFontAction->trigger();
    dialogs.answerFile(m_folder.filePath(QStringLiteral("a song.mid")));
    ui.openAction->trigger();
    ui.consoleMemo->clear();

    if (menu) {
        ui.convertAction->trigger();
        QVERIFY2(!ui.consoleMemo->toPlainText().isEmpty(), "the engine's report was not captured");
    } else {
        ui.convertButton->click();
        QVERIFY(ui.consoleMemo->toPlainText().isEmpty());
    }
    QVERIFY2(dialogs.messages.isEmpty(),
             qPrintable(dialogs.messages.value(0).text + ui.consoleMemo->toPlainText()));
    QCOMPARE(ui.convertButton->text(), QStringLiteral("Convert to Wav"));
    QVERIFY2(QFile::exists(wav), qPrintable(ui.consoleMemo->toPlainText()));

    const auto audio = testsupport::readWav(wav.toStdString());
    QVERIFY(audio.seconds() >= 1.0);
    // The middle of the note: the sine's 441 Hz, clearly audible.
    const auto middle = std::span<const float>(audio.left)
                            .subspan(static_cast<size_t>(audio.sampleRateHz) / 4,
                                     static_cast<size_t>(audio.sampleRateHz) / 2);
    QVERIFY(testsupport::rms(middle) > 0.01);
    QVERIFY(std::abs(testsupport::frequencyHz(middle, audio.sampleRateHz) - 441.0) < 5.0);
}

void ConversionE2eTest::failuresReachTheUser_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("boxStart");
    const QString unreadable = QStringLiteral("error: %1: not a Standard MIDI File")
                                   .arg(m_folder.filePath(QStringLiteral("not a song.mid")));
    for (const char* command : {"play", "button", "menu"}) {
        QTest::addRow("%s: unreadable file", command) << command << "unreadable" << unreadable;
    }
    QTest::newRow("play: no device")
        << "play"
        << "no device" << QStringLiteral("error: No audio output device: ");
    // Whoever runs the test, a folder where the WAV file goes cannot be written over.
    for (const char* command : {"button", "menu"}) {
        QTest::addRow("%s: WAV file blocked", command)
            << command << "blocked"
            << QStringLiteral("error: cannot write %1: it is a folder")
                   .arg(m_folder.filePath(QStringLiteral("a song.wav")));
    }
}

void ConversionE2eTest::failuresReachTheUser() {
    QFETCH(QString, command);
    QFETCH(QString, failure);
    QFETCH(QString, boxStart);
    QString midi = m_folder.filePath(QStringLiteral("a song.mid"));
    const QString wav = m_folder.filePath(QStringLiteral("a song.wav"));
    QFile::remove(wav);
    if (failure == QStringLiteral("unreadable")) {
        midi = m_folder.filePath(QStringLiteral("not a song.mid"));
        QFile text(midi);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("these are words, not notes\n");
    } else if (failure == QStringLiteral("no device")) {
        // The engine inherits this; no audio driver of that name exists.
        qputenv("SDL_AUDIODRIVER", "orvalin-test-none");
    } else {
        QVERIFY(QDir().mkdir(wav));
    }
    const auto restore = qScopeGuard([&] {
        qunsetenv("SDL_AUDIODRIVER");
        QDir().rmdir(wav);
    });

    ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const testsupport::PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    dialogs.answerFile(m_folder.filePath(QStringLiteral("Sine Font.sf2")));
    ui.selectCustomSoundFontAction->trigger();
    dialogs.answerFile(midi);
    ui.openAction->trigger();
    if (command == QStringLiteral("play")) {
        ui.playButton->click();
    } else if (command == QStringLiteral("button")) {
        ui.convertButton->click();
    } else {
        ui.convertAction->trigger();
    }

    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().caption, QStringLiteral("Orvalin"));
    QVERIFY2(dialogs.messages.first().text.startsWith(boxStart),
             qPrintable(dialogs.messages.first().text));
    QVERIFY(!dialogs.messages.first().text.contains(u'\n'));
    QVERIFY(ui.playButton->isEnabled());
    QCOMPARE(ui.convertButton->text(), QStringLiteral("Convert to Wav"));
}

QTEST_MAIN(ConversionE2eTest)
#include "conversion_e2e_test.moc"
