// The engine's control on its own, with no window and no widget application: the start with
// its arguments and its start error, the capture of the first half second, the wait, the stop,
// the error line, and a run under control (its reports and commands), against a fake engine.

#include "player/engine_runner.h"
#include "platform/process.h"
#include "player_test_support.h"

#include <QElapsedTimer>
#include <cerrno>

using player::EngineRun;
using player::EngineRunner;
using testsupport::FakeEngine;

// Exercises EngineRunner and the EngineRun it returns, from the start of a process to what its
// output tells. Each test points the runner at a new fake engine, sets the fake's behaviour and
// starts a run. Depending on the test it then captures the first half second, waits or stops
// everything, and asks the run for an error line or a SoundFont fallback. Controlled runs add a
// second path: reports come in through a callback while commands go out to the engine. Behaviour
// must be set before the start it is meant for, since a later change does not affect a running
// engine.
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
    void parseReport_data();
    void parseReport();
    void controlledRunReportsAndObeys();
    void controlledRunEndsOrIsEnded_data();
    void controlledRunEndsOrIsEnded();

  private:
    std::unique_ptr<FakeEngine> m_engine;
    // One runner serves all tests. init points it at the new fake each time, which also undoes the
    // wrong folder set by startErrorNamesTheCommandLine.
    EngineRunner m_runner;
};

void EngineRunnerTest::init() {
    // The runner has to work with a plain core application; a graphical one here would hide a
    // dependence on windows.
    QVERIFY(!qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    m_engine = std::make_unique<FakeEngine>();
    m_runner.setEngine(m_engine->folder(), m_engine->imageName());
}

void EngineRunnerTest::cleanup() {
    m_engine.reset();
}

// The command line is text for people: it puts quotes round the name and leaves the quotes inside
// it as they are. The process gets the name and the option as two separate arguments, so that
// ambiguity never reaches the engine.
void EngineRunnerTest::startHandsOverFileAndOptionWhole() {
    const QString name = QStringLiteral("/music/-Ow \"quoted\" it's a name.mid");
    QCOMPARE(m_runner.commandLine(name, QStringLiteral("-Od")),
             m_engine->path() + QStringLiteral(" \"") + name + QStringLiteral("\" -Od"));
    m_runner.start(name, QStringLiteral("-Od"), EngineRunner::Output::Drain);
    // Once the engine has ended, its record of the arguments is complete and can be compared
    // without polling.
    m_runner.waitWhileRunning();
    QCOMPARE(m_engine->runs(), (QList<QStringList>{{name, QStringLiteral("-Od")}}));
}

void EngineRunnerTest::startErrorNamesTheCommandLine() {
    // The folder does not exist, so the start fails with error 2, and the message quotes the whole
    // command line rather than just the program.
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
    // The fake in the real folder was not started as a substitute.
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
    // The engine prints the same report here, but a drained run hands out nothing from the
    // capture.
    QTest::newRow("drained") << EngineRunner::Output::Drain << 3000 << report << QByteArray();
}

void EngineRunnerTest::capture() {
    QFETCH(EngineRunner::Output, output);
    QFETCH(int, runMs);
    QFETCH(QByteArray, atOnce);
    QFETCH(QByteArray, captured);
    m_engine->behave(runMs, atOnce);
    // The late line must not turn up in the capture. It is left out when the engine ends at once,
    // since it would then fall within the half second.
    if (runMs > 0) {
        // Printed at the end of the run, long after the first half second.
        m_engine->alsoPrint({}, "later\n");
    }
    EngineRun run = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Od"), output);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run.captureFirstHalfSecond(), captured);
    // The half second passes in every row, even when the engine has already ended or the output is
    // drained. One millisecond is left for rounding.
    QVERIFY(clock.elapsed() >= 499);
    // The engine lives for 3 seconds, so a capture that read until the end of the output would
    // exceed this limit.
    QVERIFY2(clock.elapsed() < 2000, "the capture waited for more output");
    // Ends the engine of the 3 second rows, which would otherwise run on into the next row.
    m_runner.stopAll();
}

// The run started last is the first to end, after about 100 ms. The wait must go on for the
// earlier one, so it depends on all engines of that name and not on the latest start.
void EngineRunnerTest::waitLastsWhileAnyEngineRuns() {
    m_runner.waitWhileRunning();  // nothing runs: returns at once
    m_engine->behave(1200);
    EngineRun longer =
        m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), EngineRunner::Output::Drain);
    // Applies to the second start; the first engine keeps its 1200 ms.
    m_engine->behave(100);
    EngineRun shorter = m_runner.start(QStringLiteral("b.mid"), QStringLiteral("-Od"),
                                       EngineRunner::Output::Capture);
    QVERIFY(m_runner.running());
    QElapsedTimer clock;
    clock.start();
    m_runner.waitWhileRunning();
    // Below 1200 because the clock starts after both engines did, and the starts themselves take
    // some time.
    QVERIFY(clock.elapsed() >= 1000);
    QVERIFY(!m_runner.running());
}

