// The engine's control on its own, with no window and no widget application: the start with
// its arguments and its start error, the capture of the first half second, the wait, the stop
// and the error line, against a fake engine.

#include "player/engine_runner.h"
#include "platform/process.h"
#include "player_test_support.h"

#include <QElapsedTimer>
#include <cerrno>

using player::EngineRun;
using player::EngineRunner;
using testsupport::FakeEngine;

class EngineRunnerTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startHandsOverFileAndOptionWhole();
    void startErrorNamesTheCommandLine();
    void capture_data();
    void capture();
    void waitLastsWhileAnyEngineRuns();
    void stopAllEndsEveryRun();
    void errorLine_data();
    void errorLine();
    void soundFontFallback_data();
    void soundFontFallback();

  private:
    std::unique_ptr<FakeEngine> m_engine;
    EngineRunner m_runner;
};

void EngineRunnerTest::init() {
    QVERIFY(!qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    m_engine = std::make_unique<FakeEngine>();
    m_runner.setEngine(m_engine->folder(), m_engine->imageName());
}

void EngineRunnerTest::cleanup() {
    m_engine.reset();
}

void EngineRunnerTest::startHandsOverFileAndOptionWhole() {
    const QString name = QStringLiteral("/music/-Ow \"quoted\" it's a name.mid");
    QCOMPARE(m_runner.commandLine(name, QStringLiteral("-Od")),
             m_engine->path() + QStringLiteral(" \"") + name + QStringLiteral("\" -Od"));
    m_runner.start(name, QStringLiteral("-Od"), EngineRunner::Output::Drain);
    m_runner.waitWhileRunning();
    QCOMPARE(m_engine->runs(), (QList<QStringList>{{name, QStringLiteral("-Od")}}));
}

void EngineRunnerTest::startErrorNamesTheCommandLine() {
    const QString folder = m_engine->folder() + QStringLiteral("no such folder/");
    m_runner.setEngine(folder, m_engine->imageName());
    try {
        m_runner.start(QStringLiteral("a b.mid"), QStringLiteral("-Ow"),
                       EngineRunner::Output::Capture);
        QFAIL("no error");
    } catch (const platform::EProcess& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Failed to execute %1%2 \"a b.mid\" -Ow : 2 (%3)")
                     .arg(folder, m_engine->imageName(), testsupport::systemMessage(ENOENT)));
    }
    QVERIFY(m_engine->runs().isEmpty());
}

void EngineRunnerTest::capture_data() {
    QTest::addColumn<EngineRunner::Output>("output");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<QByteArray>("atOnce");
    QTest::addColumn<QByteArray>("captured");
    const QByteArray report = "MIDI file: a.mid\r\nSoundFont: /fonts/gm.sf2\r\n";
    QTest::newRow("printed, still running")
        << EngineRunner::Output::Capture << 3000 << report << report;
    QTest::newRow("printed and ended at once")
        << EngineRunner::Output::Capture << 0 << report << report;
    // The capture takes what is there and does not wait for more.
    QTest::newRow("nothing printed, still running")
        << EngineRunner::Output::Capture << 3000 << QByteArray() << QByteArray();
    QTest::newRow("drained") << EngineRunner::Output::Drain << 3000 << report << QByteArray();
}

void EngineRunnerTest::capture() {
    QFETCH(EngineRunner::Output, output);
    QFETCH(int, runMs);
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, captured);
    m_engine->behave(runMs, atOnce);
    if (runMs > 0) {
        // Printed at the end of the run, long after the first half second.
        m_engine->alsoPrint({}, "later\n");
    }
    EngineRun run = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Od"), output);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run.captureFirstHalfSecond(), captured);
    QVERIFY(clock.elapsed() >= 499);
    QVERIFY2(clock.elapsed() < 2000, "the capture waited for more output");
    m_runner.stopAll();
}

void EngineRunnerTest::waitLastsWhileAnyEngineRuns() {
    m_runner.waitWhileRunning();  // nothing runs: returns at once
    m_engine->behave(1200);
    EngineRun longer =
        m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), EngineRunner::Output::Drain);
    m_engine->behave(100);
    EngineRun shorter = m_runner.start(QStringLiteral("b.mid"), QStringLiteral("-Od"),
                                       EngineRunner::Output::Capture);
    QVERIFY(m_runner.running());
    QElapsedTimer clock;
    clock.start();
    m_runner.waitWhileRunning();
    QVERIFY(clock.elapsed() >= 1000);
    QVERIFY(!m_runner.running());
}

void EngineRunnerTest::stopAllEndsEveryRun() {
    m_engine->behave(30000);
    EngineRun first = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Od"),
                                     EngineRunner::Output::Capture);
    EngineRun second =
        m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), EngineRunner::Output::Drain);
    QTRY_COMPARE(m_engine->runs().size(), 2);
    m_runner.stopAll();
    QElapsedTimer clock;
    clock.start();
    m_runner.waitWhileRunning();
    QVERIFY(clock.elapsed() < 5000);
    // Ended by the user: no failure to report.
    QVERIFY(!first.errorLine());
    QVERIFY(!second.errorLine());
}

