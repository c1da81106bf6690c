// Linux: processes are found by a scan of /proc (the executable's link, the owner, the state
// and the environment a process started with), started with a double fork so that they run
// detached (never our zombies), and ended with kill(2) on exactly the processes the scan finds.

#include "platform/process.h"

#include <QObject>
#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// Reads and discards a pipe until its writer closes it, then closes it and deletes itself.
class Drain : public QObject {
  public:
    explicit Drain(int fd) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read) {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Drain::readSome);
    }
    ~Drain() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

  private:
    void readSome() {
        char buffer[65536];
        // A bounded number of reads per wake-up, so an engine that prints without pause cannot
        // hold the event loop.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0) {
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                return;
            }
            // Closed now rather than when the object goes: deferred deletion waits until the
            // handler that started the engine returns, which a repeat loop may put off for hours.
            m_notifier.setEnabled(false);
            ::close(m_fd);
            m_fd = -1;
            deleteLater();
            return;
        }
    }

    int m_fd;
    QSocketNotifier m_notifier;
};

void drainDetached(int fd) {
    if (fd >= 0) {
        new Drain(fd);  // owns the descriptor and deletes itself at end of file
    }
}

// Reads that one wake-up of the event loop does at most, so a child that prints without pause
// cannot hold the event loop.
constexpr int kReadsPerWakeUp = 16;
// What a pipe keeps of the child's output: its last bytes.
constexpr qsizetype kKeptBytes = 64 * 1024;

}  // namespace

