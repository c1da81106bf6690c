// timidity.exe: the Orvalin synthesizer engine's command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"

#ifndef ORVALIN_VERSION
#define ORVALIN_VERSION "0.0.0"
#endif

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};
std::atomic<int> g_signalCount{0};

extern "C" void onStopSignal(int signal) {
    // The first signal stops the render at its next block; a second ends the engine at once,
    // wherever it is (a long load or a stalled output polls nothing). A WAV being written keeps
    // the valid header of its last block.
    if (g_signalCount.fetch_add(1) > 0) {
        ::_exit(128 + signal);
    }
    g_signal.store(signal);
    g_stop.store(true);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    // Reads and writes the signal interrupts resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader that went away must not end a render: later lines are simply lost.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = engine::cli::parseCommandLine(arguments);
    using Action = engine::cli::ParsedCommandLine::Action;
    switch (parsed.action) {
        case Action::Help:
            std::fputs(engine::cli::helpText().c_str(), stdout);
            return engine::cli::kExitOk;
        case Action::Version:
            std::puts("timidity.exe (Orvalin engine) " ORVALIN_VERSION);
            return engine::cli::kExitOk;
        case Action::Error: {
            const engine::cli::Console console(stdout, false);
            console.error(parsed.error);
            return engine::cli::kExitUsage;
        }
        case Action::Run:
            break;
    }
    // With the audio on standard output, the lines must not mix into the stream.
    const engine::cli::Console console(
        engine::cli::writesToStandardOutput(parsed.options) ? stderr : stdout,
        parsed.options.quiet);
    try {
        const int code = engine::cli::run(parsed.options, console, &g_stop);
        console.sayHiddenWarnings();
        if (code == engine::cli::kExitInterrupted) {
            return 128 + g_signal.load();
        }
        return code;
    } catch (const std::bad_alloc&) {
        console.error("out of memory");
    } catch (const std::exception& error) {
        console.error(error.what());
    }
    return engine::cli::kExitFailure;
}
