// Batch conversion: several MIDI files, each written beside its source, several at a time (one
// file per worker, one rendering thread each) with the SoundFonts loaded once and shared. A bad
// file is named in one line and the others still convert; the exit code says if any failed.
#pragma once

#include <atomic>
#include <string>

#include "cli/console.h"
#include "cli/options.h"

namespace engine::cli {

// Returns kExitOk when every file was converted, kExitFailure when one or more failed or a
// SoundFont could no longer be read (which raises `stop`), kExitInterrupted when `stop` ended
// the batch early.
int runBatch(const Options& options, const Console& console, std::atomic<bool>* stop);

// The progress display's line: "12/31 files, 23:45.6 of music, 231x real time".
std::string formatProgress(std::size_t done, std::size_t total, std::size_t failed,
                           double musicSeconds, double wallSeconds);

}  // namespace engine::cli
