// The engine's command line: `timidity.exe FILE... -Ow|-Od [options]`, options in any order.
// Short options take their value attached (-s48000) or as the next argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "output/wav_sink.h"
#include "synth/synthesizer.h"

namespace engine::cli {

enum class Mode { Play, Wav };

struct Options {
    // One file, or several to convert (batch: each beside its source, several at a time).
    std::vector<std::filesystem::path> midiFiles;
    Mode mode = Mode::Play;
    // -o; otherwise FILE with .wav. "-": a WAV stream to standard output.
    std::optional<std::filesystem::path> outputFile;
    std::filesystem::path configFile = "timidity.cfg";
    double sampleRateHz = 44100.0;
    output::SampleFormat sampleFormat = output::SampleFormat::Pcm16;
    int gainPercent = 100;
    int polyphony = 256;
    // -j; 0: the default. One file: threads rendering its voices (default one per core when
    // converting, one when playing); several: files at a time (default one per core).
    int threads = 0;
    bool reverb = true;
    bool chorus = true;
    // Apply zones' initialAttenuation in full instead of as the banks were voiced (40 %).
    bool literalAttenuation = false;
    // How voices read their samples (--interpolation).
    synth::Interpolation interpolation = synth::SynthOptions{}.interpolation;
    bool quiet = false;
    // Print lyrics and markers as the render reaches them.
    bool verbose = false;
    // Speed in percent of the file's tempo (50..200) and transposition in semitones (-12..12,
    // rhythm channels untouched).
    double tempoPercent = 100.0;
    int transposeSemitones = 0;
    // Playing: take commands on standard input and report on standard error (cli/remote.h).
    bool remote = false;
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    Options options;
    std::string error;  // one line, for Action::Error
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// `-o -`: the audio goes to standard output, so the console's lines go to standard error.
bool writesToStandardOutput(const Options& options);

// FILE with its extension replaced by .wav, in FILE's folder.
std::filesystem::path defaultWavPath(const std::filesystem::path& midiFile);

std::string helpText();

}  // namespace engine::cli
