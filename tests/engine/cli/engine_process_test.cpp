// End-to-end runs of the built timidity.exe in a temporary folder, with a generated MIDI file and
// a generated one-sine SoundFont named in a timidity.cfg written the way the player writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "midi_writer.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TrackBuilder;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EngineProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("orvalin-engine-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "banks");
        m_soundFont = m_dir / "banks" / "sine bank.sf2";
        testsupport::sineFont().write(m_soundFont);
        writeConfig({m_soundFont.string()});
        // A4 (the sine's root key) from 0.5 s to 1.5 s at 120 beats per minute.
        TrackBuilder track;
        track.noteOn(96, 0, 69, 127).noteOff(192, 0, 69).end();
        testsupport::writeFile(m_dir / "my song.mid", testsupport::smfFile(0, 96, {track}));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The player's shape of timidity.cfg.
    void writeConfig(const std::vector<std::string>& soundFonts) {
        std::string text = "dir .\r\ndir .\r\n\r\n";
        for (const auto& name : soundFonts) {
            text += "soundfont " + name + "\r\n";
        }
        text += "\r\n";
        testsupport::writeText(m_dir / "timidity.cfg", text);
    }

    testsupport::ChildOutcome run(const std::vector<std::string>& arguments) {
        return testsupport::ChildProcess::run(testsupport::engineCommand(arguments),
                                              {.folder = m_dir});
    }

    fs::path m_dir;
    fs::path m_soundFont;
};

