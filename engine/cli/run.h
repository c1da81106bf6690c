// One engine run: reads the MIDI file, prints the start-up report, loads the SoundFonts of
// timidity.cfg, renders into the chosen output. Every failure ends in one line on the console.
// Several MIDI files are a batch conversion (cli/batch.h).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "output/sink.h"
#include "output/wav_sink.h"
#include "sf2/soundfont.h"
#include "synth/synthesizer.h"

namespace engine::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 3;

// The output the options ask for; throws output::OutputError when it cannot be opened.
std::unique_ptr<output::Sink> openSink(const Options& options);

// The file output `target` for `midiFile`; throws output::OutputError when it cannot be opened
// or would overwrite the MIDI file.
std::unique_ptr<output::WavSink> openFileSink(const std::filesystem::path& midiFile,
                                              const std::filesystem::path& target,
                                              const Options& options);

// The SoundFonts of the configuration, each reported on the console; empty (and said) when none
// could be loaded.
std::vector<std::shared_ptr<const sf2::SoundFont>> loadSoundFonts(const Options& options,
                                                                  const Console& console);

synth::SynthOptions synthOptionsFor(const Options& options, double sampleRateHz, int threads);

// Returns one of the kExit codes; `stop` ends a render early (kExitInterrupted).
int run(const Options& options, const Console& console, const std::atomic<bool>* stop);

}  // namespace engine::cli
