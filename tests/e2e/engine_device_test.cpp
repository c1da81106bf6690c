// The engine playing through a real sound server: a private PulseAudio daemon with a null sink
// is started for the test, its monitor is recorded while `timidity.exe FILE -Od` plays, and
// the recording must hold the same note (pitch and length) as a `-Ow` render of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "child_process.h"
#include "midi_writer.h"
#include "sound_server.h"
#include "soundfont_builder.h"
#include "wav_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Non-silent span and pitch of a recording or render.
struct Note {
    double seconds = 0.0;
    double frequencyHz = 0.0;
};

Note measure(const testsupport::WavData& wav) {
    const auto onset = testsupport::firstAbove(wav.left, 0.003f);
    std::size_t end = wav.left.size();
    while (end > 0 && std::fabs(wav.left[end - 1]) <= 0.003f) {
        --end;
    }
    const auto rate = static_cast<std::size_t>(wav.sampleRateHz);
    if (!onset || end <= *onset + 4 * rate / 10) {
        return {};
    }
    const std::span<const float> middle(wav.left.data() + *onset + rate / 10, rate / 4);
    return {static_cast<double>(end - *onset) / wav.sampleRateHz,
            testsupport::frequencyHz(middle, wav.sampleRateHz)};
}

class EngineOnSoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto missing = testsupport::SoundServer::missingTools(); !missing.empty()) {
            GTEST_SKIP() << "not installed: " << missing;
        }
        m_server = std::make_unique<testsupport::SoundServer>();
        m_dir = m_server->folder() / "song";
        fs::create_directories(m_dir);
        testsupport::sineFont().write(m_dir / "sine.sf2");
        testsupport::writeText(m_dir / "timidity.cfg",
                               "dir .\r\ndir .\r\n\r\nsoundfont sine.sf2\r\n\r\n");
        // A4 for one second.
        testsupport::TrackBuilder track;
        track.noteOn(0, 0, 69, 127).noteOff(192, 0, 69).end();
        testsupport::writeFile(m_dir / "song.mid", testsupport::smfFile(0, 96, {track}));
    }

    int runEngine(const std::string& mode) {
        return testsupport::ChildProcess::run(
                   testsupport::engineCommand({"song.mid", mode, "--no-reverb", "--no-chorus"}),
                   {.folder = m_dir,
                    .environment = m_server->environment(),
                    .output = testsupport::Stream::Inherit})
            .exitCode;
    }

    std::unique_ptr<testsupport::SoundServer> m_server;
    fs::path m_dir;
};

TEST_F(EngineOnSoundServer, PlaysWhatItWouldWrite) {
    {
        testsupport::SoundServer::Recording recording(*m_server, m_dir / "recording.wav");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(runEngine("-Od"), 0);
        // The engine drains its last buffer before it exits; allow for the recorder's latency.
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(runEngine("-Ow"), 0);

    const auto recording = testsupport::readWav(m_dir / "recording.wav");
    SCOPED_TRACE("recorded " + std::to_string(recording.seconds()) + " s, peak " +
                 std::to_string(testsupport::peak(recording.left)));
    const Note played = measure(recording);
    const Note written = measure(testsupport::readWav(m_dir / "song.wav"));
    ASSERT_GT(written.seconds, 0.9);
    EXPECT_NEAR(played.seconds, written.seconds, 0.05);
    EXPECT_NEAR(played.frequencyHz, written.frequencyHz, written.frequencyHz * 0.005);
}

}  // namespace
