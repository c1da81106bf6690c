// Conversions by the built timidity.exe with generated MIDI files and a generated one-sine
// SoundFont: batches of files (standard error on a pipe or on a pseudo-terminal, to see the
// progress display) and the output formats, read back through libsndfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "midi_writer.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TrackBuilder;

// Runs the engine in `folder` to its end: standard output on a pipe (or redirected to
// `outFile`), standard error on a pipe or on a pseudo-terminal.
testsupport::ChildOutcome runEngine(const std::vector<std::string>& arguments,
                                    const fs::path& folder, bool errOnTerminal,
                                    const fs::path& outFile = {}) {
    return testsupport::ChildProcess::run(
        testsupport::engineCommand(arguments),
        {.folder = folder,
         .errors = errOnTerminal ? testsupport::Stream::Terminal : testsupport::Stream::Pipe,
         .outputFile = outFile});
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Conversion : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("orvalin-conversion-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "sub");
        testsupport::sineFont().write(m_dir / "sine.sf2");
        testsupport::writeText(m_dir / "timidity.cfg", "soundfont sine.sf2\n");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A4 from 0 to `seconds` at 120 beats per minute, 96 ticks a beat.
    void writeSong(const fs::path& name, int seconds) const {
        TrackBuilder track;
        track.noteOn(0, 0, 69, 100)
            .noteOn(48, 0, 76, 80)
            .noteOff(static_cast<std::uint32_t>(192 * seconds - 48), 0, 69)
            .noteOff(0, 0, 76)
            .end();
        testsupport::writeFile(m_dir / name, testsupport::smfFile(0, 96, {track}));
    }

    fs::path m_dir;
};

TEST_F(Conversion, ConvertsEveryGoodFileBesideItsSourceAndNamesTheBadOnes) {
    const std::vector<std::pair<fs::path, int>> songs = {
        {"one.mid", 1}, {"sub/two.mid", 2}, {"three.mid", 3}, {"four.mid", 1}};
    for (const auto& [name, seconds] : songs) {
        writeSong(name, seconds);
    }
    testsupport::writeText(m_dir / "bad.mid", "not a MIDI file at all");
    // "./one.mid" is one.mid again: it is converted once.
    const auto outcome = runEngine({"one.mid", "bad.mid", "sub/two.mid", "missing.mid", "three.mid",
                                    "-Ow", "-j", "2", "four.mid", "./one.mid"},
                                   m_dir, false);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;

    std::size_t wrote = 0;
    std::size_t errors = 0;
    for (const auto& line : outcome.outputLines()) {
        wrote += line.rfind("Wrote ", 0) == 0;
        errors += line.rfind("error: ", 0) == 0;
    }
    EXPECT_EQ(wrote, songs.size()) << outcome.output;
    EXPECT_EQ(errors, 3u) << outcome.output;
    EXPECT_NE(outcome.output.find("error: bad.mid: "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("error: missing.mid: "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("error: ./one.mid: the same file as one.mid, converted once"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.outputLines().back().rfind("Converted 4 of 7 MIDI files (", 0), 0u)
        << outcome.output;
    EXPECT_NE(outcome.outputLines().back().find("; 3 failed"), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(m_dir / "bad.wav"));

    for (const auto& [name, seconds] : songs) {
        SCOPED_TRACE(name.string());
        fs::path wavName = name;
        wavName.replace_extension(".wav");
        const auto wav = testsupport::readWav(m_dir / wavName);
        // The music's length and the tail after it: the room reverb falling 90 dB takes
        // about one and a half of its decay times.
        EXPECT_GE(wav.seconds(), seconds);
        EXPECT_LE(wav.seconds(), seconds + 2.5);
        EXPECT_GT(testsupport::peak(wav.left), 0.05f);
        EXPECT_FALSE(fs::exists(m_dir / (wavName.string() + ".part")));
    }

    // Renders side by side share the SoundFont: each file still sounds exactly as alone.
    const auto alone = runEngine({"three.mid", "-o", "alone.wav"}, m_dir, false);
    ASSERT_EQ(alone.exitCode, 0) << alone.output;
    const auto batch = testsupport::readWav(m_dir / "three.wav");
    const auto single = testsupport::readWav(m_dir / "alone.wav");
    EXPECT_TRUE(batch.left == single.left && batch.right == single.right);
}

// No output of a batch may be one of its inputs, whatever the path says: another MIDI file of
// the batch, its SoundFont, or (through a linked folder) a file already being converted.
TEST_F(Conversion, ABatchNeverWritesOverItsOwnInputs) {
    writeSong("a.mid", 1);
    writeSong("a.wav", 1);  // a MIDI file under a WAV file's name
    fs::create_directory(m_dir / "d1");
    writeSong("d1/song.mid", 1);
    writeSong("one.mid", 1);
    writeSong("one.kar", 1);
    fs::create_directory_symlink("d1", m_dir / "d2");
    writeSong("bank.mid", 1);
    fs::copy_file(m_dir / "sine.sf2", m_dir / "bank.wav");
    struct Case {
        std::vector<std::string> args;
        std::string config;
        std::vector<std::string> errors;
        std::vector<fs::path> converted;
    };
    const Case cases[] = {
        {{"a.mid", "a.wav"},
         "soundfont sine.sf2\n",
         {"error: a.mid: its WAV file a.wav would overwrite the MIDI file a.wav",
          "error: the WAV file a.wav would overwrite the MIDI file"},
         {}},
        {{"d1/song.mid", "d2/song.mid"},
         "soundfont sine.sf2\n",
         {"error: d2/song.mid: the same file as d1/song.mid, converted once"},
         {"d1/song.wav"}},
        {{"one.mid", "one.kar"},
         "soundfont sine.sf2\n",
         {"error: one.kar: its WAV file one.wav is already the output of one.mid"},
         {"one.wav"}},
        {{"bank.mid", "one.mid"},
         "soundfont bank.wav\n",
         {"error: the WAV file bank.wav would overwrite the SoundFont bank.wav"},
         {"one.wav"}},
    };
    const std::string aWav = contents(m_dir / "a.wav");
    const std::string bank = contents(m_dir / "bank.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        testsupport::writeText(m_dir / "timidity.cfg", c.config);
        auto args = c.args;
        args.push_back("-Ow");
        const auto outcome = runEngine(args, m_dir, false);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        std::vector<std::string> errors;
        for (const auto& line : outcome.outputLines()) {
            if (line.rfind("error: ", 0) == 0) {
                errors.push_back(line);
            }
        }
        std::sort(errors.begin(), errors.end());
        auto expected = c.errors;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(errors, expected) << outcome.output;
        for (const fs::path& wav : c.converted) {
            EXPECT_GT(testsupport::readWav(m_dir / wav).seconds(), 1.0);
        }
        EXPECT_TRUE(contents(m_dir / "a.wav") == aWav) << "a.wav was written over";
        EXPECT_TRUE(contents(m_dir / "bank.wav") == bank) << "the bank was written over";
        EXPECT_FALSE(fs::exists(m_dir / "a.wav.part"));
        EXPECT_FALSE(fs::exists(m_dir / "d1/song.wav.part"));
    }
}

// The largest file starts first, wherever it stands among the arguments, so that a long file
// never renders alone at the end while the other cores wait.
TEST_F(Conversion, LargestFileFirst) {
    writeSong("small.mid", 1);
    TrackBuilder track;
    for (int i = 0; i < 64; ++i) {
        track.noteOn(24, 0, 60 + i % 12, 90).noteOff(24, 0, 60 + i % 12);
    }
    track.end();
    testsupport::writeFile(m_dir / "large.mid", testsupport::smfFile(0, 96, {track}));
    const auto outcome = runEngine({"small.mid", "large.mid", "-j", "1"}, m_dir, false);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::size_t large = outcome.output.find("Wrote large.wav");
    const std::size_t small = outcome.output.find("Wrote small.wav");
    ASSERT_NE(large, std::string::npos) << outcome.output;
    ASSERT_NE(small, std::string::npos) << outcome.output;
    EXPECT_LT(large, small) << outcome.output;
}

// The progress display is for people at a terminal; the player reads the engine through pipes,
// and one file on its own keeps its plain report.
TEST_F(Conversion, ProgressOnlyOnATerminalAndOnlyForSeveralFiles) {
    writeSong("a.mid", 1);
    writeSong("b.mid", 2);
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        bool progress;
    };
    const Case cases[] = {
        {{"a.mid", "b.mid"}, true, true},
        {{"a.mid", "b.mid"}, false, false},
        {{"a.mid", "b.mid", "-q"}, true, false},
        {{"a.mid", "-Ow"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + (c.terminal ? " on a terminal" : ""));
        const auto outcome = runEngine(c.args, m_dir, c.terminal);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        if (c.progress) {
            // Redrawn in place: a carriage return before each state, the last one complete.
            EXPECT_NE(outcome.errors.find("\r2/2 files, "), std::string::npos) << outcome.errors;
            EXPECT_NE(outcome.errors.find("x real time"), std::string::npos) << outcome.errors;
            EXPECT_EQ(outcome.errors.find('\n'), std::string::npos) << outcome.errors;
        } else {
            EXPECT_EQ(outcome.errors, "");
        }
        // Standard output is the same plain lines either way.
        EXPECT_EQ(outcome.output.find('\r'), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find('\033'), std::string::npos) << outcome.output;
    }
}

// Each format holds the whole render: the same frames as the WAV file, lossless formats the same
// samples. "-o -" is read back from what arrived through the pipe.
TEST_F(Conversion, OutputFormatsByExtensionAndAStreamOnStandardOutput) {
    writeSong("song.mid", 2);
    const auto reference = runEngine({"song.mid", "-o", "reference.wav"}, m_dir, false);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const auto wav = testsupport::readWav(m_dir / "reference.wav");
    ASSERT_GE(wav.seconds(), 2.0);
    ASSERT_LE(wav.seconds(), 4.5);

    struct Case {
        std::string target;  // "-": standard output
        std::vector<std::string> extra;
        int format;
        bool sameSamples;
        bool redirected = false;  // standard output a file, not a pipe
    };
    const Case cases[] = {
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"out.FLAC", {"--format", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"-", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"-", {"--format", "float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"-", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + ::testing::PrintToString(c.extra) +
                     (c.redirected ? " redirected" : ""));
        std::vector<std::string> args = {"song.mid", "-o", c.target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const fs::path redirect = c.redirected ? m_dir / "redirected.wav" : fs::path();
        const auto outcome = runEngine(args, m_dir, false, redirect);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output << outcome.errors;
        fs::path written = m_dir / c.target;
        if (c.redirected) {
            // A file can seek: the header is completed and gives the true length.
            written = redirect;
            const std::string bytes = contents(written);
            ASSERT_GE(bytes.size(), 44u);
            const auto riffSize = static_cast<std::uint32_t>(
                static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                static_cast<unsigned char>(bytes[6]) << 16 |
                static_cast<unsigned char>(bytes[7]) << 24);
            EXPECT_EQ(riffSize, bytes.size() - 8);
        } else if (c.target == "-") {
            // The stream alone on standard output; the report beside it on standard error.
            ASSERT_EQ(outcome.output.rfind("RIFF", 0), 0u);
            EXPECT_NE(outcome.errors.find("Wrote the WAV stream"), std::string::npos)
                << outcome.errors;
            written = m_dir / "stream.wav";
            testsupport::writeText(written, outcome.output);
        } else {
            EXPECT_NE(outcome.output.find("Wrote " + c.target), std::string::npos)
                << outcome.output;
            EXPECT_FALSE(fs::exists(m_dir / (c.target + ".part")));
        }
        const auto read = testsupport::readWav(written);
        EXPECT_EQ(read.format, c.format);
        EXPECT_EQ(read.sampleRateHz, 44100);
        EXPECT_EQ(read.frames(), wav.frames());
        if (read.frames() != wav.frames()) {
            continue;
        }
        if (c.sameSamples) {
            EXPECT_TRUE(read.left == wav.left && read.right == wav.right);
        } else {
            // Another sample format or a lossy codec: the same sound, within a tenth in level.
            EXPECT_NEAR(testsupport::rms(read.left), testsupport::rms(wav.left),
                        0.1 * testsupport::rms(wav.left));
        }
    }
}

// A sample format the container cannot hold ends in one line before anything is written.
TEST_F(Conversion, FloatSamplesAreNotForFlac) {
    writeSong("song.mid", 1);
    const auto outcome =
        runEngine({"song.mid", "-o", "out.flac", "--format", "float"}, m_dir, false);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.output.find("error: FLAC holds 16- or 24-bit samples, not float"),
              std::string::npos)
        << outcome.output;
    EXPECT_FALSE(fs::exists(m_dir / "out.flac"));
    EXPECT_FALSE(fs::exists(m_dir / "out.flac.part"));
}

}  // namespace

// Tempo and transposition measured in the output: when the held note ends, and its pitch. A
// batch conversion takes them as a single one does.
TEST_F(Conversion, TempoAndTransposeChangeDurationAndPitch) {
    // A4 held for two seconds at 120 beats per minute.
    for (const char* name : {"a4.mid", "other.mid"}) {
        TrackBuilder track;
        track.noteOn(0, 0, 69, 100).noteOff(384, 0, 69).end();
        testsupport::writeFile(m_dir / name, testsupport::smfFile(0, 96, {track}));
    }
    struct Case {
        std::vector<std::string> options;
        bool batch;
        double noteSeconds;
        double frequencyHz;
    };
    const Case cases[] = {
        {{}, false, 2.0, 441.0},
        {{"--tempo=50", "--transpose=12"}, false, 4.0, 882.0},
        {{"--tempo", "200", "--transpose", "-12"}, false, 1.0, 220.5},
        {{"--tempo=80", "--transpose=7"}, true, 2.5, 441.0 * std::pow(2.0, 7.0 / 12.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + (c.batch ? " batch" : ""));
        std::vector<std::string> args = {"a4.mid", "--no-reverb", "--no-chorus"};
        if (c.batch) {
            args.push_back("other.mid");
        } else {
            args.insert(args.end(), {"-o", "a4.wav"});
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto outcome = runEngine(args, m_dir, false);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output << outcome.errors;
        const auto wav = testsupport::readWav(m_dir / "a4.wav");
        const float loud = testsupport::peak(wav.left) / 2.0f;
        std::size_t last = wav.frames();
        while (last > 0 && std::fabs(wav.left[last - 1]) < loud) {
            --last;
        }
        EXPECT_NEAR(static_cast<double>(last) / wav.sampleRateHz, c.noteSeconds, 0.02);
        const std::span<const float> middle(wav.left.data() + last / 4, last / 2);
        EXPECT_NEAR(testsupport::frequencyHz(middle, wav.sampleRateHz), c.frequencyHz,
                    c.frequencyHz * 0.002);
    }
}
