// The engine control under the player window: the /proc probe and its mark, the kill, the wait,
// and the child process start with its capture and its drained pipes.

#include "child_process.h"
#include "platform/process.h"
#include "player/player_window.h"
#include "player_test_support.h"
#include "ui/delay.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

// Runs copies of a fake engine as real processes and checks how they are found by name, killed,
// waited for and read. A test first tells the fake how to behave, then starts it, then probes for
// its image name through the test helpers. Starts through platform::ChildProcess carry the
// player's mark where the probe has to find them. startWithEnvironment builds the whole
// environment by hand instead, so a test can leave the mark out, alter it or add a change of user.
// The delay tests need no engine, and the last test sends a flood of output through a whole player
// window.
extern char** environ;

using testsupport::FakeEngine;

namespace {

// Copies the entries as they stand at the call, so a test can append to the list without changing
// this process's own environment.
QByteArrayList currentEnvironment() {
    QByteArrayList entries;
    // The array has no length; a null pointer ends it.
    for (char** entry = environ; *entry; ++entry) {
        entries.append(*entry);
    }
    return entries;
}

// Starts the program with exactly this environment, as a program other than the player would.
std::unique_ptr<testsupport::ChildProcess> startWithEnvironment(const QString& program,
                                                                const QByteArrayList& environment) {
    testsupport::Environment entries;
    for (const QByteArray& entry : environment) {
        // Splits at the first equals sign, so a value may hold more of them: "A=B=2" gives the
        // name A and the value B=2. Entries must have the form NAME=value.
        const qsizetype equals = entry.indexOf('=');
        entries.emplace_back(entry.left(equals).toStdString(), entry.mid(equals + 1).toStdString());
    }
    // With inheritance off, the list is all the child gets. Otherwise something set in this
    // process could reach the child and blur the rows that depend on a missing mark.
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{QFile::encodeName(program).toStdString()},
        testsupport::ChildSetup{.environment = entries,
                                .inheritEnvironment = false,
                                .output = testsupport::Stream::Inherit});
}

}  // namespace

// Each test makes its own FakeEngine, so the tests share no state and can run in any order or
// alone.
class EngineControlTest : public QObject {
    Q_OBJECT

  private slots:
    void probeMatchesExactName_data();
    void probeMatchesExactName();
    void killEndsOnlyThatName();
    void onlyMarkedEnginesCount_data();
    void onlyMarkedEnginesCount();
    void anotherUsersEngineIsLeftAlone();
    void zombieIsNotCounted();
    void delayDispatchesUntilDeadline();
    void delayWithoutTime_data();
    void delayWithoutTime();
    void argumentsArriveWhole();
    void startFailureNamesCommandAndError();
    void releaseNeverEndsChild();
    void printedKeepsTheLastLinesOfBothStreams_data();
    void printedKeepsTheLastLinesOfBothStreams();
    void engineThatPrintsMegabytesDoesNotStall();
};

void EngineControlTest::probeMatchesExactName_data() {
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("found");
    // The process id keeps two test programs running side by side from finding each other's
    // engines.
    const QString name = QStringLiteral("eng-%1.exe").arg(QCoreApplication::applicationPid());
    QTest::newRow("same") << name << name << true;
    QTest::newRow("other case") << name.toUpper() << name << false;
    QTest::newRow("longer") << name + "x" << name << false;
    // With process id 1234, eng-1234.exe runs and eng-1234 is probed: the start of a name is not a
    // match.
    QTest::newRow("prefix") << name << name.chopped(4) << false;
    QTest::newRow("blank in name")
        << QStringLiteral("my engine.exe") + name << QStringLiteral("my engine.exe") + name << true;
}

// Proves first that the running copy can be seen under its own name. A false answer for the probed
// name then means the names differ, not that the engine failed to start.
void EngineControlTest::probeMatchesExactName() {
    QFETCH(QString, running);
    QFETCH(QString, probe);
    QFETCH(bool, found);
    FakeEngine engine(running);
    engine.behave(5000);
    // An engine already running under this name would make the check after the start meaningless.
    QVERIFY(!testsupport::engineRunning(running));
    engine.startOwn();
    QVERIFY(testsupport::engineRunning(running));
    QCOMPARE(testsupport::engineRunning(probe), found);
}