// One output pipe of a child: read without blocking, as the data arrives once followed, keeping
// the last bytes. On release, an open pipe goes on being drained until the child closes it.
class ChildProcess::Pipe {
  public:
    explicit Pipe(int fd) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read) {
        m_notifier.setEnabled(false);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [this] { read(kReadsPerWakeUp); });
    }
    ~Pipe() {
        if (m_fd >= 0) {
            m_notifier.setEnabled(false);
            drainDetached(m_fd);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int fd() const { return m_fd; }
    void follow() {
        if (m_fd >= 0) {
            m_notifier.setEnabled(true);
        }
    }

    // At most maxReads reads, stopping when the pipe is empty; closes it at its end.
    void read(int maxReads) {
        char buffer[65536];
        for (int reads = 0; reads < maxReads && m_fd >= 0; ++reads) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0) {
                keep(buffer, static_cast<qsizetype>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                return;
            }
            m_notifier.setEnabled(false);
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Whole lines only: a line cut at the front is dropped.
    void keep(const char* data, qsizetype size) {
        if (m_route) {
            data = route(data, size);
        }
        m_kept.append(data, size);
        if (m_kept.size() > kKeptBytes) {
            const qsizetype cut = m_kept.indexOf('\n', m_kept.size() - kKeptBytes);
            m_kept.remove(0, cut < 0 ? m_kept.size() : cut + 1);
        }
    }
    const QByteArray& kept() const { return m_kept; }

    void routeLines(char first, std::function<void(const QByteArray&)> handler) {
        m_first = first;
        m_route = std::move(handler);
    }

  private:
    // Takes the routed lines out of what arrived and returns the rest, to be kept. A line may
    // arrive in pieces: the unfinished last one waits for its end.
    const char* route(const char* data, qsizetype& size) {
        m_partial.append(data, size);
        m_rest.clear();
        qsizetype start = 0;
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0;
             end = m_partial.indexOf('\n', start)) {
            if (m_partial[start] == m_first) {
                qsizetype length = end - start;
                if (length > 0 && m_partial[end - 1] == '\r') {
                    --length;
                }
                m_route(m_partial.mid(start, length));
            } else {
                m_rest.append(m_partial.constData() + start, end + 1 - start);
            }
            start = end + 1;
        }
        m_partial.remove(0, start);
        // A line without end that outgrows what is kept is not a report: keep it as text.
        if (m_partial.size() > kKeptBytes) {
            m_rest.append(m_partial);
            m_partial.clear();
        }
        size = m_rest.size();
        return m_rest.constData();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_kept;
    char m_first = 0;
    std::function<void(const QByteArray&)> m_route;
    QByteArray m_partial;
    QByteArray m_rest;
};

namespace {

bool makePipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

void closeBoth(int fds[2]) {
    if (fds[0] >= 0) {
        ::close(fds[0]);
    }
    if (fds[1] >= 0) {
        ::close(fds[1]);
    }
    fds[0] = fds[1] = -1;
}

[[noreturn]] void failStart(const QString& commandLine, int error) {
    throw EProcess(QStringLiteral("Failed to execute %1 : %2 (%3)")
                       .arg(commandLine)
                       .arg(error)
                       .arg(QString::fromLocal8Bit(std::strerror(error)))
                       .toUtf8()
                       .toStdString());
}

// Runs in the grandchild: async-signal-safe calls only.
[[noreturn]] void execChild(const char* program, char* const argv[], char* const envp[],
                            int stdinFd, int outFd, int errFd, int reportFd) {
    if (stdinFd >= 0 && ::dup2(stdinFd, STDIN_FILENO) < 0) {
        ::_exit(127);
    }
    if (outFd >= 0 && ::dup2(outFd, STDOUT_FILENO) < 0) {
        ::_exit(127);
    }
    if (errFd >= 0 && ::dup2(errFd, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    // The engine gets the default signal setup, whatever the GUI libraries changed in ours.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

bool isOurLiveProcess(const std::string& pidText) {
    struct stat info {};
    const std::string dir = "/proc/" + pidText;
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::getuid()) {
        return false;
    }
    // The state letter follows the last ')' of /proc/PID/stat: the command name in between may
    // hold blanks and parentheses.
    const int fd = ::open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    buffer[got] = '\0';
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ') {
        return false;
    }
    const char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::string executableName(const std::string& pidText) {
    const std::string link = "/proc/" + pidText + "/exe";
    char target[4096];
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof target) {
        return {};
    }
    std::string path(target, static_cast<size_t>(got));
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when the environment the process was started with holds exactly this entry, as /proc
// shows it.
bool hasMark(const std::string& pidText, const std::string& mark) {
    const int fd = ::open(("/proc/" + pidText + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Entries end with a zero byte; a leading zero lets the first entry match like the others.
    std::string environment(1, '\0');
    char buffer[16384];
    // The kernel bounds a start's environment; this bounds what one probe reads of it.
    constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || environment.size() > kMaxBytes) {
            break;
        }
        environment.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    const std::string entry = '\0' + mark + '\0';
    return environment.find(entry) != std::string::npos;
}

std::vector<pid_t> findProcesses(const QString& imageName, const QByteArray& mark) {
    std::vector<pid_t> found;
    const std::string name = imageName.toStdString();
    const std::string markText = mark.toStdString();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pidText = entry->d_name;
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The name first: it is one readlink, and it fails at once for other users' processes.
        if (executableName(pidText) == name && isOurLiveProcess(pidText) &&
            hasMark(pidText, markText)) {
            found.push_back(static_cast<pid_t>(std::stol(pidText)));
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Pipe> output, std::unique_ptr<Pipe> errors, int commands)
    : m_output(std::move(output)), m_errors(std::move(errors)), m_commands(commands) {}

ChildProcess::~ChildProcess() {
    // The child sees the end of its commands and goes on by itself.
    if (m_commands >= 0) {
        ::close(m_commands);
    }
}

std::unique_ptr<ChildProcess> ChildProcess::start(const QString& program, const QStringList& args,
                                                  Output output, const QString& commandLine,
                                                  const QByteArray& mark, Input input) {
    // Everything the children need is prepared before the fork.
    const QByteArray programBytes = program.toUtf8();
    std::vector<QByteArray> argBytes;
    argBytes.push_back(programBytes);
    for (const QString& arg : args) {
        argBytes.push_back(arg.toUtf8());
    }
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    QByteArray markEntry = mark;
    const qsizetype nameEnd = markEntry.indexOf('=');
    const std::string_view markName(markEntry.constData(),
                                    static_cast<size_t>(nameEnd < 0 ? 0 : nameEnd + 1));
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (markName.empty() || std::string_view(*entry).substr(0, markName.size()) != markName) {
            envp.push_back(*entry);
        }
    }
    if (!markEntry.isEmpty()) {
        envp.push_back(markEntry.data());
    }
    envp.push_back(nullptr);

    int report[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // A socket rather than a pipe: writing to it after the child has gone fails with EPIPE
    // instead of raising SIGPIPE in the player.
    int commands[2] = {-1, -1};
    int nullInput = -1;
    auto cleanUp = [&] {
        closeBoth(report);
        closeBoth(out);
        closeBoth(err);
        closeBoth(commands);
        if (nullInput >= 0) {
            ::close(nullInput);
        }
    };
    if (!makePipe(report)) {
        failStart(commandLine, errno);
    }
    if (output != Output::Inherit) {
        nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullInput < 0 || !makePipe(out) || !makePipe(err)) {
            const int error = errno;
            cleanUp();
            failStart(commandLine, error);
        }
    }
    if (input == Input::Commands &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
        const int error = errno;
        cleanUp();
        failStart(commandLine, error);
    }

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        cleanUp();
        failStart(commandLine, error);
    }
    if (middle == 0) {
        // The middle child exits at once, so the engine is adopted by init (or a subreaper) and
        // never becomes a zombie of ours.
        const pid_t engine = ::fork();
        if (engine == 0) {
            execChild(programBytes.constData(), argv.data(), envp.data(),
                      commands[1] >= 0 ? commands[1] : nullInput, out[1], err[1], report[1]);
        }
        if (engine < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    report[1] = -1;
    if (out[1] >= 0) {
        ::close(out[1]);
        out[1] = -1;
    }
    if (err[1] >= 0) {
        ::close(err[1]);
        err[1] = -1;
    }
    if (commands[1] >= 0) {
        ::close(commands[1]);
        commands[1] = -1;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The report pipe closes on a successful exec (close-on-exec); a failed one writes errno.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        cleanUp();
        failStart(commandLine, error);
    }
    closeBoth(report);
    if (nullInput >= 0) {
        ::close(nullInput);
    }
    if (commands[0] >= 0) {
        ::fcntl(commands[0], F_SETFL, ::fcntl(commands[0], F_GETFL) | O_NONBLOCK);
    }
    if (output == Output::Inherit) {
        return std::unique_ptr<ChildProcess>(new ChildProcess(nullptr, nullptr, commands[0]));
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    auto outputPipe = std::make_unique<Pipe>(out[0]);
    auto errorPipe = std::make_unique<Pipe>(err[0]);
    errorPipe->follow();
    if (output == Output::Drain) {
        outputPipe->follow();
    }
    auto child = std::unique_ptr<ChildProcess>(
        new ChildProcess(std::move(outputPipe), std::move(errorPipe), commands[0]));
    child->m_captured = output == Output::Drain;
    return child;
}

QByteArray ChildProcess::capture() {
    QByteArray text;
    if (!m_output || m_captured) {
        return text;
    }
    m_captured = true;
    const int fd = m_output->fd();
    qsizetype ask = 1024;
    for (;;) {
        const qsizetype had = text.size();
        text.resize(had + ask);
        ssize_t got;
        do {
            got = ::read(fd, text.data() + had, static_cast<size_t>(ask));
        } while (got < 0 && errno == EINTR);
        const qsizetype kept = got > 0 ? static_cast<qsizetype>(got) : 0;
        text.resize(had + kept);
        if (kept != ask) {
            break;
        }
        // A pipe holds far less than this; the cap only bounds one allocation.
        if (ask < (qsizetype{1} << 20)) {
            ask *= 2;
        }
    }
    m_output->keep(text.constData(), text.size());
    m_output->follow();
    return text;
}

ChildProcess::Printed ChildProcess::printed() {
    Printed result;
    // Bounded, in case something else keeps a pipe open and writes on.
    constexpr int kFinalReads = 64;
    if (m_output) {
        if (m_captured) {
            m_output->read(kFinalReads);
        }
        result.output = m_output->kept();
    }
    if (m_errors) {
        m_errors->read(kFinalReads);
        result.errors = m_errors->kept();
    }
    return result;
}

void ChildProcess::routeErrorLines(char first, std::function<void(const QByteArray&)> handler) {
    if (m_errors) {
        m_errors->routeLines(first, std::move(handler));
    }
}

bool ChildProcess::send(const QByteArray& bytes) {
    if (m_commands < 0) {
        return false;
    }
    ssize_t sent;
    do {
        sent = ::send(m_commands, bytes.constData(), static_cast<size_t>(bytes.size()),
                      MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool processRunning(const QString& imageName, const QByteArray& mark) {
    return !findProcesses(imageName, mark).empty();
}

void killProcesses(const QString& imageName, const QByteArray& mark) {
    for (const pid_t pid : findProcesses(imageName, mark)) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace platform