TEST_F(EngineProcess, WritesTheWavBesideTheMidiFile) {
    const auto outcome = run({"my song.mid", "-Ow", "--no-reverb", "--no-chorus"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const auto lines = outcome.outputLines();
    ASSERT_GE(lines.size(), 4u) << outcome.output;
    EXPECT_EQ(lines[0], "MIDI file: my song.mid (0:01.5, format 0, 1 track)");
    EXPECT_EQ(lines[1], "SoundFont: " + m_soundFont.string() + " (\"Test bank\")");
    EXPECT_EQ(lines[2], "Output: my song.wav (44100 Hz, 16-bit PCM, stereo)");

    const auto wav = testsupport::readWav(m_dir / "my song.wav");
    EXPECT_EQ(wav.sampleRateHz, 44100);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Ends with the music: a short release after 1.5 s, no long silence.
    EXPECT_GE(wav.seconds(), 1.5);
    EXPECT_LE(wav.seconds(), 2.5);
    // Silence before the note-on at 0.5 s, sound right after it: within the SoundFont's
    // default envelope delay (1 ms) and one control period (64 samples) of the synthesizer.
    const auto onset = testsupport::firstAbove(wav.left, 0.002f);
    ASSERT_TRUE(onset.has_value());
    EXPECT_GE(*onset, 22050u);
    EXPECT_LE(*onset, 22050u + 44 + 64);
    // The sine's root key plays at the sine's own pitch: 441 Hz within a cent.
    const std::span<const float> middle(wav.left.data() + 33075, 22050);
    EXPECT_NEAR(testsupport::frequencyHz(middle, 44100.0), 441.0, 441.0 * 0.000578);
    EXPECT_FALSE(fs::exists(m_dir / "my song.wav.part"));
}

// A4 from 0 to 0.5 s in the second track, again from 0.5 s to 1 s in the first: the second
// track's note-off at 0.5 s must not end the first track's note as it starts.
TEST_F(EngineProcess, NoteRepeatedAcrossTracksSoundsOn) {
    TrackBuilder first;
    first.noteOn(96, 0, 69, 100).noteOff(96, 0, 69).end();
    TrackBuilder second;
    second.noteOn(0, 0, 69, 100).noteOff(96, 0, 69).end();
    testsupport::writeFile(m_dir / "repeat.mid", testsupport::smfFile(1, 96, {first, second}));
    const auto outcome = run({"repeat.mid", "-Ow", "--no-reverb", "--no-chorus"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const auto wav = testsupport::readWav(m_dir / "repeat.wav");
    ASSERT_GE(wav.left.size(), 44100u);
    const double before = testsupport::rms(std::span<const float>(wav.left.data() + 4410, 13230));
    const double after = testsupport::rms(std::span<const float>(wav.left.data() + 26460, 13230));
    EXPECT_GT(before, 0.01);
    EXPECT_NEAR(after, before, before * 0.1);
}

// The report names the title and copyright; -v adds lyrics and markers with their times
// once the render has begun, and only with -v.
TEST_F(EngineProcess, TitleCopyrightAndWithVerboseLyrics) {
    auto text = [](const std::string& value) {
        return testsupport::Bytes(value.begin(), value.end());
    };
    TrackBuilder first;
    first.meta(0, 0x03, text("Song"))
        .meta(0, 0x02, text("\xA9 2001 Someone"))  // Latin-1
        .meta(96, 0x06, text("Verse"))
        .end(96);
    TrackBuilder second;
    second.meta(48, 0x05, text("Hel")).meta(48, 0x05, text("lo\r\n")).noteOn(0, 0, 69, 100);
    second.noteOff(96, 0, 69).end();
    testsupport::writeFile(m_dir / "lyrics.mid", testsupport::smfFile(1, 96, {first, second}));

    const std::vector<std::string> report = {
        "MIDI file: lyrics.mid (0:01.0, format 1, 2 tracks, \"Song\")",
        "Copyright: \xC2\xA9 2001 Someone",
        "SoundFont: " + m_soundFont.string() + " (\"Test bank\")",
        "Output: lyrics.wav (44100 Hz, 16-bit PCM, stereo)"};
    const std::vector<std::string> lyrics = {"0:00.3 lyric: Hel", "0:00.5 marker: Verse",
                                             "0:00.5 lyric: lo"};
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        const auto outcome =
            verbose ? run({"lyrics.mid", "-Ow", "-v"}) : run({"lyrics.mid", "-Ow"});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        auto expected = report;
        if (verbose) {
            expected.insert(expected.end(), lyrics.begin(), lyrics.end());
        }
        auto lines = outcome.outputLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("Wrote lyrics.wav (", 0), 0u) << outcome.output;
        lines.pop_back();
        EXPECT_EQ(lines, expected) << outcome.output;
    }
}

TEST_F(EngineProcess, OptionsInAnyOrderOtherOutputAndRate) {
    fs::create_directories(m_dir / "out dir");
    const auto outcome = run(
        {"-s", "48000", "--format=24", "-o", "out dir/x.wav", "-q", "--no-chorus", "my song.mid"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, "");  // quiet
    const auto wav = testsupport::readWav(m_dir / "out dir" / "x.wav");
    EXPECT_EQ(wav.sampleRateHz, 48000);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const std::span<const float> middle(wav.left.data() + 36000, 24000);
    EXPECT_NEAR(testsupport::frequencyHz(middle, 48000.0), 441.0, 441.0 * 0.000578);
    EXPECT_FALSE(fs::exists(m_dir / "my song.wav"));
}

TEST_F(EngineProcess, FailuresEndInOneClearLine) {
    testsupport::writeText(m_dir / "text.mid", "not music");
    testsupport::writeFile(m_dir / "song.wav", testsupport::smfFile(0, 96, {TrackBuilder().end()}));
    // The bank under another name: the same file all the same.
    fs::create_hard_link(m_soundFont, m_dir / "bank link.wav");
    const std::string bank = contents(m_soundFont);
    const std::string config = contents(m_dir / "timidity.cfg");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string line;
    };
    const Case cases[] = {
        {{"missing.mid", "-Ow"},
         1,
         "error: missing.mid: cannot open: No such file or directory (at byte 0)"},
        {{"text.mid", "-Ow"},
         1,
         "error: text.mid: not a Standard MIDI File (no MThd header) (at byte 0)"},
        {{"my song.mid", "-Ow", "--bogus"}, 2, "error: unknown option \"--bogus\" (see --help)"},
        {{"-Ow"}, 2, "error: no MIDI file given (see --help)"},
        {{"my song.mid", "-o", "/nonexistent-orvalin/x.wav"},
         1,
         "error: cannot create /nonexistent-orvalin/x.wav.part: No such file or directory"},
        {{"song.wav", "-Ow"}, 1, "error: the WAV file song.wav would overwrite the MIDI file"},
        {{"my song.mid", "-o", "banks/sine bank.sf2"},
         1,
         "error: the WAV file banks/sine bank.sf2 would overwrite the SoundFont " +
             m_soundFont.string()},
        {{"my song.mid", "-o", "bank link.wav"},
         1,
         "error: the WAV file bank link.wav would overwrite the SoundFont " + m_soundFont.string()},
        {{"my song.mid", "-o", "./timidity.cfg"},
         1,
         "error: the WAV file ./timidity.cfg would overwrite the configuration file timidity.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        std::vector<std::string> errors;
        for (const auto& line : outcome.outputLines()) {
            if (line.rfind("error: ", 0) == 0) {
                errors.push_back(line);
            }
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.line}) << outcome.output;
    }
    EXPECT_TRUE(contents(m_soundFont) == bank) << "the bank was written over";
    EXPECT_EQ(contents(m_dir / "timidity.cfg"), config);
}

// SDL's disk driver stands in for a sound card: it writes what the device would play to a file
// of raw 32-bit float stereo frames, in real time.
TEST_F(EngineProcess, PlaysOnTheAudioDevice) {
    const auto raw = m_dir / "device.raw";
    testsupport::ChildProcess engine(
        testsupport::engineCommand({"my song.mid", "-Od", "--no-reverb", "--no-chorus"}),
        {.folder = m_dir,
         .environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw.string()}}});
    const auto outcome = engine.finish();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("\nOutput: audio device (disk, 44100 Hz, stereo)\n"),
              std::string::npos)
        << outcome.output;
    std::vector<float> left;
    {
        const std::string bytes = contents(raw);
        std::vector<float> frames(bytes.size() / sizeof(float));
        std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
        for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
            left.push_back(frames[i]);
        }
    }
    // The note reached the device whole, at its pitch: one second of A4. (The driver writes
    // silence while the device is paused, so the file's start is not the song's start.)
    const auto onset = testsupport::firstAbove(left, 0.002f);
    ASSERT_TRUE(onset.has_value());
    std::size_t end = left.size();
    while (end > 0 && std::fabs(left[end - 1]) <= 0.002f) {
        --end;
    }
    EXPECT_NEAR(static_cast<double>(end - *onset), 44100.0, 441.0);
    const std::span<const float> middle(left.data() + *onset + 11025, 22050);
    EXPECT_NEAR(testsupport::frequencyHz(middle, 44100.0), 441.0, 441.0 * 0.000578);
}