void EngineControlTest::killEndsOnlyThatName() {
    FakeEngine engine;
    // Both copies would run for 30 seconds, far beyond the waits below, so one that vanishes was
    // ended by the kill.
    engine.behave(30000);
    const QString other = QStringLiteral("keep-%1.exe").arg(QCoreApplication::applicationPid());
    const QString otherPath = engine.copyAs(other);
    engine.startOwn();
    // The returned handle is dropped at once and the process runs on, which releaseNeverEndsChild
    // checks separately. The second copy has the same mark, so the name alone tells the two apart.
    platform::ChildProcess::start(otherPath, {}, platform::ChildProcess::Output::Inherit, other,
                                  player::EngineRunner::mark());
    QVERIFY(testsupport::engineRunning(engine.imageName()));
    QVERIFY(testsupport::engineRunning(other));

    testsupport::killEngines(engine.imageName());
    QVERIFY(testsupport::waitUntilGone(engine.imageName(), 1000));
    QVERIFY(testsupport::engineRunning(other));
    // Ends the second copy as well, which would otherwise outlive the test by many seconds.
    testsupport::killEngines(other);
    QVERIFY(testsupport::waitUntilGone(other, 1000));
}

// The last three rows contain every byte of the mark, but with something added before or after it.
// A plain substring search would count them; a comparison of whole entries does not.
void EngineControlTest::onlyMarkedEnginesCount_data() {
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<bool>("counted");
    const QByteArray mark = player::EngineRunner::mark();
    QTest::newRow("the mark alone") << QByteArrayList{mark} << true;
    QTest::newRow("the mark among others") << QByteArrayList{"A=1", mark, "B=2"} << true;
    QTest::newRow("no mark, as from a terminal") << QByteArrayList{"A=1"} << false;
    QTest::newRow("another value") << QByteArrayList{mark + "0"} << false;
    QTest::newRow("a longer name") << QByteArrayList{"X" + mark} << false;
    QTest::newRow("the mark inside a value") << QByteArrayList{"A=" + mark} << false;
}

// The probe and the kill see only what a player started: the mark, whole, in the environment.
void EngineControlTest::onlyMarkedEnginesCount() {
    QFETCH(QByteArrayList, entries);
    QFETCH(bool, counted);
    FakeEngine engine;
    // The row's entries and the running time are the full environment, so nothing but the row
    // decides whether the mark is there.
    const auto child = startWithEnvironment(engine.path(), entries << "FAKE_ENGINE_MS=30000");
    // Between fork and exec the link still names this test program. Probing that early could
    // report no engine for the wrong reason, so wait until the copy itself is running.
    QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(child->pid())).symLinkTarget(),
                 engine.path());
    QCOMPARE(testsupport::engineRunning(engine.imageName()), counted);
    testsupport::killEngines(engine.imageName());
    if (counted) {
        QTRY_VERIFY(!child->running());
    } else {
        // A signal takes a moment to act. Checking straight after the kill could pass although the
        // process was about to die.
        QTest::qWait(300);
        QVERIFY(child->running());
    }
}

void EngineControlTest::anotherUsersEngineIsLeftAlone() {
    // Without root the fake could not switch to another user id.
    if (::geteuid() != 0) {
        QSKIP("starting a process as another user needs root");
    }
    FakeEngine engine;
    engine.behave(30000);
    // The fake takes the other user itself, so that user need not reach the copy's folder. It
    // carries the mark: another user's player started it.
    const uid_t nobody = 65534;
    const auto otherEngine = startWithEnvironment(
        engine.path(), currentEnvironment() << "FAKE_ENGINE_UID=" + QByteArray::number(nobody)
                                            << player::EngineRunner::mark());
    const pid_t other = otherEngine->pid();
    // A process that is gone gives uid_t(-1), which equals no expected owner, so the comparisons
    // below fail instead of passing by accident.
    const auto ownerOf = [](pid_t pid) {
        struct stat info {};
        return ::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &info) == 0
                   ? info.st_uid
                   : uid_t(-1);
    };
    // The fake starts under our user and switches afterwards. Until the owner has changed, the
    // probe would rightly count it as ours.
    QTRY_COMPARE_WITH_TIMEOUT(ownerOf(other), nobody, 5000);

    QVERIFY(!testsupport::engineRunning(engine.imageName()));
    // This kill should find nothing to end; whether the other engine survived it is checked at the
    // end, after the second kill.
    testsupport::killEngines(engine.imageName());
    // One of our own beside it is found and ended; the other user's runs on.
    engine.startOwn();
    QVERIFY(testsupport::engineRunning(engine.imageName()));
    testsupport::killEngines(engine.imageName());
    QVERIFY(testsupport::waitUntilGone(engine.imageName(), 2000));
    QVERIFY(otherEngine->running());
    QCOMPARE(ownerOf(other), nobody);
}