void EngineRunnerTest::stopAllEndsEveryRun() {
    m_engine->behave(30000);
    EngineRun first = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Od"),
                                     EngineRunner::Output::Capture);
    EngineRun second =
        m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), EngineRunner::Output::Drain);
    // Both engines have noted their arguments, so both are really running when the stop comes.
    QTRY_COMPARE(m_engine->runs().size(), 2);
    m_runner.stopAll();
    QElapsedTimer clock;
    clock.start();
    m_runner.waitWhileRunning();
    // Either engine alone would last 30 seconds, so a short wait shows that both were ended, the
    // captured and the drained one.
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
    // In "standard output first" the line on standard error is printed earlier, yet the one on
    // standard output wins: the stream decides, not the time. In the last case "error:" follows
    // other text on its line and does not count.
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
        // Every case runs in both modes, giving twelve rows, because the error line must not
        // depend on how the output was read.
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
    // With 700 ms the closing line comes after the first half second, so the capture cannot
    // contain it.
    m_engine->behave(700, atOnce);
    m_engine->alsoPrint(onStandardError, atTheEnd);
    EngineRun run = m_runner.start(QStringLiteral("a.mid"), QStringLiteral("-Ow"), output);
    if (output == EngineRunner::Output::Capture) {
        // The capture takes the early text out first. The error line must still be found
        // afterwards, whether it was in that part or came later.
        QCOMPARE(run.captureFirstHalfSecond(), atOnce);
    }
    m_runner.waitWhileRunning();
    // No line at all, not an empty one, when the run did not fail.
    const std::optional<QString> found = run.errorLine();
    // The presence is compared on its own, because value_or below would make a missing line and an
    // empty one look the same.
    QCOMPARE(found.has_value(), !line.isEmpty());
    QCOMPARE(found.value_or(QString()), line);
}

// A fallback needs both the notice and a SoundFont that was then loaded. The missing names come
// from the "not found" lines in their order, so a file that was found but broken leaves the list
// empty although the engine fell back.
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
    // The path itself holds parentheses and ends at a blank, a parenthesis and a quote together.
    // Cutting at the first parenthesis would turn "x (1).sf2" into "x".
    QTest::newRow("a list missing")
        << "SoundFont not found: /fonts/b c.sf2\nSoundFont not found: a.sf2\n" + fellBack +
               "SoundFont: /home/me/.local/share/soundfonts/x (1).sf2 (\"X\")\n"
        << true << QStringList{"/fonts/b c.sf2", "a.sf2"}
        << "/home/me/.local/share/soundfonts/x (1).sf2";
    QTest::newRow("found but broken")
        << "cannot load SoundFont broken.sf2: not a SoundFont (at byte 0)\n" + fellBack +
               "SoundFont: /usr/share/sounds/sf2/default-GM.sf2 (\"GM\")\n"
        << true << QStringList() << "/usr/share/sounds/sf2/default-GM.sf2";
    // The notice is there but no SoundFont line follows, so there is nothing playing to name and
    // no fallback is reported.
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
    // The fake prints everything at once, so the half second holds the full text that the fallback
    // is judged by.
    QCOMPARE(run.captureFirstHalfSecond(), printed);
    const auto fallback = run.soundFontFallback();
    QCOMPARE(fallback.has_value(), fellBack);
    // Without a fallback there is nothing to compare; the expected list and path of those rows are
    // empty fillers.
    if (fallback) {
        QCOMPARE(fallback->missing, missing);
        QCOMPARE(fallback->playing, playing);
    }
}

