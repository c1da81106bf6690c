// The one way tests and benchmarks run a program, most often the built engine: its arguments as
// they stand, in a folder of the test's, with the standard streams the test asks for. Piped
// streams are read by a thread of the runner as they arrive, so the child never stalls on a
// full pipe, and the test can wait for a text or a line while the child runs.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// How one of the child's standard streams is connected.
enum class Stream {
    Inherit,     // to this process's own
    Pipe,        // input: written by send(); output and errors: kept by the runner
    Terminal,    // errors only: a pseudo-terminal, kept by the runner
    IntoOutput,  // errors only: onto standard output, as a shell's 2>&1
};

struct ChildSetup {
    std::filesystem::path folder{};  // the child's working folder; empty: this process's
    Environment environment{};       // set on top of this process's environment
    bool inheritEnvironment = true;  // false: `environment` is the child's whole environment
    Stream input = Stream::Inherit;
    Stream output = Stream::Pipe;
    Stream errors = Stream::Inherit;
    // Standard output written into this file instead (created or emptied).
    std::filesystem::path outputFile{};
    // When not 0, standard output's pipe holds one page and is filled before the start so that
    // only this many bytes fit: the child blocks once it has printed them, until the test calls
    // finish(). The filling is not part of the output.
    std::size_t heldAfter = 0;
};

// A line of standard error and the moment it arrived.
struct TimedLine {
    std::chrono::steady_clock::time_point at;
    std::string text;
};

struct ChildOutcome {
    int exitCode = -1;  // the exit code, or 128 + the signal that ended the child
    std::string output;
    std::string errors;
    double cpuSeconds = 0.0;  // user and system time of the child, all its threads
    long peakKilobytes = 0;

    std::vector<std::string> outputLines() const;
};

class ChildProcess {
  public:
    // `command`: the program (a path, or a name looked for on PATH), then its arguments. Throws
    // std::runtime_error when the pipes cannot be made or the child not forked; a program that
    // cannot be executed ends with exit code 127 (126: the folder cannot be entered).
    ChildProcess(std::vector<std::string> command, ChildSetup setup = {});
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs the command to its end.
    static ChildOutcome run(std::vector<std::string> command, ChildSetup setup = {});

    // Writes `line` and a line feed to the child's piped standard input.
    void send(const std::string& line);
    // Closes the child's piped standard input: it reads its end.
    void closeInput();
    void signal(int number) const;
    pid_t pid() const { return m_pid; }
    // False once the child has ended (it is then reaped); never waits.
    bool running();

    // With heldAfter: waits until the child has filled its output's pipe.
    void waitUntilHeld() const;
    // Waits until standard output holds `text`; false when the output ends without it.
    bool waitForOutput(const std::string& text);
    // Waits up to `seconds` for a line of standard error after the first `from` that satisfies
    // `match`: its index, or -1 when the errors end or the time runs out first.
    int waitForErrorLine(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                         double seconds = 10.0);
    int waitForErrorLine(const std::string& line, std::size_t from = 0, double seconds = 10.0) {
        return waitForErrorLine([&](const std::string& text) { return text == line; }, from,
                                seconds);
    }
    // The lines of standard error so far.
    std::vector<TimedLine> errorLines();

    // Reads the streams to their end and waits for the child.
    ChildOutcome finish();

  private:
    void startReading();
    void read();

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    rusage m_usage{};
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    std::size_t m_pipeBytes = 0;
    std::size_t m_fillerBytes = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::string m_outputText;
    std::string m_errorsText;
    std::vector<TimedLine> m_errorLines;
    bool m_outputEnded = false;
    bool m_errorsEnded = false;
};

#ifdef ENGINE_EXE
// The built engine's command line with `arguments`, in programs that run the engine (see
// orvalin_runs_engine() in cmake/Targets.cmake).
inline std::vector<std::string> engineCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ENGINE_EXE);
    return arguments;
}
#endif

}  // namespace testsupport
