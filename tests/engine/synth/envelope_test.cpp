// Volume envelope stage times on the one-sine bank: each 50-frame window holds a peak of the
// 441 Hz sine, so its peak is the envelope. Times must come out within a few milliseconds
// (control points fall every 1.45 ms; a note-off takes effect at the next one).
#include <gtest/gtest.h>

#include <algorithm>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

constexpr std::size_t kWindow = 50;  // half a cycle at 441 Hz

// Seconds at the end of the first window whose level reaches `ratio` of `reference` (rising)
// or falls below it.
double crossing(const std::vector<double>& env, double reference, double ratio, bool rising,
                std::size_t from = 0) {
    for (std::size_t i = from; i < env.size(); ++i) {
        if (rising ? env[i] >= reference * ratio : env[i] < reference * ratio) {
            return static_cast<double>((i + 1) * kWindow) / kRate;
        }
    }
    return -1;
}

double timecents(double seconds) {
    return 1200.0 * std::log2(seconds);
}

struct EnvelopeRun {
    std::vector<double> env;
    double peak;
    std::size_t peakWindow;  // the first window at the peak: falling crossings come after
};

EnvelopeRun play(int key, double holdSeconds, double noteOffSeconds, int keyToHold = 0) {
    testsupport::SineFontOptions options;
    options.gens = {
        testsupport::gen(Gen::AttackVolEnv, static_cast<int>(std::lround(timecents(0.1)))),
        testsupport::gen(Gen::HoldVolEnv, static_cast<int>(std::lround(timecents(holdSeconds)))),
        testsupport::gen(Gen::DecayVolEnv, 0),      // 1 s per 100 dB
        testsupport::gen(Gen::SustainVolEnv, 400),  // 40 dB down
        testsupport::gen(Gen::ReleaseVolEnv, static_cast<int>(std::lround(timecents(0.5)))),
        testsupport::gen(Gen::KeynumToVolEnvHold, keyToHold),
        testsupport::gen(Gen::ScaleTuning, 0),  // every key plays 441 Hz: one cycle per window
    };
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, static_cast<std::uint8_t>(key), 127);
    Stereo out = render(*synth, frames(noteOffSeconds));
    synth->shortMessage(0x80, static_cast<std::uint8_t>(key), 0);
    const Stereo tail = render(*synth, frames(0.6));
    out.left.insert(out.left.end(), tail.left.begin(), tail.left.end());
    EnvelopeRun run{envelope(out.left, kWindow), 0, 0};
    for (double v : run.env) {
        run.peak = std::max(run.peak, v);
    }
    while (run.env[run.peakWindow] < run.peak * 0.999) {
        ++run.peakWindow;
    }
    return run;
}

TEST(VolumeEnvelope, StageTimes) {
    const EnvelopeRun run = play(60, 0.05, 1.0);
    const double ms = 0.001;
    // Attack: linear in amplitude over 100 ms.
    EXPECT_NEAR(crossing(run.env, run.peak, 0.5, true), 0.050, 3 * ms);
    EXPECT_NEAR(crossing(run.env, run.peak, 0.99, true), 0.100, 3 * ms);
    // Hold to 150 ms, then the decay falls 100 dB per second: -20 dB at 350 ms.
    EXPECT_NEAR(crossing(run.env, run.peak, 0.97, false, run.peakWindow), 0.150 + 0.0026, 3 * ms);
    EXPECT_NEAR(crossing(run.env, run.peak, 0.1, false, run.peakWindow), 0.350, 3 * ms);
    // Sustain at -40 dB until the note-off at 1 s.
    const std::size_t at900ms = frames(0.9) / kWindow;
    EXPECT_NEAR(db(run.env[at900ms] / run.peak), -40.0, 0.3);
    // Release: 100 dB per 500 ms, so 20 dB below the sustain level 100 ms after note-off.
    EXPECT_NEAR(crossing(run.env, run.peak, 0.001, false, run.peakWindow), 1.100, 4 * ms);
}

TEST(VolumeEnvelope, KeyNumberScalesTheHoldTime) {
    // 100 timecents per key: an octave below key 60 doubles the hold, an octave above halves it.
    for (const auto& [key, hold] : {std::pair{60, 0.1}, {48, 0.2}, {72, 0.05}}) {
        SCOPED_TRACE(key);
        const EnvelopeRun run = play(key, 0.1, 1.0, 100);
        // Decay starts after attack and hold; 0.26 dB of decay is about 2.6 ms.
        EXPECT_NEAR(crossing(run.env, run.peak, 0.97, false, run.peakWindow), 0.1 + hold + 0.0026,
                    0.003);
    }
}

// The modulation envelope's attack follows the convex curve: with 1200 cents to pitch and a
// 200 ms attack, a tenth of the way in the pitch is already 700 cents up (a straight line
// would give 120).
TEST(ModulationEnvelope, AttackRisesOnTheConvexCurve) {
    testsupport::SineFontOptions options;
    options.gens = {
        testsupport::gen(Gen::AttackModEnv, static_cast<int>(std::lround(timecents(0.2)))),
        testsupport::gen(Gen::HoldModEnv, 2400),
        testsupport::gen(Gen::ModEnvToPitch, 1200),
    };
    auto synth = makeSynth(testsupport::sineFont(options).load());
    synth->shortMessage(0x90, 69, 127);
    const Stereo out = render(*synth, frames(0.3));
    for (const double fraction : {0.1, 0.25, 0.5, 0.9}) {
        SCOPED_TRACE(fraction);
        const auto window = std::span(out.left).subspan(frames(0.2 * fraction) - 441, 882);
        const double expected = 1200.0 * (1.0 + 40.0 / 96.0 * std::log10(fraction));
        EXPECT_NEAR(cents(frequencyHz(window), 441.0), expected, 40.0);
    }
}

// A positive modLfoToVolume raises the volume on the LFO's first (positive) excursion: at
// 5 Hz and 60 cB the level is 6 dB up after a quarter cycle and 6 dB down after three.
TEST(Tremolo, PositiveAmountFirstRaisesTheVolume) {
    auto levelsAt = [](int amount) {
        testsupport::SineFontOptions options;
        options.gens = {testsupport::gen(Gen::FreqModLfo, -851),  // 5 Hz
                        testsupport::gen(Gen::ModLfoToVolume, amount)};
        auto synth = makeSynth(testsupport::sineFont(options).load());
        synth->shortMessage(0x90, 69, 127);
        const Stereo out = render(*synth, frames(0.2));
        auto peakNear = [&](double seconds) {
            const auto window = std::span(out.left).subspan(frames(seconds) - 100, 200);
            return *std::max_element(window.begin(), window.end());
        };
        return std::pair(peakNear(0.05), peakNear(0.15));
    };
    const auto [steadyUp, steadyDown] = levelsAt(0);
    const auto [up, down] = levelsAt(60);
    EXPECT_NEAR(db(up / steadyUp), 6.0, 0.5);
    EXPECT_NEAR(db(down / steadyDown), -6.0, 0.5);
}

}  // namespace