TEST_F(EngineProcess, InterruptedPlaybackStopsAtOnce) {
    TrackBuilder track;
    track.noteOn(0, 0, 69, 100).noteOff(96 * 600, 0, 69).end();  // five minutes
    testsupport::writeFile(m_dir / "long.mid", testsupport::smfFile(0, 96, {track}));
    testsupport::ChildProcess engine(
        testsupport::engineCommand({"long.mid", "-Od"}),
        {.folder = m_dir,
         .environment = {{"SDL_AUDIODRIVER", "disk"},
                         {"SDL_DISKAUDIOFILE", (m_dir / "raw").string()}}});
    ASSERT_TRUE(engine.waitForOutput("Output: audio device"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    engine.signal(SIGINT);
    const auto outcome = engine.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(outcome.exitCode, 128 + SIGINT) << outcome.output;
}

TEST_F(EngineProcess, NoAudioDeviceFailsAtOnce) {
    const std::vector<std::pair<std::string, std::string>> noDriver = {
        {"SDL_AUDIODRIVER", "no-such-driver"}};
    const std::vector<std::pair<std::string, std::string>> noServer = {
        {"SDL_AUDIODRIVER", "pulseaudio"},
        {"PULSE_SERVER", "unix:" + (m_dir / "no-server").string()}};
    for (const auto& environment : {noDriver, noServer}) {
        SCOPED_TRACE(environment.back().second);
        const auto start = std::chrono::steady_clock::now();
        testsupport::ChildProcess engine(testsupport::engineCommand({"my song.mid", "-Od"}),
                                         {.folder = m_dir, .environment = environment});
        const auto outcome = engine.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.output.find("\nerror: No audio output device: "), std::string::npos)
            << outcome.output;
    }
}

TEST_F(EngineProcess, MissingSoundFontsAreNamedAndTheRestPlay) {
    writeConfig({m_soundFont.string(), "gone one.sf2"});
    const auto outcome = run({"my song.mid", "-Ow"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("\nSoundFont not found: gone one.sf2\n"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("\nSoundFont: " + m_soundFont.string()), std::string::npos);
}

TEST_F(EngineProcess, BrokenSoundFontFallsBackToTheSystemBank) {
    if (!fs::exists("/usr/share/sounds/sf2/sf_GMbank.sf2")) {
        GTEST_SKIP() << "Debian's csound-soundfont is not installed";
    }
    testsupport::writeText(m_dir / "broken.sf2", "RIFF nonsense");
    writeConfig({"broken.sf2"});
    const auto outcome = run({"my song.mid", "-Ow"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("\ncannot load SoundFont broken.sf2: not a SoundFont"),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("falling back"), std::string::npos);
    EXPECT_NE(outcome.output.find("SoundFont: /usr/share/sounds/sf2/"), std::string::npos);
    EXPECT_GT(testsupport::rms(testsupport::readWav(m_dir / "my song.wav").left), 0.001);
}

TEST_F(EngineProcess, TerminatedRenderKeepsTheEarlierWavAndAPlayablePartialFile) {
    // Twenty minutes of chords: far longer than the moment the signal comes.
    TrackBuilder track;
    for (int i = 0; i < 1200; ++i) {
        track.noteOn(0, 0, 60, 100).noteOn(0, 0, 64, 100).noteOn(0, 0, 67, 100);
        track.noteOff(192, 0, 60).noteOff(0, 0, 64).noteOff(0, 0, 67);
    }
    track.end();
    testsupport::writeFile(m_dir / "long.mid", testsupport::smfFile(0, 96, {track}));
    testsupport::writeText(m_dir / "long.wav", "earlier render");

    testsupport::ChildProcess engine(testsupport::engineCommand({"long.mid", "-Ow"}),
                                     {.folder = m_dir});
    // The start-up report arrives while the engine works.
    ASSERT_TRUE(engine.waitForOutput("Output: long.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine.signal(SIGTERM);
    const auto outcome = engine.finish();
    EXPECT_EQ(outcome.exitCode, 128 + SIGTERM) << outcome.output;
    EXPECT_NE(outcome.output.find("interrupted: the partial render is left in long.wav.part"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(contents(m_dir / "long.wav"), "earlier render");
    const auto partial = testsupport::readWav(m_dir / "long.wav.part");
    EXPECT_GT(partial.frames(), 0u);
    EXPECT_LT(partial.seconds(), 1200.0);
}

// A bank cut short while the engine uses it ends the render with one error line and exit code 1,
// never a signal; a WAV render leaves neither a partial file nor a damaged earlier WAV, and a
// batch says it failed. The bank is cut while the engine waits to print a start-up line: loaded,
// but no sample read. A batch prints nothing between its banks and its renders, so there the
// wait is for the line of a second bank, loaded after the first.
TEST_F(EngineProcess, BankCutShortDuringTheRenderEndsInOneErrorLine) {
    const std::string bankLine = "SoundFont: " + m_soundFont.string() + " (\"Test bank\")\n";
    const std::string startUp = "MIDI file: my song.mid (0:01.5, format 0, 1 track)\n" + bankLine;
    const fs::path spare = m_dir / "banks" / "spare.sf2";
    testsupport::sineFont().write(spare);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> banks;  // in the configuration's order
        std::string heldAfter;           // the output up to where the engine waits
        std::string summary;             // the start of the last line but the error, if any
    };
    const Case cases[] = {
        {"WAV", {"my song.mid", "-Ow"}, {}, {m_soundFont.string()}, startUp, ""},
        {"device",
         {"my song.mid", "-Od"},
         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (m_dir / "device.raw").string()}},
         {m_soundFont.string()},
         startUp,
         ""},
        {"batch",
         {"my song.mid", "again.mid", "-Ow", "-j", "1"},
         {},
         {spare.string(), m_soundFont.string()},
         "Converting 2 MIDI files, 1 at a time\n" + bankLine,
         "Failed: converted 0 of 2 MIDI files ("},
    };
    fs::copy_file(m_dir / "my song.mid", m_dir / "again.mid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::sineFont().write(m_soundFont);
        writeConfig(c.banks);
        testsupport::writeText(m_dir / "my song.wav", "earlier render");
        testsupport::ChildProcess engine(
            testsupport::engineCommand(c.arguments),
            {.folder = m_dir, .environment = c.environment, .heldAfter = c.heldAfter.size()});
        engine.waitUntilHeld();
        fs::resize_file(m_soundFont, 100);
        const auto outcome = engine.finish();
        EXPECT_EQ(outcome.output.rfind(c.heldAfter, 0), 0u) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
        if (!c.summary.empty()) {
            const auto lines = outcome.outputLines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2].rfind(c.summary, 0), 0u) << outcome.output;
        }
        std::vector<std::string> errors;
        for (const auto& line : outcome.outputLines()) {
            if (line.rfind("error: ", 0) == 0) {
                errors.push_back(line);
            }
        }
        ASSERT_EQ(errors.size(), 1u) << outcome.output;
        EXPECT_EQ(errors[0].rfind("error: " + m_soundFont.string() +
                                      ": the file was changed while in use (at byte ",
                                  0),
                  0u)
            << errors[0];
        EXPECT_EQ(contents(m_dir / "my song.wav"), "earlier render");
        EXPECT_FALSE(fs::exists(m_dir / "my song.wav.part"));
    }
}

// A read that a signal interrupts goes on; a second signal ends the engine at once, even while
// it waits for a read. The MIDI file is a FIFO that the test writes when it likes.
TEST_F(EngineProcess, SignalsDuringABlockedRead) {
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool thenWriteTheFile;
        int exitCode;
    };
    const Case cases[] = {
        {"one signal: the read goes on", {SIGTERM}, true, 128 + SIGTERM},
        {"two signals: ended at once", {SIGINT, SIGINT}, false, 128 + SIGINT},
    };
    TrackBuilder track;
    track.noteOn(0, 0, 69, 100).noteOff(96, 0, 69).end();
    const auto song = testsupport::smfFile(0, 96, {track});
    const fs::path fifo = m_dir / "slow.mid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // an engine that has ended makes the write fail, no more
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ChildProcess engine(testsupport::engineCommand({"slow.mid", "-Ow"}),
                                         {.folder = m_dir});
        const int writer = ::open(fifo.c_str(), O_WRONLY);  // once the engine has it open
        ASSERT_GE(writer, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const int number : c.signals) {
            engine.signal(number);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto signalled = std::chrono::steady_clock::now();
        if (c.thenWriteTheFile) {
            ASSERT_EQ(::write(writer, song.data(), song.size()), static_cast<ssize_t>(song.size()));
        }
        ::close(writer);
        const auto outcome = engine.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(500));
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        EXPECT_EQ(outcome.output.find("error: "), std::string::npos) << outcome.output;
        EXPECT_FALSE(fs::exists(m_dir / "slow.wav.part"));
    }
}

// Text from the files reaches the console as MIDI texts do: control characters as blanks, so a
// bank's name cannot start a line of its own (let alone an error line) or drive the terminal;
// and a bank's name is cut at 256 bytes.
TEST_F(EngineProcess, TextsFromFilesAreCleanedForTheConsole) {
    testsupport::SoundFontBuilder evil = testsupport::sineFont();
    evil.setName("Evil\nerror: boom\x1B[31m" + std::string(1000, 'x'));
    evil.write(m_soundFont);
    writeConfig({"gone\x1B]0;title\x07.sf2", m_soundFont.string()});
    const auto outcome = run({"my song.mid", "-Ow"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const auto lines = outcome.outputLines();
    ASSERT_GE(lines.size(), 3u) << outcome.output;
    EXPECT_EQ(lines[1], "SoundFont: " + m_soundFont.string() + " (\"Evil error: boom [31m" +
                            std::string(256 - 3 - 21, 'x') + "\xE2\x80\xA6\")");
    EXPECT_EQ(lines[2], "SoundFont not found: gone ]0;title .sf2");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
        EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
    }
}

// A storm of notes at one instant plays what the voice slots hold and says, once, how many notes
// it left out.
TEST_F(EngineProcess, AStormOfNotesIsNamedInOneWarning) {
    TrackBuilder track;
    for (int i = 0; i < 400; ++i) {
        track.noteOn(0, i % 9, 20 + i % 80, 100);  // not the drum channel: no kit here
    }
    track.noteOff(96, 0, 20).end();
    testsupport::writeFile(m_dir / "storm.mid", testsupport::smfFile(0, 96, {track}));
    const auto outcome = run({"storm.mid", "-Ow", "-p", "100"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    std::vector<std::string> warnings;
    for (const auto& line : outcome.outputLines()) {
        if (line.rfind("warning: ", 0) == 0) {
            warnings.push_back(line);
        }
    }
    // 100 voices and 25 slots where stolen ones fade out.
    EXPECT_EQ(warnings, std::vector<std::string>{"warning: storm.mid: 275 notes of a storm not "
                                                 "played: more voices at one instant than the "
                                                 "engine has"})
        << outcome.output;
    EXPECT_GT(testsupport::rms(testsupport::readWav(m_dir / "storm.wav").left), 0.01);
}

TEST_F(EngineProcess, WarningsAfterTheFirstThirtyAreCounted) {
    std::vector<std::string> banks;
    for (int i = 0; i < 100; ++i) {
        banks.push_back("gone " + std::to_string(i) + ".sf2");
    }
    banks.push_back(m_soundFont.string());
    writeConfig(banks);
    const auto outcome = run({"my song.mid", "-Ow"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    std::size_t shown = 0;
    for (const auto& line : outcome.outputLines()) {
        shown += line.rfind("SoundFont not found: ", 0) == 0;
    }
    EXPECT_EQ(shown, 30u);
    EXPECT_EQ(outcome.outputLines().back(), "warning: 70 more warnings not shown")
        << outcome.output;
}

}  // namespace
