// One engine run: reads the MIDI file, prints the start-up report, loads the SoundFonts of
// timidity.cfg, renders into the chosen output. Every failure ends in one line on the console.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "output/sink.h"

namespace engine::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 3;

// The output the options ask for; throws output::OutputError when it cannot be opened.
std::unique_ptr<output::Sink> openSink(const Options& options);

// Returns one of the kExit codes; `stop` ends a render early (kExitInterrupted).
int run(const Options& options, const Console& console, const std::atomic<bool>* stop);

}  // namespace engine::cli
