// Pausing and seeking a render in progress, with the real synthesizer and a one-sine bank: a
// seek sounds as the music would have had it played through, without striking again the notes
// that began before the target; pausing and seeking fade instead of clicking, and a pause
// loses no music.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "midi/smf_reader.h"
#include "midi_writer.h"
#include "render/render_driver.h"
#include "soundfont_builder.h"
#include "synth/synthesizer.h"

namespace {

using engine::render::Command;
using engine::render::CommandQueue;
using engine::render::RenderOptions;
using testsupport::TrackBuilder;

constexpr double kRate = 44100.0;

class MemorySink final : public engine::output::Sink {
  public:
    double sampleRateHz() const noexcept override { return kRate; }
    void write(const float* leftIn, const float* rightIn, std::size_t frames) override {
        left.insert(left.end(), leftIn, leftIn + frames);
        right.insert(right.end(), rightIn, rightIn + frames);
    }
    void finish() override {}
    std::string describe() const override { return "memory"; }

    std::vector<float> left;
    std::vector<float> right;
};

struct Rendered {
    std::vector<float> left;
    // Output frame at which each position report was made, with its music seconds.
    std::vector<std::pair<std::size_t, double>> positions;
    std::vector<bool> pauses;
};

// Renders `song` with the one-sine bank, without effects so that only the voices sound,
// taking `commands` as it goes.
Rendered render(const engine::midi::Sequence& song, CommandQueue* commands,
                const std::atomic<bool>* stop = nullptr) {
    engine::synth::SynthOptions synthOptions;
    synthOptions.sampleRateHz = kRate;
    synthOptions.reverb = false;
    synthOptions.chorus = false;
    engine::synth::Synthesizer synth({testsupport::sineFont().load()}, synthOptions);
    engine::render::TargetFor<engine::synth::Synthesizer> target(synth);
    MemorySink sink;
    Rendered rendered;
    RenderOptions options;
    options.blockFrames = 512;
    options.commands = commands;
    options.stop = stop;
    options.onPosition = [&](double seconds) {
        rendered.positions.emplace_back(sink.left.size(), seconds);
    };
    options.onPause = [&](bool paused) { rendered.pauses.push_back(paused); };
    engine::render::renderSequence(song, target, sink, options);
    rendered.left = std::move(sink.left);
    return rendered;
}

// The largest step between neighbouring samples.
float largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float step = 0.0f;
    for (std::size_t i = from + 1; i < std::min(to, samples.size()); ++i) {
        step = std::max(step, std::fabs(samples[i] - samples[i - 1]));
    }
    return step;
}

double rmsOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

std::size_t frameOf(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kRate));
}

