/*
 * Checks how the engine's command line becomes settings, and two small helpers that name the WAV
 * file and print durations. Nothing is rendered or played: parseCommandLine takes a list of
 * strings and returns an action, options and an error text, which the tests compare with what they
 * expect. Options mean something only under Action::Run, so the table tests assert the action
 * before they look further. The tests share no state and can run in any order.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/console.h"

namespace {

using engine::cli::Mode;
using engine::cli::parseCommandLine;
using Action = engine::cli::ParsedCommandLine::Action;
using engine::output::SampleFormat;
using Args = std::vector<std::string>;

TEST(CommandLine, OptionsInAnyOrder) {
    struct Case {
        Args args;
        Mode mode;
        std::string output;  // empty: none
        double rateHz;
    };
    // Without -O the mode follows from the rest: a lone file plays, while -o with a name is enough
    // to choose Wav. Values may be attached, separate or after an equals sign. Small rates are
    // read as kHz: 48 gives 48000 and 22.05 gives 22050, while 48000 is already in Hz.
    const Case cases[] = {
        {{"song.mid", "-Ow"}, Mode::Wav, "", 44100},
        {{"-Ow", "song.mid"}, Mode::Wav, "", 44100},
        {{"-O", "w", "song.mid"}, Mode::Wav, "", 44100},
        {{"song.mid"}, Mode::Play, "", 44100},
        {{"song.mid", "-Od"}, Mode::Play, "", 44100},
        {{"-o", "out.wav", "song.mid"}, Mode::Wav, "out.wav", 44100},
        {{"song.mid", "-oout.wav", "-Ow"}, Mode::Wav, "out.wav", 44100},
        {{"--output=my out.wav", "song.mid"}, Mode::Wav, "my out.wav", 44100},
        {{"song.mid", "-s", "48000", "-Ow"}, Mode::Wav, "", 48000},
        {{"-s48", "song.mid"}, Mode::Play, "", 48000},
        {{"--rate=22.05", "song.mid"}, Mode::Play, "", 22050},
    };
    for (const auto& c : cases) {
        // All rows share the checks below, so the trace is what tells which arguments failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = parseCommandLine(c.args);
        // A failed ASSERT returns from the whole test, so the rows after it are not tried.
        ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
        EXPECT_EQ(parsed.options.midiFiles, std::vector<std::filesystem::path>{"song.mid"});
        EXPECT_EQ(parsed.options.mode, c.mode);
        // value_or makes an absent output and an empty one look alike, which is why an empty
        // string in the table can stand for none.
        EXPECT_EQ(parsed.options.outputFile.value_or("").string(), c.output);
        EXPECT_EQ(parsed.options.sampleRateHz, c.rateHz);
    }
}

// Several files are a batch conversion, in the order given, whatever the options between them.
TEST(CommandLine, SeveralFilesAreConverted) {
    // The 3 belongs to -j and must not be collected as a file. After the double dash nothing is an
    // option, so -c.mid is a file name and not -c with the value .mid.
    const auto parsed = parseCommandLine({"a.mid", "-j", "3", "b.mid", "--", "-c.mid"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.options.midiFiles,
              (std::vector<std::filesystem::path>{"a.mid", "b.mid", "-c.mid"}));
    // No -Ow was given: more than one file selects Wav by itself.
    EXPECT_EQ(parsed.options.mode, Mode::Wav);
    EXPECT_EQ(parsed.options.threads, 3);
}

TEST(CommandLine, OtherSettings) {
    const auto parsed = parseCommandLine({"-q", "--format=24", "-A", "50", "-c", "my.cfg",
                                          "--no-reverb", "-p64", "-Ow", "--", "-dash.mid"});
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    const auto& options = parsed.options;
    EXPECT_EQ(options.midiFiles, std::vector<std::filesystem::path>{"-dash.mid"});
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.sampleFormat, SampleFormat::Pcm24);
    EXPECT_EQ(options.gainPercent, 50);
    EXPECT_EQ(options.configFile, "my.cfg");
    EXPECT_FALSE(options.reverb);
    EXPECT_TRUE(options.chorus);
    EXPECT_EQ(options.polyphony, 64);
    EXPECT_FALSE(options.literalAttenuation);
    EXPECT_FALSE(options.verbose);
    EXPECT_TRUE(parseCommandLine({"a.mid", "--literal-attenuation"}).options.literalAttenuation);
    // 0 means that no -j was given. As -j0 is an error, a user cannot ask for that value.
    EXPECT_EQ(options.threads, 0);
    EXPECT_EQ(parseCommandLine({"a.mid", "-j", "2"}).options.threads, 2);
    EXPECT_EQ(parseCommandLine({"a.mid", "-j0"}).action, Action::Error);
    EXPECT_TRUE(parseCommandLine({"a.mid", "-v"}).options.verbose);
    EXPECT_TRUE(parseCommandLine({"--verbose", "a.mid"}).options.verbose);
    EXPECT_EQ(parseCommandLine({"a.mid", "--format", "float"}).options.sampleFormat,
              SampleFormat::Float32);
    // The -12 follows as its own argument, so a value that starts with a dash must be taken as the
    // option's value, not as another option.
    const auto changed = parseCommandLine({"a.mid", "--tempo=62.5", "--transpose", "-12"}).options;
    EXPECT_EQ(changed.tempoPercent, 62.5);
    EXPECT_EQ(changed.transposeSemitones, -12);
    EXPECT_TRUE(parseCommandLine({"a.mid", "-Od", "--remote"}).options.remote);
    EXPECT_EQ(parseCommandLine({"a.mid", "--interpolation=cubic"}).options.interpolation,
              engine::synth::Interpolation::Cubic);
    EXPECT_EQ(parseCommandLine({"a.mid", "--interpolation", "sinc"}).options.interpolation,
              engine::synth::Interpolation::Sinc);
    EXPECT_EQ(parseCommandLine({"a.mid", "--interpolation=auto"}).options.interpolation,
              engine::synth::Interpolation::Auto);
    // Defaults.
    const auto plain = parseCommandLine({"a.mid"}).options;
    EXPECT_EQ(plain.tempoPercent, 100.0);
    EXPECT_EQ(plain.transposeSemitones, 0);
    EXPECT_FALSE(plain.remote);
    EXPECT_EQ(plain.configFile, "timidity.cfg");
    EXPECT_EQ(plain.sampleFormat, SampleFormat::Pcm16);
    EXPECT_EQ(plain.gainPercent, 100);
    EXPECT_FALSE(plain.quiet);
    EXPECT_EQ(plain.interpolation, engine::synth::Interpolation::Auto);
}

TEST(CommandLine, HelpAndVersionWinOverEverything) {
    // Help needs no MIDI file; without this exception the lone option would end in the "no MIDI
    // file given" error.
    EXPECT_EQ(parseCommandLine({"--help"}).action, Action::Help);
    EXPECT_EQ(parseCommandLine({"song.mid", "-h"}).action, Action::Help);
    EXPECT_EQ(parseCommandLine({"--version"}).action, Action::Version);
    EXPECT_NE(engine::cli::helpText().find("-Ow"), std::string::npos);
}

TEST(CommandLine, MistakesGetOneClearLine) {
    struct Case {
        Args args;
        const char* message;
    };
    // Each message is only a fragment that must occur in the error, mostly the part quoting the
    // culprit, so the wording around it may change. Short flags do not bundle: -qq is unknown, not
    // -q twice. 1e400 is a well-formed number too large for a double.
    const Case cases[] = {
        {{}, "no MIDI file given"},
        {{"-Ow"}, "no MIDI file given"},
        {{"song.mid", "-x"}, "unknown option \"-x\""},
        {{"song.mid", "--wav"}, "unknown option \"--wav\""},
        {{"song.mid", "-qq"}, "unknown option \"-qq\""},
        {{"song.mid", "-vv"}, "unknown option \"-vv\""},
        {{"a.mid", "b.mid", "-Od"}, "not played"},
        {{"a.mid", "-o", "x.wav", "b.mid"}, "-o names one output"},
        {{"-Ox", "a.mid"}, "unknown output mode \"x\""},
        {{"a.mid", "-O"}, "unknown output mode"},
        {{"a.mid", "-s", "5"}, "sample rate \"5\""},
        {{"a.mid", "-s", "fast"}, "sample rate \"fast\""},
        {{"a.mid", "-s", "1e400"}, "sample rate"},
        {{"a.mid", "-A", "-5"}, "gain \"-5\""},
        {{"a.mid", "--interpolation=linear"},
         "interpolation \"linear\" is not auto, sinc or cubic"},
        {{"a.mid", "-p", "0"}, "polyphony"},
        {{"a.mid", "--format", "8"}, "WAV format \"8\""},
        {{"a.mid", "--tempo=49.9"}, "tempo \"49.9\""},
        {{"a.mid", "--tempo=fast"}, "tempo \"fast\""},
        {{"a.mid", "--transpose=13"}, "transpose \"13\""},
        {{"a.mid", "--transpose=1.5"}, "transpose \"1.5\""},
        {{"a.mid", "--remote=1"}, "unknown option"},
        {{"a.mid", "-Ow", "--remote"}, "--remote controls playing"},
        {{"a.mid", "b.mid", "--remote"}, "--remote controls playing"},
        {{"a.mid", "-o"}, "-o needs a file name"},
        {{"a.mid", "-Od", "-o", "x.wav"}, "needs -Ow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.action, Action::Error);
        EXPECT_NE(parsed.error.find(c.message), std::string::npos) << parsed.error;
        // The error is reported as a single line, so it may not contain a line break.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, WavGoesBesideTheMidiFile) {
    using engine::cli::defaultWavPath;
    // Only the last extension is replaced: my song.v2.mid keeps its .v2, and the dot in the folder
    // a.b is left alone. A name without an extension gains .wav.
    EXPECT_EQ(defaultWavPath("/music/song.mid"), "/music/song.wav");
    EXPECT_EQ(defaultWavPath("a.b/song.MID"), "a.b/song.wav");
    EXPECT_EQ(defaultWavPath("song"), "song.wav");
    EXPECT_EQ(defaultWavPath("my song.v2.mid"), "my song.v2.wav");
}

TEST(CommandLine, DurationsForTheReport) {
    using engine::cli::formatDuration;
    EXPECT_EQ(formatDuration(0.0), "0:00.0");
    // Rounding to tenths has to come before the split into minutes: 59.96 becomes 60.0 and carries
    // over to 1:00.0, where splitting first would print 0:60.0.
    EXPECT_EQ(formatDuration(59.96), "1:00.0");
    EXPECT_EQ(formatDuration(125.34), "2:05.3");
    // Minutes are not carried into hours: 10800 seconds print as 180 minutes.
    EXPECT_EQ(formatDuration(3 * 3600.0), "180:00.0");
}

}  // namespace
