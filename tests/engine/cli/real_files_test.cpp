// End to end with real music: every MIDI file of Debian's openttd-openmsx package rendered by
// the built engine with Debian's General MIDI SoundFont (and one with an SF3 bank) must sound,
// never clip, and end only once their tails have died away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "child_process.h"
#include "midi/smf_reader.h"
#include "midi_writer.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;

const fs::path kMusicDir = "/usr/share/games/openttd/baseset/openmsx";
const fs::path kGmBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";
const fs::path kSf3Bank = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";

std::vector<std::string> musicFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kMusicDir, error)) {
        if (entry.path().extension() == ".mid") {
            names.push_back(entry.path().filename().string());
        }
    }
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    // Unoptimised and sanitizer builds render far slower: the two smallest files keep the check.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return fs::file_size(kMusicDir / a) < fs::file_size(kMusicDir / b);
    });
    names.resize(std::min<std::size_t>(names.size(), 2));
#endif
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the engine in `folder`; returns its exit code, with its output and errors in `output`.
int runEngine(const fs::path& folder, const std::vector<std::string>& arguments,
              std::string& output) {
    const auto outcome = testsupport::ChildProcess::run(
        testsupport::engineCommand(arguments),
        {.folder = folder, .errors = testsupport::Stream::IntoOutput});
    output += outcome.output;
    return outcome.exitCode;
}

void renderAndCheck(const std::string& name, const fs::path& bank) {
    const fs::path folder =
        fs::temp_directory_path() / ("orvalin-real-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    testsupport::writeText(folder / "timidity.cfg",
                           "dir .\r\ndir .\r\n\r\nsoundfont " + bank.string() + "\r\n\r\n");
    std::string output;
    const int code = runEngine(folder, {(kMusicDir / name).string(), "-o", "out.wav"}, output);
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;
    EXPECT_NE(output.find("SoundFont: " + bank.string()), std::string::npos) << output;

    const auto wav = testsupport::readWav(folder / "out.wav");
    fs::remove_all(folder);
    const double musicSeconds = engine::midi::readSmf(kMusicDir / name).lengthSeconds;
    EXPECT_GE(wav.seconds(), musicSeconds - 0.01);
    EXPECT_LE(wav.seconds(), musicSeconds + 30.0);
    EXPECT_GT(testsupport::rms(wav.left) + testsupport::rms(wav.right), 0.01);
    // The tails ring out: the render ends only once the sound has died away, 60 dB below the
    // music (give or take the dither's two steps).
    const float songPeak = std::max(testsupport::peak(wav.left), testsupport::peak(wav.right));
    const std::size_t lastTenth = std::min<std::size_t>(wav.left.size(), 4410);
    const auto endLeft = std::span(wav.left).last(lastTenth);
    const auto endRight = std::span(wav.right).last(lastTenth);
    EXPECT_LT(std::max(testsupport::peak(endLeft), testsupport::peak(endRight)),
              std::max(songPeak * 1e-3f, 1e-4f) + 2.0f / 32768.0f);
    // The master level keeps real arrangements clear of the output's soft limiter.
    EXPECT_LT(songPeak, 0.9f);
    // No flat tops: three equal samples in a row near full scale would be a clipped peak.
    for (const auto* channel : {&wav.left, &wav.right}) {
        const auto& s = *channel;
        for (std::size_t i = 2; i < s.size(); ++i) {
            ASSERT_FALSE(std::fabs(s[i]) > 0.9f && s[i] == s[i - 1] && s[i] == s[i - 2])
                << "clipped at frame " << i;
        }
    }
    ::testing::Test::RecordProperty("peak", std::to_string(std::max(testsupport::peak(wav.left),
                                                                    testsupport::peak(wav.right))));
}

// One real file, rendered by one thread and by two: the same bytes.
TEST(OpenMsxThreads, SameOutputWhateverTheThreads) {
    const fs::path file = kMusicDir / "5432gone_redfarn.mid";
    if (!fs::exists(file) || !fs::exists(kGmBank)) {
        GTEST_SKIP() << "openttd-openmsx or csound-soundfont is not installed";
    }
    const fs::path folder =
        fs::temp_directory_path() / ("orvalin-threads-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    testsupport::writeText(folder / "timidity.cfg", "soundfont " + kGmBank.string() + "\n");
    std::string output;
    ASSERT_EQ(runEngine(folder, {file.string(), "-j", "1", "-o", "one.wav"}, output), 0) << output;
    ASSERT_EQ(runEngine(folder, {file.string(), "-j", "2", "-o", "two.wav"}, output), 0) << output;
    const auto one = testsupport::readWav(folder / "one.wav");
    const auto two = testsupport::readWav(folder / "two.wav");
    fs::remove_all(folder);
    ASSERT_GT(one.left.size(), 44100u);
    EXPECT_TRUE(one.left == two.left && one.right == two.right);
}

class OpenMsxFile : public ::testing::TestWithParam<std::string> {};

TEST_P(OpenMsxFile, RendersWithTheGeneralMidiBank) {
    if (!fs::exists(kGmBank)) {
        GTEST_SKIP() << "Debian's csound-soundfont is not installed";
    }
    renderAndCheck(GetParam(), kGmBank);
}

INSTANTIATE_TEST_SUITE_P(Debian, OpenMsxFile, ::testing::ValuesIn(musicFiles()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = fs::path(param.param).stem().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenMsxFile);

TEST(OpenMsxSf3, RendersWithAnSf3Bank) {
    const auto files = musicFiles();
    if (files.empty() || !fs::exists(kSf3Bank)) {
        GTEST_SKIP() << "openttd-openmsx or fluidr3mono-gm-soundfont is not installed";
    }
    renderAndCheck(files.front(), kSf3Bank);
}

}  // namespace
