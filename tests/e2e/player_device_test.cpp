// The real player and engine through a private PulseAudio daemon: Play sounds the opened file
// on the default device, and Stop silences it at once and leaves no engine behind.

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <memory>

#include "midi_writer.h"
#include "platform/process.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "sound_server.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

class PlayerDeviceTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void playSoundsAndStopSilences();
    void cleanupTestCase();

  private:
    std::unique_ptr<testsupport::SoundServer> m_server;
    std::unique_ptr<testsupport::ConfigFolder> m_folder;
    QTemporaryDir m_engineDir{QFileInfo(QStringLiteral(ENGINE_EXE)).absolutePath() +
                              QStringLiteral("/e2e-XXXXXX")};
    QString m_engineName;
};

void PlayerDeviceTest::initTestCase() {
    if (const auto missing = testsupport::SoundServer::missingTools(); !missing.empty()) {
        QSKIP(qPrintable(QStringLiteral("not installed: ") + QString::fromStdString(missing)));
    }
    m_server = std::make_unique<testsupport::SoundServer>();
    // The player's engine inherits this process's environment, and with it the daemon.
    m_server->exportEnvironment();
    m_folder = std::make_unique<testsupport::ConfigFolder>();
    QVERIFY(m_engineDir.isValid());
    // A private name, so that no other test's engine is taken for this one.
    m_engineName = QStringLiteral("device-%1.exe").arg(QCoreApplication::applicationPid());
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_EXE), m_engineDir.filePath(m_engineName)));
    testsupport::sineFont().write(m_folder->filePath(QStringLiteral("sine.sf2")).toStdString());
    // Twenty seconds of A4: far longer than the test lets it play.
    testsupport::TrackBuilder track;
    track.noteOn(0, 0, 69, 110).noteOff(480 * 40, 0, 69).end();
    testsupport::writeFile(m_folder->filePath(QStringLiteral("long.mid")).toStdString(),
                           testsupport::smfFile(0, 480, {track}));
}

void PlayerDeviceTest::cleanupTestCase() {
    m_folder.reset();
    m_server.reset();
}

void PlayerDeviceTest::playSoundsAndStopSilences() {
    testsupport::ScriptedDialogs dialogs;
    player::PlayerWindow form;
    const testsupport::PlayerControls ui(form);
    form.setEngine(m_engineDir.path() + u'/', m_engineName);
    dialogs.answerFile(m_folder->filePath(QStringLiteral("sine.sf2")));
    ui.selectCustomSoundFontAction->trigger();
    dialogs.answerFile(m_folder->filePath(QStringLiteral("long.mid")));
    ui.openAction->trigger();

    const auto playing = m_server->folder() / "playing.wav";
    const auto stopped = m_server->folder() / "stopped.wav";
    std::unique_ptr<testsupport::SoundServer::Recording> recording;
    bool engineRanAtStop = false;
    QTimer::singleShot(1000, [&] {
        recording = std::make_unique<testsupport::SoundServer::Recording>(*m_server, playing);
    });
    QTimer::singleShot(2500, [&] {
        recording->stop();
        engineRanAtStop = testsupport::engineRunning(m_engineName);
        ui.stopButton->click();
    });
    // Returns once the engine has ended.
    ui.playButton->click();

    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.value(0).text));
    QVERIFY(engineRanAtStop);
    QVERIFY(!testsupport::engineRunning(m_engineName));
    QVERIFY(ui.playButton->isEnabled());
    {
        testsupport::SoundServer::Recording after(*m_server, stopped);
        QTest::qWait(1000);
    }

    const auto during = testsupport::readWav(playing);
    QVERIFY(during.seconds() > 0.5);
    QVERIFY2(testsupport::rms(during.left) > 0.01, qPrintable(ui.consoleMemo->toPlainText()));
    QVERIFY(std::abs(testsupport::frequencyHz(during.left, during.sampleRateHz) - 441.0) < 5.0);
    const auto afterwards = testsupport::readWav(stopped);
    QVERIFY(afterwards.seconds() > 0.5);
    QCOMPARE(testsupport::peak(afterwards.left), 0.0f);
}

QTEST_MAIN(PlayerDeviceTest)
#include "player_device_test.moc"