// Where a row is not valid, its kind, seconds and text are fillers that parseReport does not
// compare. Fields that a valid report does not use are expected as 0 and an empty string.
void EngineRunnerTest::parseReport_data() {
    using Kind = player::EngineReport::Kind;
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("length") << QByteArray("@length 225.125") << true << Kind::Length << 225.125
                            << QString();
    QTest::newRow("position") << QByteArray("@position 0.000") << true << Kind::Position << 0.0
                              << QString();
    // A position before the start is accepted and raised to 0 rather than refused.
    QTest::newRow("negative position")
        << QByteArray("@position -1") << true << Kind::Position << 0.0 << QString();
    QTest::newRow("playing") << QByteArray("@state playing") << true << Kind::Playing << 0.0
                             << QString();
    QTest::newRow("paused") << QByteArray("@state paused") << true << Kind::Paused << 0.0
                            << QString();
    // The two bytes c3 a9 are one letter in UTF-8, so the text must be decoded as such and not
    // byte by byte.
    QTest::newRow("title") << QByteArray("@title Caf\xc3\xa9 au lait") << true << Kind::Title << 0.0
                           << QStringLiteral("Caf\u00e9 au lait");
    // Exactly one blank separates the word from its text. Of the two blanks after "@lyric" the
    // second belongs to the lyric, since blanks mark where words part.
    QTest::newRow("lyric with blanks")
        << QByteArray("@lyric  two  words") << true << Kind::Lyric << 0.0 << " two  words";
    QTest::newRow("empty lyric") << QByteArray("@lyric ") << true << Kind::Lyric << 0.0
                                 << QString();
    QTest::newRow("marker") << QByteArray("@marker Chorus") << true << Kind::Marker << 0.0
                            << "Chorus";
    QTest::newRow("end") << QByteArray("@end") << true << Kind::End << 0.0 << QString();
    QTest::newRow("line") << QByteArray("@line") << true << Kind::Line << 0.0 << QString();
    // The time ends at the first blank, so "1.250" is followed by the text " I " with a blank on
    // either side.
    QTest::newRow("syllable keeps its blanks")
        << QByteArray("@syllable 1.250  I ") << true << Kind::Syllable << 1.25 << " I ";
    // The text is taken as it is and not read as a report of its own.
    QTest::newRow("syllable that looks like a report")
        << QByteArray("@syllable 2.000 @end") << true << Kind::Syllable << 2.0 << "@end";
    // Unlike a lyric, which may be empty, a syllable must have text after its time.
    QTest::newRow("syllable without text")
        << QByteArray("@syllable 2.000 ") << false << Kind::End << 0.0 << QString();
    QTest::newRow("syllable without time")
        << QByteArray("@syllable Twin") << false << Kind::End << 0.0 << QString();
    QTest::newRow("line with more")
        << QByteArray("@line 3") << false << Kind::End << 0.0 << QString();
    QTest::newRow("no number") << QByteArray("@position soon") << false << Kind::End << 0.0
                               << QString();
    // A number parser may accept "inf", so the value needs a check of its own; as a length it
    // would be useless.
    QTest::newRow("not finite") << QByteArray("@length inf") << false << Kind::End << 0.0
                                << QString();
    QTest::newRow("unknown state")
        << QByteArray("@state stopped") << false << Kind::End << 0.0 << QString();
    QTest::newRow("unknown word") << QByteArray("@volume 3") << false << Kind::End << 0.0
                                  << QString();
    QTest::newRow("end with more")
        << QByteArray("@end now") << false << Kind::End << 0.0 << QString();
}

void EngineRunnerTest::parseReport() {
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    const auto report = player::parseEngineReport(line);
    QCOMPARE(report.has_value(), valid);
    if (report) {
        QTEST(report->kind, "kind");
        QTEST(report->seconds, "seconds");
        QTEST(report->text, "text");
    }
}

