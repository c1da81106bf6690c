/*
 * Starts a child program with chosen stream connections, collects what it prints and reports how
 * it ended. The constructor prepares descriptors and argument arrays, forks, and leaves the parent
 * holding its own pipe ends. A reader thread moves output and errors into shared buffers under
 * m_mutex and signals m_arrived, on which the waiting calls sleep. finish() joins that thread
 * before it reaps the child; the destructor kills a child that has not been reaped. With heldAfter
 * the thread starts late, at the first call that needs the streams.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

// -1 marks an end that is not connected; the constructor's later steps test for it instead of
// looking at the setup again.
struct PipeEnds {
    int read = -1;
    int write = -1;
};

PipeEnds makePipe() {
    int ends[2];
    // Close-on-exec keeps these numbers out of the new program; the copies dup2() makes in the
    // child do not inherit the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    return {ends[0], ends[1]};
}

// Resets the caller's variable, so a second call does nothing and cannot close a number that has
// since been reused.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// This process's environment (when inherited) with `changes` set on top, as execve() takes it.
std::vector<std::string> environmentWith(const Environment& changes, bool inherit) {
    std::vector<std::string> entries;
    for (char** entry = environ; inherit && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // An inherited entry whose name is among the changes is dropped, so the child does not see
        // both the old and the new value.
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers refer into `texts`, which must outlive them and stay unmodified. The closing null
// is how execvpe() finds the end.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// "a\nb\n" and "a\nb" both give two lines: a final line feed adds no empty line.
std::vector<std::string> ChildOutcome::outputLines() const {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

ChildProcess::ChildProcess(std::vector<std::string> command, ChildSetup setup) {
    std::vector<std::string> environment =
        environmentWith(setup.environment, setup.inheritEnvironment);
    // Built before the fork: in the child of a process with several threads, allocating memory
    // could block on a lock that another thread held.
    const std::vector<char*> argv = pointersTo(command);
    const std::vector<char*> envp = pointersTo(environment);

    PipeEnds input;
    PipeEnds output;
    PipeEnds errors;
    int outputFile = -1;
    if (setup.input == Stream::Pipe) {
        input = makePipe();
    }
    // Opened before the child changes folder, so a relative path counts from this process's
    // folder. A file takes precedence over setup.output.
    if (!setup.outputFile.empty()) {
        outputFile =
            ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outputFile < 0) {
            throw std::runtime_error("cannot open " + setup.outputFile.string());
        }
    } else if (setup.output == Stream::Pipe) {
        output = makePipe();
        if (setup.heldAfter > 0) {
            // F_SETPIPE_SZ returns the capacity actually set. With 4096 bytes and heldAfter 100,
            // the filler takes 3996 and leaves room for 100.
            m_pipeBytes = static_cast<std::size_t>(::fcntl(output.read, F_SETPIPE_SZ, 4096));
            std::string filler(m_pipeBytes - setup.heldAfter, '#');
            filler.back() = '\n';
            if (::write(output.write, filler.data(), filler.size()) !=
                static_cast<ssize_t>(filler.size())) {
                throw std::runtime_error("cannot fill the pipe");
            }
            m_fillerBytes = filler.size();
        }
    }
    if (setup.errors == Stream::Pipe) {
        errors = makePipe();
    } else if (setup.errors == Stream::Terminal) {
        if (::openpty(&errors.read, &errors.write, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        ::fcntl(errors.read, F_SETFD, FD_CLOEXEC);
        ::fcntl(errors.write, F_SETFD, FD_CLOEXEC);
    }

    m_pid = ::fork();
    if (m_pid == 0) {
        if (input.read >= 0) {
            ::dup2(input.read, STDIN_FILENO);
        }
        // Standard output is connected before standard error, because IntoOutput copies whatever
        // standard output is by then.
        const int out = outputFile >= 0 ? outputFile : output.write;
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
        }
        if (errors.write >= 0) {
            ::dup2(errors.write, STDERR_FILENO);
        } else if (setup.errors == Stream::IntoOutput) {
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        }
        if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop the child's ends: while it held a write end itself, the reader would
    // never see the stream end.
    closeFd(input.read);
    closeFd(output.write);
    closeFd(errors.write);
    closeFd(outputFile);
    if (m_pid < 0) {
        closeFd(input.write);
        closeFd(output.read);
        closeFd(errors.read);
        throw std::runtime_error("cannot start " + command.front());
    }
    m_input = input.write;
    m_output = output.read;
    m_errors = errors.read;
    // A stream that is not piped counts as ended, so waiting on it returns instead of blocking.
    m_outputEnded = m_output < 0;
    m_errorsEnded = m_errors < 0;
    if (setup.heldAfter == 0) {
        startReading();
    }
}

ChildProcess::~ChildProcess() {
    closeInput();
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // The kill comes first, since the join returns only once the streams have ended. A started
    // reader closes its own descriptors; otherwise they are closed here.
    if (m_reader.joinable()) {
        m_reader.join();
    } else {
        closeFd(m_output);
        closeFd(m_errors);
    }
}

ChildOutcome ChildProcess::run(std::vector<std::string> command, ChildSetup setup) {
    return ChildProcess(std::move(command), std::move(setup)).finish();
}

void ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    if (m_input < 0 ||
        ::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to the child's input");
    }
}

void ChildProcess::closeInput() {
    closeFd(m_input);
}

void ChildProcess::signal(int number) const {
    // After reaping, the system may give the pid to another process, so no signal is sent.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, number);
    }
}

bool ChildProcess::running() {
    // Status and usage are kept in members, as a child can be reaped only once and finish() still
    // needs them.
    if (m_pid > 0 && !m_reaped && ::wait4(m_pid, &m_status, WNOHANG, &m_usage) == m_pid) {
        m_reaped = true;
    }
    return m_pid > 0 && !m_reaped;
}

void ChildProcess::waitUntilHeld() const {
    // Returns at once without heldAfter, as m_pipeBytes is then 0. FIONREAD counts the filler too,
    // so a full pipe equals the capacity.
    for (int queued = 0; static_cast<std::size_t>(queued) < m_pipeBytes;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::ioctl(m_output, FIONREAD, &queued);
    }
}

bool ChildProcess::waitForOutput(const std::string& text) {
    startReading();
    std::unique_lock lock(m_mutex);
    // Searches all the text so far, so a match may span several reads. There is no time limit.
    m_arrived.wait(lock,
                   [&] { return m_outputText.find(text) != std::string::npos || m_outputEnded; });
    return m_outputText.find(text) != std::string::npos;
}

int ChildProcess::waitForErrorLine(const std::function<bool(const std::string&)>& match,
                                   std::size_t from, double seconds) {
    startReading();
    std::unique_lock lock(m_mutex);
    int found = -1;
    // `match` runs with m_mutex held, so it must not call errorLines() or another method that
    // locks it. Lines are tested again at each wake-up. The index counts from the first line of
    // all: after a result of 4, pass 5 to look further.
    m_arrived.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        for (std::size_t i = from; i < m_errorLines.size(); ++i) {
            if (match(m_errorLines[i].text)) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return m_errorsEnded;
    });
    return found;
}

std::vector<TimedLine> ChildProcess::errorLines() {
    startReading();
    const std::lock_guard lock(m_mutex);
    return m_errorLines;
}

ChildOutcome ChildProcess::finish() {
    // Also releases a child held by heldAfter. The piped input stays open, so a child that reads
    // to its end needs closeInput() first.
    startReading();
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_pid > 0 && !m_reaped) {
        while (::wait4(m_pid, &m_status, 0, &m_usage) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    ChildOutcome outcome;
    // A child ended by signal 9 gives 137.
    outcome.exitCode = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    outcome.cpuSeconds =
        static_cast<double>(m_usage.ru_utime.tv_sec + m_usage.ru_stime.tv_sec) +
        static_cast<double>(m_usage.ru_utime.tv_usec + m_usage.ru_stime.tv_usec) / 1e6;
    outcome.peakKilobytes = m_usage.ru_maxrss;
    const std::lock_guard lock(m_mutex);
    outcome.output = m_outputText;
    outcome.errors = m_errorsText;
    return outcome;
}

void ChildProcess::startReading() {
    // After finish() has joined the reader, both descriptors are -1, so no second thread starts.
    if (!m_reader.joinable() && (m_output >= 0 || m_errors >= 0)) {
        m_reader = std::thread([this] { read(); });
    }
}

// Runs on the reader thread until every piped stream has ended, closing each at its end.
void ChildProcess::read() {
    pollfd fds[2] = {{m_output, POLLIN, 0}, {m_errors, POLLIN, 0}};
    int open = (m_output >= 0 ? 1 : 0) + (m_errors >= 0 ? 1 : 0);
    std::string partial;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed stream may report only POLLHUP, and the
            // read then finds its end.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            const std::lock_guard lock(m_mutex);
            if (got <= 0) {
                // A pseudo-terminal whose other end has closed reads as EIO rather than EOF.
                ::close(fds[i].fd);
                // poll() skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
                (i == 0 ? m_outputEnded : m_errorsEnded) = true;
            } else if (i == 0) {
                m_outputText.append(buffer, static_cast<std::size_t>(got));
                // Removes the filler from the front, over several reads if needed. With 3996
                // filler bytes, a first read of 4096 leaves 100 bytes of real output.
                const std::size_t filler = std::min(m_fillerBytes, m_outputText.size());
                m_outputText.erase(0, filler);
                m_fillerBytes -= filler;
            } else {
                m_errorsText.append(buffer, static_cast<std::size_t>(got));
                partial.append(buffer, static_cast<std::size_t>(got));
                // "ab\ncd" then "ef\n" gives the lines "ab" and "cdef", the second timed when its
                // line feed arrives. An unfinished last line appears only in m_errorsText.
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                    m_errorLines.push_back(
                        {std::chrono::steady_clock::now(), partial.substr(0, end)});
                    partial.erase(0, end + 1);
                }
            }
            m_arrived.notify_all();
        }
    }
    // Forgets the closed numbers so that the destructor does not close them again, and wakes
    // waiters even when poll() failed.
    const std::lock_guard lock(m_mutex);
    m_output = -1;
    m_errors = -1;
    m_outputEnded = true;
    m_errorsEnded = true;
    m_arrived.notify_all();
}

}  // namespace testsupport
