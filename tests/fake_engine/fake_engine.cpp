// A stand-in for the synthesizer engine in the window tests. The test sets, through the
// environment it passes on:
//   FAKE_ENGINE_LOG    file that gets one line per run: the arguments, each followed by 0x1f
//   FAKE_ENGINE_DIRS   file that gets one line per run: the working folder
//   FAKE_ENGINE_UID    user id to run as, taken at once (needs root)
//   FAKE_ENGINE_TEXT   text printed (and flushed) at once
//   FAKE_ENGINE_ERRORS text printed to standard error at once
//   FAKE_ENGINE_BYTES  that many further bytes printed, in lines of 64
//   FAKE_ENGINE_MS     milliseconds to run after printing
//   FAKE_ENGINE_LAST   text printed at the end of the run
//   FAKE_ENGINE_EXIT   exit code
// With --remote it also plays the engine's control channel: it reports on standard error
// "@length" (the run time in seconds), "@state", "@position" every 20 ms of its run time, the
// lines of FAKE_ENGINE_REPORTS at once and "@end" when the run time is over; it obeys "pause",
// "resume" and "seek SECONDS" from standard input (paused, the run time stands still) and
// appends every line it reads there to the file FAKE_ENGINE_COMMANDS.
// Tests run it under an image name of their own, so parallel tests never see each other.

#include <sys/prctl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

long number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : fallback;
}

void appendLine(const char* file, const std::string& line) {
    if (std::FILE* out = std::fopen(file, "ab")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

void print(const char* name, std::FILE* stream) {
    if (const char* text = std::getenv(name)) {
        std::fputs(text, stream);
        std::fflush(stream);
    }
}

// The control channel's state, shared with the thread that reads the commands.
struct Remote {
    std::mutex lock;
    double positionSeconds = 0.0;
    bool paused = false;
};

void say(const std::string& line) {
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

void readCommands(Remote* remote) {
    std::string line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (const char* log = std::getenv("FAKE_ENGINE_COMMANDS")) {
            appendLine(log, line);
        }
        const std::lock_guard<std::mutex> hold(remote->lock);
        if (line == "pause" && !remote->paused) {
            remote->paused = true;
            say("@state paused");
        } else if (line == "resume" && remote->paused) {
            remote->paused = false;
            say("@state playing");
        } else if (line.rfind("seek ", 0) == 0) {
            remote->positionSeconds = std::strtod(line.c_str() + 5, nullptr);
            say("@position " + secondsText(remote->positionSeconds));
        }
        line.clear();
    }
}

// Plays for runSeconds of music time, which stands still while paused and jumps on a seek.
void playUnderControl(double runSeconds) {
    static Remote remote;
    say("@length " + secondsText(runSeconds));
    say("@state playing");
    print("FAKE_ENGINE_REPORTS", stderr);
    std::thread(readCommands, &remote).detach();
    constexpr double kTickSeconds = 0.02;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kTickSeconds));
        const std::lock_guard<std::mutex> hold(remote.lock);
        if (remote.paused) {
            continue;
        }
        remote.positionSeconds += kTickSeconds;
        if (remote.positionSeconds >= runSeconds) {
            break;
        }
        say("@position " + secondsText(remote.positionSeconds));
    }
    say("@end");
}

}  // namespace

int main(int argc, char** argv) {
    if (const long uid = number("FAKE_ENGINE_UID", -1); uid >= 0) {
        if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0) {
            return 126;
        }
        // A process that changed its user is not dumpable, and its /proc entry would stay
        // root's; made dumpable, it belongs to its new user there as well.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (const char* log = std::getenv("FAKE_ENGINE_LOG")) {
        std::string line;
        for (int i = 1; i < argc; ++i) {
            line += argv[i];
            line += '\x1f';
        }
        appendLine(log, line);
    }
    if (const char* dirs = std::getenv("FAKE_ENGINE_DIRS")) {
        appendLine(dirs, std::filesystem::current_path().string());
    }
    print("FAKE_ENGINE_TEXT", stdout);
    print("FAKE_ENGINE_ERRORS", stderr);
    const std::string row(63, 'x');
    for (long left = number("FAKE_ENGINE_BYTES", 0); left > 0; left -= 64) {
        if (left >= 64) {
            std::fputs((row + '\n').c_str(), stdout);
        } else {
            std::fwrite(row.data(), 1, static_cast<size_t>(left), stdout);
        }
    }
    std::fflush(stdout);
    bool remote = false;
    for (int i = 1; i < argc; ++i) {
        remote = remote || std::strcmp(argv[i], "--remote") == 0;
    }
    if (remote) {
        playUnderControl(static_cast<double>(number("FAKE_ENGINE_MS", 0)) / 1000.0);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(number("FAKE_ENGINE_MS", 0)));
    }
    print("FAKE_ENGINE_LAST", stdout);
    return static_cast<int>(number("FAKE_ENGINE_EXIT", 0));
}