// 96 ticks a beat at 120 bpm (0.5 s), then faster: a held A4 across 1.2 s, state changes
// before it (volume, pan, bend range and bend, tempo), and notes after it.
engine::midi::Sequence stateSong() {
    TrackBuilder track;
    track.controller(0, 0, 7, 90)
        .noteOn(0, 0, 69, 100)
        .controller(48, 0, 10, 20)  // 0.25 s
        .controller(0, 0, 101, 0)   // pitch-bend range: 12 semitones
        .controller(0, 0, 100, 0)
        .controller(0, 0, 6, 12)
        .raw(48, {0xE0, 0x00, 0x50})  // 0.5 s: bend up
        .tempo(0, 400'000)
        .noteOn(96, 1, 72, 90)     // 0.9 s, short
        .noteOff(24, 1, 72)        // 1.0 s
        .noteOff(96, 0, 69)        // 1.4 s: held across the seek target
        .noteOn(24, 0, 64, 110)    // 1.5 s
        .controller(48, 0, 7, 60)  // 1.7 s
        .noteOn(24, 0, 67, 80)     // 1.8 s
        .noteOff(96, 0, 64)        // 2.2 s
        .noteOff(24, 0, 67)        // 2.3 s
        .end();
    return engine::midi::parseSmf(testsupport::smfFile(0, 96, {track}), "state.mid");
}

TEST(Controls, SeekSoundsAsPlayedThroughWithoutRestriking) {
    const auto song = stateSong();
    const Rendered straight = render(song, nullptr);
    for (const double target : {1.2, 0.0}) {
        SCOPED_TRACE(target);
        CommandQueue commands;
        // Forward past the target first, then back: the state is chased from the start.
        commands.push({Command::Kind::Seek, 2.25});
        commands.push({Command::Kind::Seek, target});
        const Rendered seeked = render(song, &commands);
        // Where the output reached the target: the position report after the second seek.
        const auto report = std::find_if(
            seeked.positions.begin(), seeked.positions.end(),
            [&](const auto& position) { return std::fabs(position.second - target) < 1e-9; });
        ASSERT_NE(report, seeked.positions.end());
        const std::size_t seekOut = report->first;
        const auto outFor = [&](double seconds) {
            return seekOut + frameOf(seconds) - frameOf(target);
        };
        if (target > 0.0) {
            // The held A4 is not struck again: silence until the next note.
            EXPECT_LT(rmsOf(seeked.left, outFor(target) + 441, outFor(1.5)), 1e-4);
            EXPECT_GT(rmsOf(straight.left, frameOf(target), frameOf(1.4)), 1e-2);
        }
        // After the notes held across the target, the same sound, sample for sample.
        const double compareFrom = std::max(target, 1.45);
        const std::size_t length = straight.left.size() - frameOf(compareFrom);
        ASSERT_GE(seeked.left.size(), outFor(compareFrom) + length);
        float worst = 0.0f;
        for (std::size_t i = 0; i < length; ++i) {
            worst = std::max(worst, std::fabs(seeked.left[outFor(compareFrom) + i] -
                                              straight.left[frameOf(compareFrom) + i]));
        }
        EXPECT_LT(worst, 1e-5f);
    }
}

// Paused mid-note and resumed: the music goes on from the sample it stopped at, faded out and
// in; the position holds while paused; no step between samples is larger than the music's own.
TEST(Controls, PauseLosesNothingAndDoesNotClick) {
    const auto song = stateSong();
    const Rendered straight = render(song, nullptr);
    CommandQueue commands;
    commands.push({Command::Kind::Pause, 0.0});
    std::thread resumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        commands.push({Command::Kind::Resume, 0.0});
    });
    // Taken at once: the held A4 fades out and in again as it starts.
    const Rendered paused = render(song, &commands);
    resumer.join();
    EXPECT_EQ(paused.pauses, (std::vector<bool>{true, false}));
    ASSERT_EQ(paused.left.size(), straight.left.size());
    const float ownStep = largestStep(straight.left, 0, straight.left.size());
    EXPECT_LE(largestStep(paused.left, 0, paused.left.size()), ownStep * 1.05f);
    // Beyond the fades, the very same samples.
    const std::size_t fades = 2 * frameOf(RenderOptions{}.fadeSeconds) + 2;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < straight.left.size(); ++i) {
        differing += paused.left[i] != straight.left[i] ? 1 : 0;
    }
    EXPECT_LE(differing, fades);
    EXPECT_GT(differing, 0u);
}

// Seeking while playing fades too; a stop ends a paused render.
TEST(Controls, SeekDoesNotClickAndStopEndsAPause) {
    const auto song = stateSong();
    const Rendered straight = render(song, nullptr);
    CommandQueue commands;
    commands.push({Command::Kind::Seek, 0.95});
    const Rendered seeked = render(song, &commands);
    EXPECT_LE(largestStep(seeked.left, 0, seeked.left.size()),
              largestStep(straight.left, 0, straight.left.size()) * 1.05f);

    CommandQueue pauseOnly;
    pauseOnly.push({Command::Kind::Pause, 0.0});
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(true);
    });
    const Rendered stopped = render(song, &pauseOnly, &stop);
    stopper.join();
    EXPECT_EQ(stopped.pauses, std::vector<bool>{true});
    EXPECT_LT(stopped.left.size(), straight.left.size() / 4);
    // Paused, the position was said once more, and not again.
    ASSERT_FALSE(stopped.positions.empty());
    EXPECT_EQ(stopped.positions.back().first, stopped.left.size());
}

}  // namespace
