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

}  // namespace
