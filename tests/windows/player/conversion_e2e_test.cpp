// End to end with the real engine: a SoundFont chosen through "Select Custom SoundFont...", a
// MIDI file opened through File > Open, and both conversions, which must leave a WAV beside the
// MIDI file with the SoundFont's sine in it. The engine runs as a copy under a private name, so
// other tests' engines neither extend these waits nor get confused with this one.

#include "midi_writer.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

using testing_support::ScriptedDialogs;

class ConversionE2eTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void convertsWithChosenSoundFont_data();
    void convertsWithChosenSoundFont();

  private:
    testing_support::ConfigFolder m_folder;
    QTemporaryDir m_engineDir{QFileInfo(QStringLiteral(ENGINE_PATH)).absolutePath() +
                              QStringLiteral("/e2e-XXXXXX")};
    QString m_engineName;
};

void ConversionE2eTest::initTestCase() {
    QVERIFY(m_engineDir.isValid());
    m_engineName = QStringLiteral("e2e-%1.exe").arg(QCoreApplication::applicationPid());
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_PATH), m_engineDir.filePath(m_engineName)));
    tests::sineFont().write(m_folder.filePath(QStringLiteral("Sine Font.sf2")).toStdString());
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
    const testing_support::PlayerControls ui(form);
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

ORVALIN_TEST_MAIN(ConversionE2eTest)
#include "conversion_e2e_test.moc"
