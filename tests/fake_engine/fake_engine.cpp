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
// Tests run it under an image name of their own, so parallel tests never see each other.

#include <sys/prctl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    std::this_thread::sleep_for(std::chrono::milliseconds(number("FAKE_ENGINE_MS", 0)));
    print("FAKE_ENGINE_LAST", stdout);
    return static_cast<int>(number("FAKE_ENGINE_EXIT", 0));
}
