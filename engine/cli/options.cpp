/*
 * Turns the argument list into an Options value, or into a request for help, for the version or
 * for an error line. One pass over the arguments collects the file names and checks each option's
 * value by itself; rules that tie several options together, such as -o with several files, wait
 * until the pass is over and the mode can be settled. The first fault ends the parse, and the
 * caller reads the outcome from the action field. Numbers go through two small helpers that accept
 * a text whole or not at all. The help text is fixed prose that repeats ranges and defaults by
 * hand.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>

namespace engine::cli {

namespace {

struct Cursor {
    const std::vector<std::string>& arguments;
    std::size_t index = 0;
};

// Accepts the text only if all of it is one finite number. from_chars ignores the locale, skips no
// leading blanks and takes no leading plus, so "44.1" and "1e3" pass while " 5", "+5" and an empty
// text give nullopt.
std::optional<double> parseNumber(const std::string& text) {
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // Three separate tests: a failed or overflowing conversion, characters left over ("48k" stops
    // at the k), and "inf" or "nan", which from_chars itself accepts. A NaN let through would also
    // slip past the range checks of the callers, as each comparison with it is false.
    if (error != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The same whole-text rule for integers: "12.5" stops at the point and is refused, not cut to 12,
// and a value too large for int is an error rather than a wrapped number.
std::optional<int> parseInteger(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool writesToStandardOutput(const Options& options) {
    // An unset optional differs from any path, so this is false without -o. Only the exact
    // spelling "-" matches: "-o ./-" writes a real file of that name.
    return options.outputFile == std::optional<std::filesystem::path>("-");
}

std::filesystem::path defaultWavPath(const std::filesystem::path& midiFile) {
    std::filesystem::path wav = midiFile;
    // Only the last extension goes: "a.b.mid" becomes "a.b.wav", and "song" becomes "song.wav". A
    // source already named "x.wav" yields its own path, a case openFileSink has to catch.
    wav.replace_extension(".wav");
    return wav;
}

// Returns at the first error, --help or --version, so of several such arguments the leftmost
// decides; the options read before it stay in the result. With action Run, midiFiles holds at
// least one entry, and run relies on that when it takes the front one.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine result;
    Options& options = result.options;
    // Remembers whether -O was given, as Mode::Play is also the default: a default may be switched
    // to Wav by the checks after the loop, a spoken -Od may not.
    bool explicitMode = false;
    bool onlyFiles = false;

    // Fills the shared result and returns a copy of it, so that a call site can leave the parse
    // with one return statement.
    auto error = [&](std::string text) {
        result.action = ParsedCommandLine::Action::Error;
        result.error = std::move(text);
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is too short to be an option and counts as a file name, as does everything
        // after "--", even a second "--".
        const bool isOption = !onlyFiles && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            // An empty argument, as an unset shell variable in quotes produces, also lands here,
            // since the size test above comes before argument[0] is looked at.
            if (argument.empty()) {
                return error("empty MIDI file name");
            }
            options.midiFiles.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }

        // Splits "--name=value" and "-xVALUE"; `value` is fetched from the next argument when
        // the option needs one and has none attached.
        std::string name = argument;
        std::optional<std::string> value;
        // rfind with position 0 tests the prefix only. The first '=' splits a long option, so
        // "--output=a=b" gives the name "--output" and the value "a=b"; "--output=" has a value,
        // though an empty one.
        if (argument.rfind("--", 0) == 0) {
            if (const auto equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                value = argument.substr(equals + 1);
            }
        } else if (argument.size() > 2) {
            // Everything behind the letter is the value: "-s48000" gives "-s" and "48000". Short
            // flags can therefore not be bundled: "-qv" is "-q" with the value "v", fails its
            // noValue test and ends as an unknown option.
            name = argument.substr(0, 2);
            value = argument.substr(2);
        }
        // Call it once per option at most: without an attached value each call uses up another
        // argument.
        auto needValue = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < arguments.size()) {
                // Moves the loop's own index, so the value is not read again as a file or option.
                // Its first character is not looked at, which is what lets "-o -" and "--transpose
                // -3" work.
                return arguments[++i];
            }
            return std::nullopt;
        };
        // Guards the flags that take no value: with one attached, as in "--quiet=1", their branch
        // is passed over and the final else reports the argument.
        auto noValue = [&]() { return !value.has_value(); };

        if (name == "--help" || (name == "-h" && noValue())) {
            result.action = ParsedCommandLine::Action::Help;
            return result;
        }
        if (name == "--version" && noValue()) {
            result.action = ParsedCommandLine::Action::Version;
            return result;
        }
        if (name == "-O" || name == "--output-mode") {
            const auto mode = needValue();
            // Comparing optionals covers a missing value too: nullopt equals none of the texts, so
            // it falls to the error, where value_or prints it as empty quotes.
            if (mode == std::optional<std::string>("w")) {
                options.mode = Mode::Wav;
            } else if (mode == std::optional<std::string>("d")) {
                options.mode = Mode::Play;
            } else {
                return error("unknown output mode \"" + mode.value_or("") +
                             "\": use -Ow (WAV file) or -Od (audio device)");
            }
            // Set only once the letter is known to be good. When -O is repeated the last one wins.
            explicitMode = true;
        } else if (name == "-o" || name == "--output") {
            const auto path = needValue();
            if (!path || path->empty()) {
                return error(name + " needs a file name");
            }
            options.outputFile = *path;
        } else if (name == "-c" || name == "--config") {
            const auto path = needValue();
            if (!path || path->empty()) {
                return error(name + " needs a file name");
            }
            options.configFile = *path;
        } else if (name == "-s" || name == "--rate") {
            const auto text = needValue();
            auto rate = text ? parseNumber(*text) : std::nullopt;
            // Applied before the range check, which therefore sees Hz: "8" becomes 8000 and
            // passes, "999" becomes 999000 and is refused, and a negative rate stays negative and
            // is refused as well.
            if (rate && *rate < 1000.0) {
                *rate *= 1000.0;  // "-s 44.1" or "-s 48" in kHz
            }
            if (!rate || *rate < 8000.0 || *rate > 192000.0) {
                return error("sample rate \"" + text.value_or("") +
                             "\" is not between 8000 and 192000 Hz");
            }
            // Makes the rate a whole number of Hz and removes what the multiplication by 1000 may
            // leave behind the point. The range was checked first and its ends are whole, so
            // rounding cannot leave it.
            options.sampleRateHz = std::round(*rate);
        } else if (name == "-A" || name == "--gain") {
            const auto text = needValue();
            const auto gain = text ? parseInteger(*text) : std::nullopt;
            if (!gain || *gain < 0 || *gain > 800) {
                return error("gain \"" + text.value_or("") +
                             "\" is not a percentage from 0 to 800");
            }
            options.gainPercent = *gain;
        } else if (name == "-p" || name == "--polyphony") {
            const auto text = needValue();
            const auto voices = text ? parseInteger(*text) : std::nullopt;
            if (!voices || *voices < 1 || *voices > 4096) {
                return error("polyphony \"" + text.value_or("") + "\" is not from 1 to 4096");
            }
            options.polyphony = *voices;
        } else if (name == "-j" || name == "--threads") {
            const auto text = needValue();
            const auto threads = text ? parseInteger(*text) : std::nullopt;
            // Zero is refused because Options uses it for "not given"; threadsForOneFile replaces
            // it with a default.
            if (!threads || *threads < 1 || *threads > 64) {
                return error("threads \"" + text.value_or("") + "\" is not from 1 to 64");
            }
            options.threads = *threads;
        } else if (name == "--format") {
            const auto text = needValue();
            if (text == std::optional<std::string>("16")) {
                options.sampleFormat = output::SampleFormat::Pcm16;
            } else if (text == std::optional<std::string>("24")) {
                options.sampleFormat = output::SampleFormat::Pcm24;
            } else if (text == std::optional<std::string>("float")) {
                options.sampleFormat = output::SampleFormat::Float32;
            } else {
                return error("WAV format \"" + text.value_or("") + "\" is not 16, 24 or float");
            }
        } else if (name == "--tempo") {
            const auto text = needValue();
            const auto tempo = text ? parseNumber(*text) : std::nullopt;
            // Fractions such as 97.5 are allowed. The lower bound also keeps the value away from
            // zero, by which openSink and openFileSink would otherwise divide.
            if (!tempo || *tempo < 50.0 || *tempo > 200.0) {
                return error("tempo \"" + text.value_or("") + "\" is not from 50 to 200 percent");
            }
            options.tempoPercent = *tempo;
        } else if (name == "--transpose") {
            const auto text = needValue();
            const auto semitones = text ? parseInteger(*text) : std::nullopt;
            if (!semitones || *semitones < -12 || *semitones > 12) {
                return error("transpose \"" + text.value_or("") +
                             "\" is not from -12 to 12 semitones");
            }
            options.transposeSemitones = *semitones;
        } else if (name == "--interpolation") {
            const auto text = needValue();
            if (text == std::optional<std::string>("auto")) {
                options.interpolation = synth::Interpolation::Auto;
            } else if (text == std::optional<std::string>("sinc")) {
                options.interpolation = synth::Interpolation::Sinc;
            } else if (text == std::optional<std::string>("cubic")) {
                options.interpolation = synth::Interpolation::Cubic;
            } else {
                return error("interpolation \"" + text.value_or("") +
                             "\" is not auto, sinc or cubic");
            }
        } else if (name == "--remote" && noValue()) {
            options.remote = true;
        } else if ((name == "-q" || name == "--quiet") && noValue()) {
            options.quiet = true;
        } else if ((name == "-v" || name == "--verbose") && noValue()) {
            options.verbose = true;
        } else if (name == "--no-reverb" && noValue()) {
            options.reverb = false;
        } else if (name == "--no-chorus" && noValue()) {
            options.chorus = false;
        } else if (name == "--literal-attenuation" && noValue()) {
            options.literalAttenuation = true;
        } else {
            // Prints the argument as typed, not the split name, so that a flag with an unwanted
            // value shows it: "--quiet=1".
            return error("unknown option \"" + argument + "\" (see --help)");
        }
    }

    if (options.midiFiles.empty()) {
        return error("no MIDI file given (see --help)");
    }
    // These checks depend on their order: the mode must be final before --remote is tested.
    // "--remote a.mid b.mid" becomes a conversion here and is then refused below.
    if (options.midiFiles.size() > 1) {
        if (explicitMode && options.mode == Mode::Play) {
            return error("several MIDI files are converted one WAV beside each (-Ow), not played");
        }
        if (options.outputFile) {
            return error(
                "-o names one output; with several MIDI files each is written beside "
                "its source");
        }
        options.mode = Mode::Wav;
    }
    if (options.outputFile) {
        if (explicitMode && options.mode == Mode::Play) {
            return error("-o names a WAV file and needs -Ow, not -Od");
        }
        // Reached without -O or with -Ow, so "-o x.wav" alone is enough to convert a file instead
        // of playing it.
        options.mode = Mode::Wav;
    }
    if (options.remote && options.mode != Mode::Play) {
        return error("--remote controls playing (-Od), not converting");
    }
    return result;
}

// Plain text, not a printf format: it holds a bare percent sign. Defaults and ranges are typed
// out, so a change to Options or to a check in parseCommandLine has to be made here too.
std::string helpText() {
    return "Usage: timidity.exe FILE [-Ow | -Od] [options]\n"
           "       timidity.exe FILE FILE... [-Ow] [options]\n"
           "Renders a Standard MIDI File with the SoundFonts named in timidity.cfg. Several\n"
           "files are converted, each beside its source, as many at a time as -j says.\n"
           "\n"
           "  -Ow              write a WAV file: FILE with its extension replaced by .wav,\n"
           "                   in FILE's folder\n"
           "  -Od              play on the audio device (the default)\n"
           "  -o PATH          write to PATH instead (implies -Ow): a WAV file, or FLAC or\n"
           "                   Ogg Vorbis when PATH ends in .flac or .ogg; \"-o -\" writes a\n"
           "                   WAV stream to standard output and the report to standard error\n"
           "  -c FILE          read FILE instead of timidity.cfg in the current folder\n"
           "  -s RATE          sample rate in Hz, or in kHz below 1000 (default 44100)\n"
           "  --format F       samples: 16 (dithered, the default), 24 or float; FLAC\n"
           "                   takes 16 or 24, Ogg Vorbis encodes the float samples\n"
           "  -A PERCENT       gain in percent, 0 to 800 (default 100)\n"
           "  -p VOICES        polyphony limit (default 256)\n"
           "  -j THREADS       threads sharing one file's voices (default: one per core when\n"
           "                   converting, one when playing; the output is the same whatever\n"
           "                   the number); with several files, the files rendered at a time\n"
           "                   (default one per core), one thread each\n"
           "  --tempo=PERCENT  play or convert at PERCENT of the file's tempo, 50 to 200\n"
           "                   (default 100)\n"
           "  --transpose=N    transpose by N semitones, -12 to 12; rhythm channels keep\n"
           "                   their keys (default 0)\n"
           "  --interpolation=I\n"
           "                   how voices read their samples: auto (the default:\n"
           "                   band-limited where a voice reads faster than the output,\n"
           "                   so nothing folds back; four-point where it reads slower),\n"
           "                   sinc (band-limited at every pitch, for about twice the\n"
           "                   processor time) or cubic (four-point everywhere: bright\n"
           "                   notes played high fold back into an inharmonic buzz)\n"
           "  --remote         while playing, take commands on standard input and report\n"
           "                   the position on standard error (see the README)\n"
           "  --no-reverb      no reverb\n"
           "  --no-chorus      no chorus\n"
           "  --literal-attenuation\n"
           "                   apply the SoundFonts' attenuation in full, not at the 40 %\n"
           "                   their instruments were voiced with\n"
           "  -v, --verbose    also print lyrics and markers with their times as the\n"
           "                   music reaches them (\"0:12.3 lyric: Hello\")\n"
           "  -q, --quiet      print errors only\n"
           "  -h, --help       show this help\n"
           "  --version        show the version\n"
           "  --               end of options: what follows is a file name\n"
           "\n"
           "timidity.cfg: \"dir PATH\" adds a search folder; \"soundfont NAME\" loads a SoundFont\n"
           "by absolute path or from the search folders; later soundfont lines take priority.\n";
}

}  // namespace engine::cli
