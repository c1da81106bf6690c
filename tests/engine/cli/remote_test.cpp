// The control channel end to end (--remote): the built engine plays a generated song on SDL's
// file-writing audio driver (paced like a device) while the test writes commands to its
// standard input and reads the reports from its standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "midi_writer.h"
#include "soundfont_builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TrackBuilder;

double positionIn(const std::string& line) {
    return line.rfind("@position ", 0) == 0 ? std::stod(line.substr(10)) : -1.0;
}
bool isPosition(const std::string& line) {
    return line.rfind("@position ", 0) == 0;
}

class Remote : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("orvalin-remote-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        testsupport::sineFont().write(m_dir / "sine.sf2");
        testsupport::writeText(m_dir / "timidity.cfg", "soundfont sine.sf2\n");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The engine with standard input and both outputs on pipes, playing on SDL's file-writing
    // audio driver (paced like a device) into `rawAudio`.
    testsupport::ChildSetup remote(const fs::path& rawAudio) const {
        return {
            .folder = m_dir,
            .environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", rawAudio.string()}},
            .input = testsupport::Stream::Pipe,
            .errors = testsupport::Stream::Pipe};
    }

    fs::path m_dir;
};

// Position reports advance at least ten times a second, hold while paused, jump on a seek
// made while paused, and go on from there; the audio written is as long as what was played.
TEST_F(Remote, PositionAdvancesHoldsWhilePausedAndJumpsOnSeek) {
    // A4 held for six seconds (120 beats per minute, 96 ticks a beat).
    TrackBuilder track;
    track.meta(0, 0x03, {'T', 'u', 'n', 'e'}).noteOn(0, 0, 69, 100).noteOff(1152, 0, 69).end();
    testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(0, 96, {track}));
    const fs::path raw = m_dir / "device.raw";
    testsupport::ChildProcess engine(
        testsupport::engineCommand({"song.mid", "-Od", "--remote", "--no-reverb", "--no-chorus"}),
        remote(raw));

    const int length = engine.waitForErrorLine("@length 6.000");
    ASSERT_GE(length, 0);
    const int title = engine.waitForErrorLine("@title Tune");
    const int playing = engine.waitForErrorLine("@state playing");
    const int first = engine.waitForErrorLine(isPosition);
    ASSERT_GE(first, 0);
    EXPECT_LT(length, first);
    EXPECT_LT(title, first);
    EXPECT_LT(playing, first);

    // One second of music, then a pause.
    const int late =
        engine.waitForErrorLine([](const std::string& line) { return positionIn(line) >= 1.0; });
    ASSERT_GE(late, 0);
    engine.send("pause");
    const int paused = engine.waitForErrorLine("@state paused", static_cast<std::size_t>(late));
    ASSERT_GE(paused, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    engine.send("seek 4.5");
    const int seeked = engine.waitForErrorLine("@position 4.500", static_cast<std::size_t>(paused));
    ASSERT_GE(seeked, 0);
    engine.send("resume");
    ASSERT_GE(engine.waitForErrorLine("@state playing", static_cast<std::size_t>(seeked)), 0);
    ASSERT_GE(engine.waitForErrorLine("@end", static_cast<std::size_t>(seeked)), 0);
    const auto outcome = engine.finish();
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output.find('@'), std::string::npos);

    const auto reports = engine.errorLines();
    // While playing: at least ten a second, never going back.
    std::vector<testsupport::TimedLine> before(reports.begin() + first, reports.begin() + late + 1);
    const double playedSeconds =
        std::chrono::duration<double>(before.back().at - before.front().at).count();
    EXPECT_GE(static_cast<double>(before.size() - 1), 10.0 * playedSeconds * 0.95);
    for (std::size_t i = 1; i < before.size(); ++i) {
        EXPECT_GE(positionIn(before[i].text), positionIn(before[i - 1].text));
    }
    // While paused: the same position, said once.
    double pausedAt = -1.0;
    int pausedReports = 0;
    for (int i = late + 1; i < seeked; ++i) {
        if (isPosition(reports[static_cast<std::size_t>(i)].text)) {
            const double position = positionIn(reports[static_cast<std::size_t>(i)].text);
            if (pausedAt >= 0.0 && i > paused) {
                EXPECT_EQ(position, pausedAt);
            }
            pausedAt = position;
            pausedReports += i > paused ? 1 : 0;
        }
    }
    EXPECT_LE(pausedReports, 1);
    EXPECT_GE(pausedAt, 1.0);
    EXPECT_LT(pausedAt, 2.0);
    // After the seek: from 4.5 on to the length.
    double last = 4.5;
    for (std::size_t i = static_cast<std::size_t>(seeked); i < reports.size(); ++i) {
        if (isPosition(reports[i].text)) {
            EXPECT_GE(positionIn(reports[i].text), last);
            last = positionIn(reports[i].text);
        }
    }
    EXPECT_DOUBLE_EQ(last, 6.0);
    EXPECT_EQ(reports.back().text, "@end");
    // The device got what was played, up to the pause and the last 1.5 s (and silence while
    // paused, and the tail), not the three seconds skipped.
    const double deviceSeconds =
        static_cast<double>(fs::file_size(raw)) / (44100.0 * 2 * sizeof(float));
    EXPECT_GT(deviceSeconds, pausedAt + 1.5);
    EXPECT_LT(deviceSeconds, 4.5);
}

