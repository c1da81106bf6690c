// Batch conversion: several MIDI files, each written beside its source, several at a time (one
// file per worker, one rendering thread each) with the SoundFonts loaded once and shared. A bad
// file is named in one line and the others still convert; the exit code says if any failed.
#pragma once

#include <atomic>

#include "cli/console.h"
#include "cli/options.h"

namespace engine::cli {

// Returns kExitOk when every file was converted, kExitFailure when one or more failed or a
// SoundFont could no longer be read (which raises `stop`), kExitInterrupted when `stop` ended
// the batch early.
int runBatch(const Options& options, const Console& console, std::atomic<bool>* stop);

}  // namespace engine::cli