// The play command with --remote and the settings that differ from the file's own; the reports
// arrive in order while the run plays and stay out of what it printed; commands reach it.
void EngineRunnerTest::controlledRunReportsAndObeys() {
    // The run lasts 1500 ms, of which the capture uses about 500. The rest leaves time for the
    // five commands to arrive before the end.
    m_engine->behave(1500, "MIDI file: a.mid\n");
    m_engine->alsoPrint("error: a note\n", {});
    m_engine->report("@lyric Hel\n@lyric lo\n");
    // Declared before the run because the callback refers to it and is called for as long as the
    // engine reports.
    QList<player::EngineReport> reports;
    EngineRun run = m_runner.startControlled(
        QStringLiteral("a.mid"), player::PlaySettings{150, -12},
        [&](const player::EngineReport& report) { reports.append(report); });
    // The reports have been coming in by now, yet the capture holds just the ordinary line.
    QCOMPARE(run.captureFirstHalfSecond(), QByteArray("MIDI file: a.mid\n"));
    run.pause();
    run.seek(0.25);
    // Waits until the engine answers the seek, which shows that commands reach it while it is
    // paused. The value 0.25 has an exact binary form, so comparing with == is sound here.
    QTRY_VERIFY(!reports.isEmpty() && reports.last().kind == player::EngineReport::Kind::Position &&
                reports.last().seconds == 0.25);
    run.resume();
    run.setTempo(80);
    run.setTranspose(3);
    m_runner.waitWhileRunning();
    QVERIFY(run.ended());
    // Both settings differ from the defaults and so appear as options; controlledRunEndsOrIsEnded
    // shows that defaults add none.
    QCOMPARE(m_engine->runs(),
             (QList<QStringList>{{"a.mid", "-Od", "--remote", "--tempo=150", "--transpose=-12"}}));
    // The seek time is sent with three decimals, so 0.25 arrives as 0.250.
    QCOMPARE(m_engine->commands(),
             (QStringList{"pause", "seek 0.250", "resume", "tempo 80", "transpose 3"}));
    using Kind = player::EngineReport::Kind;
    QList<Kind> kinds;
    QStringList lyrics;
    for (const auto& report : reports) {
        // Folds neighbours of the same kind into one, because how many position reports arrive
        // depends on timing. The two lyrics become one entry here, and their texts are gathered
        // separately below.
        if (kinds.isEmpty() || kinds.last() != report.kind) {
            kinds << report.kind;
        }
        if (report.kind == Kind::Lyric) {
            lyrics << report.text;
        }
    }
    // Length and state come before the first lyric, so a listener knows them before it has any
    // text to show.
    QCOMPARE(kinds.mid(0, 3), (QList<Kind>{Kind::Length, Kind::Playing, Kind::Lyric}));
    QVERIFY(kinds.contains(Kind::Paused));
    QCOMPARE(kinds.last(), Kind::End);
    QCOMPARE(lyrics, (QStringList{"Hel", "lo"}));
    // Standard error's other lines are kept as before.
    QCOMPARE(run.errorLine(), std::optional<QString>(QStringLiteral("error: a note")));
}

void EngineRunnerTest::controlledRunEndsOrIsEnded_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("played to the end") << false;
    QTest::newRow("stopped") << true;
}

// A run that Stop ends has not ended by itself; a run without control takes no commands.
void EngineRunnerTest::controlledRunEndsOrIsEnded() {
    QFETCH(bool, stopped);
    // Either 200 ms, which ends by itself during the wait, or 30 seconds, which only the stop can
    // cut short.
    m_engine->behave(stopped ? 30'000 : 200);
    // Empty settings and an empty callback are allowed: the run is controlled even if nobody
    // listens to its reports.
    EngineRun run = m_runner.startControlled(QStringLiteral("a.mid"), {}, {});
    if (stopped) {
        // Stopping before the engine had noted its start would leave no arguments for the last
        // comparison.
        QTRY_COMPARE(m_engine->runs().size(), 1);
        m_runner.stopAll();
    }
    m_runner.waitWhileRunning();
    // After the wait neither engine is running, so ended tells how the run finished and not merely
    // that it did.
    QCOMPARE(run.ended(), !stopped);
    // Skips the file name and checks that default settings add neither a tempo nor a transpose
    // option. Had nothing been recorded, value(0) would give an empty list and the comparison
    // would fail cleanly.
    QCOMPARE(m_engine->runs().value(0).mid(1), (QStringList{"-Od", "--remote"}));
}

QTEST_GUILESS_MAIN(EngineRunnerTest)
#include "engine_runner_test.moc"