// Lyrics as they are sung; malformed commands and the end of standard input change nothing.
TEST_F(Remote, LyricsAndMarkersArriveAndClosedInputLetsItPlay) {
    TrackBuilder track;
    track.noteOn(0, 0, 60, 100)
        .meta(48, 0x06, {'V', 'e', 'r', 's', 'e'})
        .meta(48, 0x05, {'H', 'e', 'l', 0x07, 'l', 'o'})
        .noteOff(96, 0, 60)
        .end();
    testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(0, 96, {track}));
    testsupport::ChildProcess engine(testsupport::engineCommand({"song.mid", "-Od", "--remote"}),
                                     remote(m_dir / "device.raw"));
    engine.send("seek");
    engine.send("tempo fast");
    engine.send("jump 3");
    engine.closeInput();
    ASSERT_GE(engine.waitForErrorLine("@end"), 0);
    EXPECT_EQ(engine.finish().exitCode, 0);
    std::vector<std::string> texts;
    for (const auto& report : engine.errorLines()) {
        if (report.text.rfind("@lyric", 0) == 0 || report.text.rfind("@marker", 0) == 0) {
            texts.push_back(report.text);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"@marker Verse", "@lyric Hel lo"}));
}

// Texts as a file holds them: each a delta time (96 ticks a beat at 120 beats per minute, so
// 48 ticks are 0.25 s) and its bytes.
struct TimedText {
    std::uint32_t delta;
    int type;
    std::string bytes;
};

struct LinesCase {
    const char* name;
    const char* wordsTrackName;
    std::vector<TimedText> texts;
    std::vector<std::string> expected;
};

// The words in lines come before the music, each syllable with its time and its own blanks,
// from the karaoke marks, from CR or LF, or parted at pauses; any byte of a text stays inside
// its syllable.
TEST_F(Remote, WordsComeInLinesBeforeTheMusic) {
    const std::vector<LinesCase> cases = {
        {"karaoke text events in a track of any name",
         "Melody 2",
         {{0, 0x01, "@KMIDI KARAOKE FILE"},
          {0, 0x01, "@TTwinkle"},
          {48, 0x01, "\\Twin"},
          {48, 0x01, "kle "},
          {48, 0x01, "star"},
          {48, 0x01, "/"},
          {0, 0x01, " how"},
          {48, 0x01, " I"},
          {48, 0x01, "/Won"},
          {48, 0x01, "der"}},
         {"@line", "@syllable 0.250 Twin", "@syllable 0.500 kle ", "@syllable 0.750 star", "@line",
          "@syllable 1.000  how", "@syllable 1.250  I", "@line", "@syllable 1.500 Won",
          "@syllable 1.750 der"}},
        {"lyric events ending lines with CR or LF; other texts aside",
         "",
         {{0, 0x01, "/not sung"},
          {48, 0x05, "Hap"},
          {48, 0x05, "py "},
          {48, 0x05, "day\r"},
          {48, 0x05, "\nTo "},
          {48, 0x05, "you"},
          {0, 0x05, "\r\n"},
          {48, 0x05, "/Dear"}},
         {"@line", "@syllable 0.250 Hap", "@syllable 0.500 py ", "@syllable 0.750 day", "@line",
          "@syllable 1.000 To ", "@syllable 1.250 you", "@line", "@syllable 1.500 Dear"}},
        {"lyric events without marks or blanks: a word each, lines at pauses",
         "",
         {{48, 0x05, "Row"}, {48, 0x05, "your"}, {384, 0x05, "boat"}, {48, 0x05, "gently"}},
         {"@line", "@syllable 0.250 Row ", "@syllable 0.500 your ", "@line",
          "@syllable 2.500 boat ", "@syllable 2.750 gently"}},
        {"hostile bytes",
         "",
         {{48, 0x05,
           "a\x07"
           "b\x1b[2J"},
          {48, 0x05, "caf\xe9\n@end "},
          {48, 0x05, "@line"},
          {48, 0x05, std::string("x\0y", 3)},
          {48, 0x05, "\xff\xfe"}},
         {"@line", "@syllable 0.250 a b [2J", "@syllable 0.500 caf\xc3\xa9 @end ",
          "@syllable 0.750 @line", "@syllable 1.000 x y", "@syllable 1.250 \xc3\xbf\xc3\xbe"}},
    };
    for (const LinesCase& test : cases) {
        SCOPED_TRACE(test.name);
        TrackBuilder music;
        music.noteOn(0, 0, 60, 100).noteOff(960, 0, 60).end();
        TrackBuilder words;
        if (*test.wordsTrackName != '\0') {
            const std::string name = test.wordsTrackName;
            words.meta(0, 0x03, testsupport::Bytes(name.begin(), name.end()));
        }
        for (const TimedText& text : test.texts) {
            words.meta(text.delta, text.type,
                       testsupport::Bytes(text.bytes.begin(), text.bytes.end()));
        }
        words.end();
        testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(1, 96, {music, words}));
        testsupport::ChildProcess engine(
            testsupport::engineCommand({"song.mid", "-Od", "--remote"}),
            remote(m_dir / "device.raw"));
        ASSERT_GE(engine.waitForErrorLine("@state playing"), 0);
        std::vector<std::string> lines;
        for (const auto& report : engine.errorLines()) {
            if (report.text == "@state playing") {
                break;
            }
            if (report.text.rfind("@line", 0) == 0 || report.text.rfind("@syllable", 0) == 0) {
                lines.push_back(report.text);
            }
        }
        EXPECT_EQ(lines, test.expected);
    }
}

}  // namespace
