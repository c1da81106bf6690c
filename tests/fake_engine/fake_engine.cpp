// A stand-in for the synthesizer engine in the window tests. The test sets, through the
// environment it passes on:
//   FAKE_ENGINE_LOG    file that gets one line per run: the arguments, each followed by 0x1f
//   FAKE_ENGINE_TEXT   text printed (and flushed) at once
//   FAKE_ENGINE_BYTES  that many further bytes printed, in lines of 64
//   FAKE_ENGINE_MS     milliseconds to run after printing
//   FAKE_ENGINE_EXIT   exit code
// Tests run it under an image name of their own, so parallel tests never see each other.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

long number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FAKE_ENGINE_LOG")) {
        if (std::FILE* file = std::fopen(log, "ab")) {
            std::string line;
            for (int i = 1; i < argc; ++i) {
                line += argv[i];
                line += '\x1f';
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }
    if (const char* text = std::getenv("FAKE_ENGINE_TEXT")) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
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
    return static_cast<int>(number("FAKE_ENGINE_EXIT", 0));
}
