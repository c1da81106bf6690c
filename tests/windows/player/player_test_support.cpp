// The fake engine wrapper and the scripted dialogs.

#include "player_test_support.h"

#include "config/config_file.h"
#include "platform/process.h"
#include "player/engine_runner.h"
#include "ui/delay.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstring>

namespace testsupport {
namespace {

std::atomic<int> copies{0};

// Not the players' mark, only a way for the tests to find and end what they started as a user
// would from a terminal.
const QByteArray terminalMark = QByteArrayLiteral("ORVALIN_TEST_TERMINAL=1");

// An empty value removes the variable instead of setting it to nothing, so passing {} withdraws
// what an earlier call set.
void setOrUnset(const char* name, const QByteArray& value) {
    if (value.isEmpty()) {
        qunsetenv(name);
    } else {
        qputenv(name, value);
    }
}

}  // namespace

// The controls are looked up once, here, and held as plain pointers that this struct does not own,
// so it must not be used after the window is gone.
PlayerControls::PlayerControls(const QWidget& window)
    : fileLabel(control<QLabel>(window, "fileLabel")),
      playButton(control<QPushButton>(window, "playButton")),
      stopButton(control<QPushButton>(window, "stopButton")),
      convertButton(control<QPushButton>(window, "convertButton")),
      consoleMemo(control<QPlainTextEdit>(window, "consoleMemo")),
      openMidiDialog(control<ui::OpenDialog>(window, "openMidiDialog")),
      openSoundFontDialog(control<ui::OpenDialog>(window, "openSoundFontDialog")),
      mainMenu(control<QMenuBar>(window, "mainMenu")),
      openAction(control<QAction>(window, "openAction")),
      playAction(control<QAction>(window, "playAction")),
      stopAction(control<QAction>(window, "stopAction")),
      convertAction(control<QAction>(window, "convertAction")),
      autoPlayAction(control<QAction>(window, "autoPlayAction")),
      repeatAction(control<QAction>(window, "repeatAction")),
      showConsoleAction(control<QAction>(window, "showConsoleAction")),
      exitAction(control<QAction>(window, "exitAction")),
      microsoftGsAction(control<QAction>(window, "microsoftGsAction")),
      timidiGsAction(control<QAction>(window, "timidiGsAction")),
      customSoundFontAction(control<QAction>(window, "customSoundFontAction")),
      selectCustomSoundFontAction(control<QAction>(window, "selectCustomSoundFontAction")),
      advancedAction(control<QAction>(window, "advancedAction")),
      helpAction(control<QAction>(window, "helpAction")),
      aboutAction(control<QAction>(window, "aboutAction")),
      positionSlider(control<QSlider>(window, "positionSlider")),
      timeLabel(control<QLabel>(window, "timeLabel")),
      lyricsView(control<ui::LyricsView>(window, "lyricsView")),
      pauseButton(control<QPushButton>(window, "pauseButton")),
      previousButton(control<QPushButton>(window, "previousButton")),
      nextButton(control<QPushButton>(window, "nextButton")),
      playbackLabel(control<QLabel>(window, "playbackLabel")),
      pauseAction(control<QAction>(window, "pauseAction")),
      previousAction(control<QAction>(window, "previousAction")),
      nextAction(control<QAction>(window, "nextAction")),
      playNextFileAction(control<QAction>(window, "playNextFileAction")),
      fasterAction(control<QAction>(window, "fasterAction")),
      slowerAction(control<QAction>(window, "slowerAction")),
      transposeUpAction(control<QAction>(window, "transposeUpAction")),
      transposeDownAction(control<QAction>(window, "transposeDownAction")),
      normalPlaybackAction(control<QAction>(window, "normalPlaybackAction")) {}

// The counter advances only for generated names: process 1234 gets fake-1234-0.exe, then
// fake-1234-1.exe. Including the process id keeps test programs that run side by side from finding
// and ending each other's engines.
FakeEngine::FakeEngine(const QString& imageName)
    // Beside the built fake rather than in the temporary folder, which may be mounted noexec.
    : m_dir(QFileInfo(QStringLiteral(FAKE_ENGINE_PATH)).absolutePath() +
            QStringLiteral("/run-XXXXXX")),
      m_imageName(imageName.isEmpty() ? QStringLiteral("fake-%1-%2.exe")
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(copies++)
                                      : imageName) {
    QVERIFY2(m_dir.isValid(), "no temporary folder");
    copyAs(m_imageName);
    // The environment belongs to the whole process, so with two fakes alive, engines started from
    // now on log to the folder of the one constructed last.
    qputenv("FAKE_ENGINE_LOG", m_dir.filePath(QStringLiteral("runs.log")).toLocal8Bit());
    qputenv("FAKE_ENGINE_COMMANDS", m_dir.filePath(QStringLiteral("commands.log")).toLocal8Bit());
    // Clears the texts, reports and exit code that an earlier fake in this process may have left
    // in the environment.
    behave(0);
}

// Engines of both marks are ended here, in the body, because m_dir deletes the folder holding
// their program and logs only after the body has finished.
FakeEngine::~FakeEngine() {
    killEngines(m_imageName);
    platform::killProcesses(m_imageName, terminalMark);
    waitUntilGone(m_imageName);
}

QString FakeEngine::copyAs(const QString& name) const {
    const QString target = folder() + name;
    // QFile::copy does not overwrite an existing file, so asking again for the same name keeps the
    // first copy and returns its path.
    if (!QFile::exists(target)) {
        QFile::copy(QStringLiteral(FAKE_ENGINE_PATH), target);
    }
    return target;
}

void FakeEngine::behave(int runMs, const QByteArray& text, qint64 bytes, int exitCode) {
    qputenv("FAKE_ENGINE_MS", QByteArray::number(runMs));
    qputenv("FAKE_ENGINE_BYTES", QByteArray::number(bytes));
    qputenv("FAKE_ENGINE_EXIT", QByteArray::number(exitCode));
    setOrUnset("FAKE_ENGINE_TEXT", text);
    // These two calls reset the further output, so a test must call alsoPrint() and report() after
    // behave(), not before it.
    alsoPrint({}, {});
    report({});
}

void FakeEngine::report(const QByteArray& lines) {
    setOrUnset("FAKE_ENGINE_REPORTS", lines);
}

QStringList FakeEngine::commands() const {
    QFile log(m_dir.filePath(QStringLiteral("commands.log")));
    // The log does not exist until an engine has written to it, so a failed open means no commands
    // yet.
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty string after the last newline; the empty
    // entry is dropped here.
    lines.removeAll(QString());
    return lines;
}

void FakeEngine::alsoPrint(const QByteArray& errors, const QByteArray& last) {
    setOrUnset("FAKE_ENGINE_ERRORS", errors);
    setOrUnset("FAKE_ENGINE_LAST", last);
}

QList<QStringList> FakeEngine::runs() const {
    QList<QStringList> result;
    QFile log(m_dir.filePath(QStringLiteral("runs.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // A line holding a and b, each followed by 0x1f, splits into "a", "b" and "", and the last
        // entry is then removed. An argument that is itself empty therefore survives as an entry
        // of its own.
        QStringList args = QString::fromUtf8(line).split(QChar(0x1f));
        args.removeLast();  // each argument ends with the separator
        result.append(args);
    }
    return result;
}

// Carries the same mark as the engines the player starts, so engineRunning(), killEngines() and
// waitUntilGone() all count it.
void FakeEngine::startOwn() const {
    platform::ChildProcess::start(path(), {QStringLiteral("own")},
                                  platform::ChildProcess::Output::Inherit, path(),
                                  player::EngineRunner::mark());
}

void FakeEngine::startFromTerminal() const {
    platform::ChildProcess::start(path(), {QStringLiteral("terminal")},
                                  platform::ChildProcess::Output::Inherit, path(), terminalMark);
}

ConfigFolder::ConfigFolder() : m_before(QDir::currentPath()) {
    QDir::setCurrent(m_dir.path());
    // Written only after the folder change, so that the configuration lands in the temporary
    // folder and not in the one the tests were started from.
    app::config::writeSingle(app::config::kFileName, "TimGM6mb.sf2");
}

ConfigFolder::~ConfigFolder() {
    // Moves back before m_dir is destroyed, so the temporary folder is no longer the current one
    // when it is removed.
    QDir::setCurrent(m_before);
}

QString systemMessage(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Both the name and the mark must match, so an engine from startFromTerminal() does not count even
// under the same name.
bool engineRunning(const QString& imageName) {
    return platform::processRunning(imageName, player::EngineRunner::mark());
}

void killEngines(const QString& imageName) {
    platform::killProcesses(imageName, player::EngineRunner::mark());
}

bool terminalEngineRunning(const QString& imageName) {
    return platform::processRunning(imageName, terminalMark);
}

bool waitUntilGone(const QString& imageName, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The engine is checked before the deadline, so a timeout of 0 still gives one real check, and
    // an engine that ends during the last delay counts as gone. The wait can overrun the timeout
    // by about one delay of 20 ms.
    while (engineRunning(imageName)) {
        if (deadline.hasExpired()) {
            return false;
        }
        ui::delay(20);
    }
    return true;
}

std::optional<QString> ScriptedDialogs::openFile(QWidget*, const QString& title,
                                                 const QString& folder, const QString& filter) {
    // Recorded before any answer is looked up, so cancelled and unscripted dialogs show up in
    // fileRequests too.
    fileRequests.append({title, folder, filter});
    // With no answer left the dialog counts as cancelled, so an unexpected one does not block the
    // test.
    if (m_files.empty()) {
        return std::nullopt;
    }
    // Copied, not referenced, because pop_front() destroys the element.
    const FileAnswer answer = m_files.front();
    m_files.pop_front();
    // The flag, not the name, marks a cancel, so a test can also answer with an empty name.
    if (!answer.chosen) {
        return std::nullopt;
    }
    return answer.name;
}

std::optional<ui::Dialogs::SaveChoice> ScriptedDialogs::saveFile(QWidget* parent,
                                                                 const QString& title,
                                                                 const QString& path,
                                                                 const QString& filter) {
    // Takes one answer from the shared queue and records the request, with the starting path in
    // its folder field.
    const auto name = openFile(parent, title, path, filter);
    if (!name) {
        return std::nullopt;
    }
    // Filter entries are separated by ";;", so "A (*.a);;B (*.b)" yields "A (*.a)" unless the test
    // has set saveFilter.
    return SaveChoice{
        *name, saveFilter.isEmpty() ? filter.section(QStringLiteral(";;"), 0, 0) : saveFilter};
}

QMessageBox::StandardButton ScriptedDialogs::message(QWidget*, QMessageBox::Icon icon,
                                                     const QString& caption, const QString& text,
                                                     QMessageBox::StandardButtons buttons) {
    // The same button answers every message until answerMessages() changes it, whether or not it
    // is among the buttons offered; the recorded set lets a test check that.
    messages.append({icon, caption, text, buttons});
    return m_button;
}

}  // namespace testsupport
