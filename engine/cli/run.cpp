/*
 * Takes parsed options to a finished render and an exit code. For one file the path is fixed by
 * what each stage needs from the one before: the MIDI file gives the length, the SoundFonts are
 * loaded next, the sink is opened with both known so that it can refuse to overwrite an input, and
 * the synthesizer is built at the sink's sample rate. After the render, read errors and a stop are
 * dealt with before the sink is finished. One atomic flag serves both as the caller's stop request
 * and as the banks' report of a failed read. Several files go to runBatch instead.
 */
#include "cli/run.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/file_identity.h"
#include "cli/remote.h"
#include "common/error.h"
#include "config/config_file.h"
#include "config/soundfont_choice.h"
#include "midi/smf_reader.h"
#include "output/device_sink.h"
#include "output/output_error.h"
#include "output/wav_sink.h"
#include "render/render_driver.h"

namespace engine::cli {

namespace fs = std::filesystem;

namespace {

// Enough to see what is wrong with a sloppy MIDI file without pushing the rest of the start-up
// report out of the player's first half second.
constexpr std::size_t kMaxMidiWarningLines = 3;

// The most frames a render of `musicSeconds` writes: the music and the longest release tail.
std::uint64_t maxFramesFor(double musicSeconds, double sampleRateHz) {
    // The extra second and the rounding up keep this an upper bound. With 60 s of music and a tail
    // limit of, say, 5 s, 66 s at 44100 Hz give 2910600 frames.
    const double seconds = musicSeconds + render::RenderOptions{}.maxTailSeconds + 1.0;
    return static_cast<std::uint64_t>(std::ceil(seconds * sampleRateHz));
}

// Converting one file, its voices are shared between the cores (the same samples, sooner);
// playing keeps to one thread, as the device sets the pace.
int threadsForOneFile(const Options& options) {
    if (options.threads > 0) {
        return options.threads;
    }
    // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of one.
    return options.mode == Mode::Play
               ? 1
               : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

// Lists the files an output must not replace, each with words that complete the sentence "would
// overwrite ..." in openFileSink. The MIDI file is not among them, as openFileSink compares it
// separately.
std::vector<InputFile> sharedInputs(const Options& options, const Banks& banks) {
    std::vector<InputFile> inputs;
    for (const auto& bank : banks) {
        inputs.push_back({bank->path(), "the SoundFont " + bank->path().string()});
    }
    inputs.push_back({options.configFile, "the configuration file " + options.configFile.string()});
    return inputs;
}

// Picks the sink in the order device, stream, file. musicSeconds is the length at the file's own
// tempo; the tempo option is applied here. Throws OutputError when the target is refused.
std::unique_ptr<output::Sink> openSink(const Options& options, double musicSeconds,
                                       const std::vector<InputFile>& inputs) {
    if (options.mode == Mode::Play) {
        return std::make_unique<output::DeviceSink>(options.sampleRateHz);
    }
    if (writesToStandardOutput(options)) {
        // Keeps binary audio from being poured onto a terminal.
        if (::isatty(STDOUT_FILENO) == 1) {
            throw output::OutputError(
                "standard output is a terminal: redirect it or pipe it to write the WAV stream");
        }
        // A stream has no file name to take a format from, so the container is fixed to WAV. The
        // length is scaled by the tempo: 120 s at 50 percent last 240 s, at 200 percent 60 s.
        return output::WavSink::toStream(
            STDOUT_FILENO,
            output::WavOptions{
                options.sampleRateHz, options.sampleFormat, output::Container::Wav,
                maxFramesFor(musicSeconds * 100.0 / options.tempoPercent, options.sampleRateHz)});
    }
    const fs::path& midiFile = options.midiFiles.front();
    return openFileSink(midiFile, options.outputFile.value_or(defaultWavPath(midiFile)), inputs,
                        options, musicSeconds);
}

std::unique_ptr<output::WavSink> openFileSink(const fs::path& midiFile, const fs::path& target,
                                              const std::vector<InputFile>& inputs,
                                              const Options& options, double musicSeconds) {
    // Both overwrite checks come before the WavSink is made, so a refusal happens while the inputs
    // are still untouched.
    if (sameExistingFile(target, midiFile)) {
        throw output::OutputError("the WAV file " + target.string() +
                                  " would overwrite the MIDI file");
    }
    for (const InputFile& input : inputs) {
        if (sameExistingFile(target, input.path)) {
            throw output::OutputError("the WAV file " + target.string() + " would overwrite " +
                                      input.description);
        }
    }
    std::string extension = target.extension().string();
    // "Song.FLAC" has to count as ".flac". The lambda takes unsigned char because tolower is
    // undefined for the negative values a signed char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Stays WAV for any extension not named below, and for none.
    output::Container container = output::Container::Wav;
    if (extension == ".flac") {
        container = output::Container::Flac;
    } else if (extension == ".ogg" || extension == ".oga") {
        container = output::Container::OggVorbis;
    }
    return std::make_unique<output::WavSink>(
        target, output::WavOptions{options.sampleRateHz, options.sampleFormat, container,
                                   maxFramesFor(musicSeconds * 100.0 / options.tempoPercent,
                                                options.sampleRateHz)});
}

// Opens what the configuration and the system folders offer and returns the banks that loaded. A
// bank that fails costs a warning, not the run; only an empty result is a failure, already
// reported here, so callers just test for it. The same readFailed flag is handed to each bank.
Banks loadSoundFonts(const Options& options, const Console& console,
                     std::atomic<bool>* readFailed) {
    std::string problem;
    const auto config = config::readConfig(options.configFile, problem);
    // An unreadable configuration is only a warning: loading goes on with an empty ConfigFile,
    // which leaves the system folders as a source.
    if (!config) {
        console.warning("warning: " + problem);
    } else {
        for (const auto& note : config->notes) {
            console.warning("warning: " + note);
        }
    }
    Banks soundFonts;
    // One budget for the samples of every bank (and every file of a batch), not one each.
    const auto budget = std::make_shared<sf2::SampleBudget>();
    // A bare "timidity.cfg" has an empty parent path and gives ".", while "conf/timidity.cfg"
    // gives "conf".
    const fs::path baseDir =
        options.configFile.has_parent_path() ? options.configFile.parent_path() : fs::path(".");
    config::loadSoundFonts(
        config.value_or(config::ConfigFile{}), baseDir,
        [&](const fs::path& path) {
            // Turns exceptions into the false that tells the loader this path gave no bank, so one
            // bad file does not end the search. Handlers are tried in order, so the one for
            // LoadError has to stay ahead of the general one, which adds the path itself.
            try {
                soundFonts.push_back(
                    sf2::SoundFont::open(path, {.readFailed = readFailed, .sampleBudget = budget}));
            } catch (const common::LoadError& error) {
                console.warning("cannot load SoundFont " + std::string(error.what()));
                return false;
            } catch (const std::exception& error) {
                console.warning("cannot load SoundFont " + path.string() + ": " + error.what());
                return false;
            }
            console.info("SoundFont: " + path.string() + " (\"" + soundFonts.back()->name() +
                         "\")");
            // Says what is known right after opening. Warnings added later, while rendering, are
            // left to sayWarningsSince.
            for (const std::string& warning : soundFonts.back()->warnings()) {
                console.warning("warning: " + path.string() + ": " + warning);
            }
            return true;
        },
        [&](const std::string& line) { console.warning(line); }, config::systemSoundFontDirs());
    if (soundFonts.empty()) {
        console.error("no SoundFont could be loaded: none from " + options.configFile.string() +
                      " and none in the system's SoundFont folders");
    }
    return soundFonts;
}

// A snapshot, one entry per bank in the same order, that sayWarningsSince later takes as its
// starting point.
std::vector<std::size_t> warningCounts(const Banks& banks) {
    std::vector<std::size_t> counts;
    for (const auto& bank : banks) {
        counts.push_back(bank->warnings().size());
    }
    return counts;
}

// Needs counts taken from these same banks: counts[i] is read without a check. A bank with 2
// warnings then and 5 now has those at index 2, 3 and 4 printed.
void sayWarningsSince(const Banks& banks, const std::vector<std::size_t>& counts,
                      const Console& console) {
    for (std::size_t i = 0; i < banks.size(); ++i) {
        const auto warnings = banks[i]->warnings();
        for (std::size_t w = counts[i]; w < warnings.size(); ++w) {
            console.warning("warning: " + banks[i]->path().string() + ": " + warnings[w]);
        }
    }
}

// Gives the first bank's error that is not empty; an empty string means that no bank reported one.
std::string readError(const Banks& banks) {
    for (const auto& bank : banks) {
        if (std::string error = bank->readError(); !error.empty()) {
            return error;
        }
    }
    return {};
}

// The rate is a parameter because the sink decides it, not options.sampleRateHz. Tempo and
// transposition are missing here on purpose of the split: they go to the renderer through
// RenderOptions.
synth::SynthOptions synthOptionsFor(const Options& options, double sampleRateHz, int threads) {
    synth::SynthOptions synthOptions;
    synthOptions.sampleRateHz = sampleRateHz;
    synthOptions.polyphony = options.polyphony;
    synthOptions.threads = threads;
    synthOptions.reverb = options.reverb;
    synthOptions.chorus = options.chorus;
    synthOptions.interpolation = options.interpolation;
    // Without the option the synthesizer's own default scale stays in force.
    if (options.literalAttenuation) {
        synthOptions.attenuationScale = 1.0f;
    }
    // Percent to factor: 250 becomes 2.5, and 0 gives silence.
    synthOptions.gain = static_cast<float>(options.gainPercent) / 100.0f;
    return synthOptions;
}

// Leaves out the file name, which the caller puts in front. Empty for zero, so a caller can test
// the text itself; one lost note gives "1 note of a storm not played", two give "2 notes".
std::string droppedNotesText(const synth::Synthesizer& synthesizer) {
    const std::uint64_t dropped = synthesizer.droppedNotes();
    if (dropped == 0) {
        return {};
    }
    return std::to_string(dropped) + (dropped == 1 ? " note" : " notes") +
           " of a storm not played: more voices at one instant than the engine has";
}

// Expects at least one MIDI file, as parseCommandLine ensures. stop may be null, in which case
// nothing outside can end the render early and the banks get no flag either.
int run(const Options& options, const Console& console, std::atomic<bool>* stop) {
    if (options.midiFiles.size() > 1) {
        return runBatch(options, console, stop);
    }
    const fs::path& midiFile = options.midiFiles.front();
    midi::Sequence sequence;
    try {
        sequence = midi::readSmf(midiFile);
    } catch (const common::LoadError& error) {
        console.error(error.what());
        return kExitFailure;
    }
    std::string description =
        "MIDI file: " + midiFile.string() + " (" + formatDuration(sequence.lengthSeconds) +
        ", format " + std::to_string(sequence.format) + ", " + std::to_string(sequence.trackCount) +
        (sequence.trackCount == 1 ? " track" : " tracks");
    if (!sequence.title.empty()) {
        description += ", \"" + sequence.title + "\"";
    }
    console.info(description + ")");
    if (!sequence.copyright.empty()) {
        console.info("Copyright: " + sequence.copyright);
    }
    // A front end learns the length and title at once; commands are read from here on.
    std::unique_ptr<RemoteControl> remote;
    if (options.remote) {
        remote = std::make_unique<RemoteControl>();
        RemoteControl::sayLength(sequence.lengthSeconds);
        if (!sequence.title.empty()) {
            RemoteControl::sayTitle(sequence.title);
        }
        RemoteControl::sayLines(sequence.syllables);
    }
    // Counts the kept warnings and those only tallied in moreWarnings. With 5 kept and 7 tallied,
    // three are printed and the last line says 9 more problems.
    const std::size_t midiWarnings = sequence.warnings.size() + sequence.moreWarnings;
    for (std::size_t i = 0; i < sequence.warnings.size() && i < kMaxMidiWarningLines; ++i) {
        console.warning("warning: " + midiFile.string() + ": " + sequence.warnings[i]);
    }
    if (midiWarnings > kMaxMidiWarningLines) {
        console.warning("warning: " + midiFile.string() + ": " +
                        std::to_string(midiWarnings - kMaxMidiWarningLines) + " more problems");
    }

    // A bank that cannot be read when a note needs a sample stops the render.
    const Banks banks = loadSoundFonts(options, console, stop);
    if (banks.empty()) {
        return kExitFailure;
    }
    // Taken before the render, so that warnings already printed during loading are not repeated
    // after it.
    const auto loadWarnings = warningCounts(banks);

    // Stopped while loading: end before any output exists.
    if (stop != nullptr && stop->load()) {
        return kExitInterrupted;
    }
    std::unique_ptr<output::Sink> sink;
    try {
        sink = openSink(options, sequence.lengthSeconds, sharedInputs(options, banks));
    } catch (const output::OutputError& error) {
        console.error(error.what());
        return kExitFailure;
    }

    // Uses the rate the sink reports, so that the samples made are the samples it expects. banks
    // is declared earlier and is therefore destroyed after the synthesizer.
    synth::Synthesizer synthesizer(
        banks, synthOptionsFor(options, sink->sampleRateHz(), threadsForOneFile(options)));
    render::TargetFor<synth::Synthesizer> target(synthesizer);
    // Printed last: from here on the engine renders.
    console.info("Output: " + sink->describe());

    // Null when playing. FLAC and Ogg files are WavSinks too, so a null test below separates the
    // device from every kind of written output.
    auto* wav = dynamic_cast<output::WavSink*>(sink.get());
    render::RenderResult result;
    try {
        render::RenderOptions renderOptions;
        renderOptions.stop = stop;
        renderOptions.tempoPercent = options.tempoPercent;
        renderOptions.transposeSemitones = options.transposeSemitones;
        if (wav != nullptr) {
            renderOptions.blockFrames = kFileBlockFrames;
        }
        if (options.verbose || remote) {
            // Either option installs this callback, so each is tested again inside. The references
            // it captures stay valid, as renderSequence returns before run does.
            renderOptions.onText = [&console, &options](const midi::TextEvent& text) {
                if (options.remote) {
                    RemoteControl::sayText(text);
                }
                if (options.verbose) {
                    console.info(formatDuration(text.seconds) +
                                 (text.kind == midi::TextKind::Lyric ? " lyric: " : " marker: ") +
                                 text.text);
                }
            };
        }
        if (remote) {
            // Small blocks: commands take effect and positions are said several times a
            // tenth of a second.
            renderOptions.blockFrames = kRemoteBlockFrames;
            // Borrowed, not owned: remote is declared outside the try block and so outlives the
            // render.
            renderOptions.commands = &remote->commands();
            renderOptions.onPosition = &RemoteControl::sayPosition;
            renderOptions.onPause = &RemoteControl::sayState;
            // Gives the front end a state to start from, before any pause or resume has been
            // reported.
            RemoteControl::sayState(false);
        }
        result = render::renderSequence(sequence, target, *sink, renderOptions);
        sayWarningsSince(banks, loadWarnings, console);
        if (const std::string dropped = droppedNotesText(synthesizer); !dropped.empty()) {
            console.warning("warning: " + midiFile.string() + ": " + dropped);
        }
        // Must come before the test of result.stopped: a failed bank read stops the render through
        // the same flag as the user, and would otherwise be reported as an interruption. The file
        // is discarded because its music is incomplete.
        if (const std::string error = readError(banks); !error.empty()) {
            if (wav != nullptr) {
                wav->discard();
            }
            console.error(error);
            return kExitFailure;
        }
        if (result.stopped) {
            // Only a file has a temporary path to point to; a stream has already handed on what
            // was rendered. The sink is not finished on this way out.
            if (wav != nullptr && !wav->isStream()) {
                console.info("interrupted: the partial render is left in " +
                             wav->temporaryPath().string());
            }
            return kExitInterrupted;
        }
        // Inside the try block, so an OutputError from closing the output still becomes a failure.
        // "@end" and the "Wrote" line follow it and are said only for a complete render.
        sink->finish();
        if (remote) {
            RemoteControl::sayEnd();
        }
    } catch (const output::OutputError& error) {
        console.error(error.what());
        return kExitFailure;
    }
    // Measured from the frames rendered, not from the MIDI length, so the tempo is included:
    // 441000 frames at 44100 Hz are 10 s.
    const double seconds = static_cast<double>(result.frames) / sink->sampleRateHz();
    if (wav != nullptr) {
        console.info(
            "Wrote " +
            (wav->target() == "-" ? std::string("the WAV stream") : wav->target().string()) + " (" +
            formatDuration(seconds) + ")");
    }
    return kExitOk;
}

}  // namespace engine::cli