// A zombie still has its /proc entry although it has finished. Counting it would keep a wait for
// the engine's end going until someone reaps it.
void EngineControlTest::zombieIsNotCounted() {
    FakeEngine engine;
    engine.behave(0);
    const auto zombie =
        startWithEnvironment(engine.path(), currentEnvironment() << player::EngineRunner::mark());
    const pid_t child = zombie->pid();
    // The child ends at once and stays a zombie until it is reaped.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QByteArray text = stat.readAll();
            // The state letter follows the last closing parenthesis and a blank, because the
            // command name in parentheses may itself hold one. From "12 (a) b) Z 1" this takes the
            // Z.
            return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
        }(),
        5000);
    QVERIFY(!testsupport::engineRunning(engine.imageName()));
}

void EngineControlTest::delayDispatchesUntilDeadline() {
    bool dispatched = false;
    // Fires at 20 ms, which can happen only if the delay runs the event loop while it waits.
    QTimer::singleShot(20, [&] { dispatched = true; });
    QElapsedTimer clock;
    clock.start();
    ui::delay(150);
    QVERIFY(dispatched);
    // Leaves one millisecond for rounding.
    QVERIFY(clock.elapsed() >= 149);

    // A handler dispatched inside the wait runs to its end, even past the deadline.
    bool nestedDone = false;
    // The handler starts about 10 ms into the outer 50 ms wait and itself waits 200 ms. The outer
    // call cannot return before it, so it takes at least 200 ms in all.
    QTimer::singleShot(10, [&] {
        ui::delay(200);
        nestedDone = true;
    });
    clock.restart();
    ui::delay(50);
    QVERIFY(nestedDone);
    QVERIFY(clock.elapsed() >= 200);
}

void EngineControlTest::delayWithoutTime_data() {
    QTest::addColumn<qint32>("ms");
    QTest::newRow("zero") << 0;
    QTest::newRow("minus one") << -1;
    // This value has no positive counterpart in 32 bits, so code that negates it would overflow.
    QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
}

// A delay of zero or less returns without dispatching anything. The processEvents call afterwards
// shows that the queued call was pending all along and was not lost.
void EngineControlTest::delayWithoutTime() {
    QFETCH(qint32, ms);
    bool dispatched = false;
    QMetaObject::invokeMethod(
        this, [&] { dispatched = true; }, Qt::QueuedConnection);
    ui::delay(ms);
    QVERIFY(!dispatched);
    QCoreApplication::processEvents();
    QVERIFY(dispatched);
}

// The arguments hold double blanks, both kinds of quotes, shell characters, an empty string and
// non-ASCII letters. A start through a shell, or one that joins and splits the line again, would
// change at least one of them.
void EngineControlTest::argumentsArriveWhole() {
    FakeEngine engine;
    const QStringList args{QStringLiteral("-Ow"),
                           QStringLiteral("two  blanks.mid"),
                           QStringLiteral("\"quoted\" and 'single'.mid"),
                           QStringLiteral("$(x) ;|&"),
                           QString(),
                           QStringLiteral("ünïcode.mid")};
    platform::ChildProcess::start(engine.path(), args, platform::ChildProcess::Output::Capture,
                                  engine.path());
    // The start returns before the fake has noted its arguments, so wait for the record.
    QTRY_COMPARE(engine.runs().size(), 1);
    QCOMPARE(engine.runs().first(), args);
}

void EngineControlTest::startFailureNamesCommandAndError() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.exe"));
    try {
        // The last argument is the text the error quotes in place of the path, so the message can
        // show the line as the user knows it.
        platform::ChildProcess::start(missing, {}, platform::ChildProcess::Output::Capture,
                                      QStringLiteral("shown line"));
        QFAIL("no error");
    } catch (const platform::EProcess& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Failed to execute shown line : 2 (%1)")
                     .arg(testsupport::systemMessage(ENOENT)));
    }
    // Present but not executable.
    QFile plain(dir.filePath(QStringLiteral("plain.exe")));
    // Opening for writing creates an empty file without execute permission. Linux refuses to run
    // that even for root, hence error 13 rather than 2.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    try {
        platform::ChildProcess::start(plain.fileName(), {}, platform::ChildProcess::Output::Inherit,
                                      QStringLiteral("plain"));
        QFAIL("no error");
    } catch (const platform::EProcess& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Failed to execute plain : 13 (%1)")
                     .arg(testsupport::systemMessage(EACCES)));
    }
}