void EngineRunnerTest::errorLine_data() {
    QTest::addColumn<EngineRunner::Output>("output");
    QTest::addColumn<QByteArray>("atOnce");
    QTest::addColumn<QByteArray>("onStandardError");
    QTest::addColumn<QByteArray>("atTheEnd");
    QTest::addColumn<QString>("line");
    const QByteArray report = "MIDI file: a.mid\nSoundFont: /fonts/gm.sf2\n";
    struct Case {
        const char* name;
        QByteArray atOnce;
        QByteArray onStandardError;
        QByteArray atTheEnd;
        const char* line;
    };
    const QList<Case> cases = {
        {"success", report, {}, "Wrote a.wav\n", ""},
        {"at once, CR LF",
         "error: a.mid: not a Standard MIDI File\r\n",
         {},
         {},
         "error: a.mid: not a Standard MIDI File"},
        {"after the capture",
         report,
         {},
         "error: cannot write a.wav\n",
         "error: cannot write a.wav"},
        {"on standard error", report, "error: out of memory\n", {}, "error: out of memory"},
        {"standard output first", report, "error: second\n", "error: first\n", "error: first"},
        {"only at the start of a line", "warning: error: kept going\n", {}, {}, ""},
    };
    for (const Case& c : cases) {
        for (const auto output : {EngineRunner::Output::Capture, EngineRunner::Output::Drain}) {
            QTest::addRow("%s, %s", c.name,
                          output == EngineRunner::Output::Capture ? "captured" : "drained")
                << output << c.atOnce << c.onStandardError << c.atTheEnd
                << QString::fromUtf8(c.line);
        }
    }
}

void EngineRunnerTest::errorLine() {
    QFETCH(EngineRunner::Output, output);
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, onStandardError);
    QFETCH(QByteArray, atTheEnd);
    QFETCH(QString, line);
    m_engine->behave(700, atOnce);
    m_engine->alsoPrint(onStandardError, atTheEnd);
    EngineRun run = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), output);
    if (output == EngineRunner::Output::Capture) {
        QCOMPARE(run.captureFirstHalfSecond(), atOnce);
    }
    m_runner.waitWhileRunning();
    // No line at all, not an empty one, when the run did not fail.
    const std::optional<QString> found = run.errorLine();
    QCOMPARE(found.has_value(), !line.isEmpty());
    QCOMPARE(found.value_or(QString()), line);
}

void EngineRunnerTest::soundFontFallback_data() {
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<bool>("fellBack");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("playing");
    const QByteArray song = "MIDI file: a.mid (0:12.0, format 1, 4 tracks)\r\n";
    const QByteArray fellBack =
        "no SoundFont of timidity.cfg could be loaded; falling back to the system's General "
        "MIDI SoundFont\r\n";
    QTest::newRow("found as asked")
        << song + "SoundFont: /usr/share/sounds/sf2/TimGM6mb.sf2 (\"TimGM6mb\")\r\n"
        << false << QStringList() << QString();
    QTest::newRow("a preset missing")
        << "SoundFont not found: MicrosoftGS.sf2\r\n" + fellBack +
               "SoundFont: /usr/share/sounds/sf2/FluidR3_GM.sf2 (\"Fluid (R3) GM\")\r\n" + song
        << true << QStringList{"MicrosoftGS.sf2"} << "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    QTest::newRow("a list missing")
        << "SoundFont not found: /fonts/b c.sf2\nSoundFont not found: a.sf2\n" + fellBack +
               "SoundFont: /home/me/.local/share/soundfonts/x (1).sf2 (\"X\")\n"
        << true << QStringList{"/fonts/b c.sf2", "a.sf2"}
        << "/home/me/.local/share/soundfonts/x (1).sf2";
    QTest::newRow("found but broken")
        << "cannot load SoundFont broken.sf2: not a SoundFont (at byte 0)\n" + fellBack +
               "SoundFont: /usr/share/sounds/sf2/default-GM.sf2 (\"GM\")\n"
        << true << QStringList() << "/usr/share/sounds/sf2/default-GM.sf2";
    QTest::newRow("nothing to fall back on")
        << "SoundFont not found: gone.sf2\n" + fellBack + "error: no SoundFont could be loaded\n"
        << false << QStringList() << QString();
}

void EngineRunnerTest::soundFontFallback() {
    QFETCH(QByteArray, printed);
    QFETCH(bool, fellBack);
    QFETCH(QStringList, missing);
    QFETCH(QString, playing);
    m_engine->behave(0, printed);
    EngineRun run = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Od"),
                                   EngineRunner::Output::Capture);
    QCOMPARE(run.captureFirstHalfSecond(), printed);
    const auto fallback = run.soundFontFallback();
    QCOMPARE(fallback.has_value(), fellBack);
    if (fallback) {
        QCOMPARE(fallback->missing, missing);
        QCOMPARE(fallback->playing, playing);
    }
}

QTEST_GUILESS_MAIN(EngineRunnerTest)
#include "engine_runner_test.moc"