void EngineControlTest::releaseNeverEndsChild() {
    FakeEngine engine;
    using Output = platform::ChildProcess::Output;
    for (const auto output : {Output::Capture, Output::Drain, Output::Inherit}) {
        // An inherited stream would put the text into this test's own output, so that case prints
        // nothing.
        engine.behave(800, output == Output::Inherit ? "" : "some output\n");
        platform::ChildProcess::start(engine.path(), {}, output, engine.path(),
                                      player::EngineRunner::mark())
            .reset();
        // At 300 ms an 800 ms run must still be alive. Dropping the handle may neither kill the
        // child nor leave it to die on a closed pipe.
        ui::delay(300);
        QVERIFY(testsupport::engineRunning(engine.imageName()));
        QVERIFY(testsupport::waitUntilGone(engine.imageName()));
    }
}

void EngineControlTest::printedKeepsTheLastLinesOfBothStreams_data() {
    QTest::addColumn<bool>("capture");
    QTest::newRow("captured first") << true;
    QTest::newRow("drained from the start") << false;
}

// An engine that prints far more than is kept, one line late, and a line on standard error:
// what is kept ends with the late line, starts at a line, and is bounded.
void EngineControlTest::printedKeepsTheLastLinesOfBothStreams() {
    QFETCH(bool, capture);
    FakeEngine engine;
    // Prints a megabyte of filler after the first line, then runs 300 ms before the late line.
    engine.behave(300, "first line\n", 1 << 20);
    engine.alsoPrint("on standard error\n", "error: the last line\n");
    const auto child = platform::ChildProcess::start(
        engine.path(), {},
        capture ? platform::ChildProcess::Output::Capture : platform::ChildProcess::Output::Drain,
        engine.path(), player::EngineRunner::mark());
    if (capture) {
        // Well before the late line at 300 ms, so the capture takes the beginning and the rest has
        // to be collected afterwards.
        ui::delay(100);
        QVERIFY(child->capture().startsWith("first line\n"));
    }
    QVERIFY(testsupport::waitUntilGone(engine.imageName()));

    const auto printed = child->printed();
    QVERIFY(printed.output.endsWith("xxx\nerror: the last line\n"));
    QVERIFY(printed.output.size() <= 64 * 1024);
    // Of more than a million bytes, between 32768 and 65536 remain. The lower bound catches a trim
    // that throws away too much.
    QVERIFY(printed.output.size() > 32 * 1024);
    // A filler line is 63 letters and a line end. A cut in the middle of a line would leave a
    // shorter first line.
    QVERIFY(printed.output.startsWith(QByteArray(63, 'x') + '\n'));
    QCOMPARE(printed.errors, QByteArray("on standard error\n"));
}

void EngineControlTest::engineThatPrintsMegabytesDoesNotStall() {
    FakeEngine engine;
    // Sixteen megabytes are far more than a pipe holds. If the player stopped reading, the engine
    // would block in a write and never end.
    engine.behave(0, {}, 16 << 20);
    const testsupport::ConfigFolder folder;
    player::PlayerWindow form;
    const testsupport::PlayerControls ui(form);
    form.setEngine(engine.folder(), engine.imageName());
    // Stands in for a drop on the window, so there is a file to play without a dialog.
    emit form.filesDropped({QStringLiteral("a.mid")});
    bool gaveUp = false;
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // The click below returns when the run is over and dispatches events meanwhile, so this can
    // fire inside it. Killing the engine turns a hang into a failure.
    connect(&failsafe, &QTimer::timeout, [&] {
        gaveUp = true;
        testsupport::killEngines(engine.imageName());
    });
    failsafe.start(30000);
    ui.playButton->click();
    QVERIFY2(!gaveUp, "the engine stalled on its output");
    QVERIFY(ui.consoleMemo->toPlainText().startsWith(QStringLiteral("xxxx")));
}

QTEST_MAIN(EngineControlTest)
#include "engine_control_test.moc"
