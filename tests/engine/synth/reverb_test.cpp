// The reverb as a room: an 8-sample click with CC91 at 127, rendered with and without the
// reverb, measured as the room benchmark measures it, with limits a little inside its targets.
// Beside it, the measures themselves on signals whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>

#include "room_acoustics.h"
#include "synth/effects/reverb.h"
#include "synth_test_support.h"

namespace testsupport {

// Shown beside a failed expectation.
void PrintTo(const RoomFigures& f, std::ostream* os) {
    *os << "pre-delay " << f.predelayMs << " ms, level " << f.wetLevelDb << " dB, "
        << f.spectralPeaks << " peaks, correlation " << f.correlation << ", mono loss "
        << f.monoLossDb << " dB, lowest octave correlation " << f.lowestOctaveCorrelation
        << ", RT60 " << f.rt60At1kHzS << "/" << f.rt60At4kHzS << "/" << f.rt60At8kHzS
        << " s, density full after " << f.echoDensityFullMs << " ms, then "
        << f.echoDensityAfter30Ms;
}

}  // namespace testsupport

namespace {

using testsupport::RoomFigures;

// The click as the synthesizer plays it at 44.1 kHz, a quarter of a second in.
RoomFigures measureClick() {
    constexpr double kRate = testsupport::synth::kRate;
    const auto render = [](bool reverb) {
        engine::synth::SynthOptions options;
        options.reverb = reverb;
        options.chorus = false;
        engine::synth::Synthesizer synth({testsupport::clickFont().load()}, options);
        synth.shortMessage(0xB0, 91, 127);
        synth.shortMessage(0xB0, 93, 0);
        constexpr std::size_t kControlPeriod = 64;  // the click starts on a control point
        const std::size_t lead = testsupport::synth::frames(0.25) / kControlPeriod * kControlPeriod;
        const std::size_t total = testsupport::synth::frames(4.0);
        testsupport::synth::Stereo out{std::vector<float>(total), std::vector<float>(total)};
        synth.render(out.left.data(), out.right.data(), lead);
        synth.shortMessage(0x90, 60, 127);
        synth.render(out.left.data() + lead, out.right.data() + lead, total - lead);
        return out;
    };
    const testsupport::synth::Stereo with = render(true);
    const testsupport::synth::Stereo dry = render(false);
    std::vector<float> wetLeft(dry.left.size()), wetRight(dry.left.size());
    for (std::size_t i = 0; i < dry.left.size(); ++i) {
        wetLeft[i] = with.left[i] - dry.left[i];
        wetRight[i] = with.right[i] - dry.right[i];
    }
    return testsupport::measureRoom(dry.left, dry.right, wetLeft, wetRight, kRate);
}

// The room targets, each a little inside (the level is the synthesizer's to check).
void expectRoom(const RoomFigures& f) {
    SCOPED_TRACE(testing::PrintToString(f));
    EXPECT_GE(f.predelayMs, 15.0);  // tens of milliseconds
    EXPECT_LE(f.predelayMs, 80.0);
    EXPECT_LE(f.spectralPeaks, 8);   // target: at most 10
    EXPECT_GE(f.correlation, 0.25);  // target: +0.2 to +0.8
    EXPECT_LE(f.correlation, 0.75);
    EXPECT_LE(f.monoLossDb, 2.0);                // target: at most 2.2
    EXPECT_GT(f.lowestOctaveCorrelation, 0.05);  // never in opposite phase
    EXPECT_GE(f.rt60At1kHzS, 0.9);               // target: 0.8 to 2.0 s
    EXPECT_LE(f.rt60At1kHzS, 1.9);
    EXPECT_LT(f.rt60At4kHzS, 0.95 * f.rt60At1kHzS);  // shorter above 4 kHz
    EXPECT_LT(f.rt60At8kHzS, f.rt60At4kHzS);
    EXPECT_LE(f.echoDensityFullMs, 25.0);  // target: within 30 ms
    EXPECT_GE(f.echoDensityAfter30Ms, 0.95);
}

TEST(ReverbRoom, MeetsTheRoomTargetsOnAClick) {
    const RoomFigures f = measureClick();
    expectRoom(f);
    // About 5 dB over the previous reverb's -19.3 dB on this click.
    EXPECT_NEAR(f.wetLevelDb, -14.3, 1.0) << testing::PrintToString(f);
}

// The reverb on its own at other rates, fed the click as long as 8 frames at 44.1 kHz (the
// echo density counts samples: a shorter click would read as sparser echoes): its lengths and
// filters scale, so the room stays the same.
class ReverbAtRate : public testing::TestWithParam<double> {};

TEST_P(ReverbAtRate, KeepsTheRoom) {
    const double rateHz = GetParam();
    const auto total = static_cast<std::size_t>(3.0 * rateHz);
    const auto at = static_cast<std::size_t>(0.1 * rateHz);
    const auto width = static_cast<std::ptrdiff_t>(std::lround(8.0 * rateHz / 44100.0));
    std::vector<float> click(total), left(total), right(total);
    std::fill_n(click.begin() + static_cast<std::ptrdiff_t>(at), width, 0.2f);
    engine::synth::Reverb reverb(rateHz);
    reverb.process(click.data(), left.data(), right.data(), total);
    expectRoom(testsupport::measureRoom(click, click, left, right, rateHz));
}

INSTANTIATE_TEST_SUITE_P(Rates, ReverbAtRate, testing::Values(32000.0, 96000.0, 192000.0),
                         [](const auto& rate) {
                             return std::to_string(static_cast<int>(rate.param)) + "Hz";
                         });

// Deterministic Gaussian noise (Box-Muller over a linear congruential generator).
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : m_state(seed) {}
    double next() {
        const double u = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
    }

  private:
    double uniform() {  // in (0, 1]
        m_state = m_state * 1664525u + 1013904223u;
        return (static_cast<double>(m_state >> 8) + 1.0) / static_cast<double>(1u << 24);
    }
    std::uint32_t m_state;
};

enum class Fill { Noise, Pulses };

// A tail of known shape, from 30 ms after a click at 0.1 s, decaying by 60 dB in 1.2 s: noise
// whose right side is correlated with its left by `correlation`, or a pulse every 5 ms; plus
// `rings` steady partials from 300 Hz up, 150 Hz apart, that stand out of its spectrum.
RoomFigures measureKnownTail(Fill fill, double correlation, int rings) {
    constexpr double kRate = 44100.0;
    constexpr double kRt60S = 1.2;
    const auto total = static_cast<std::size_t>(3.0 * kRate);
    const auto click = static_cast<std::size_t>(0.1 * kRate);
    const auto onset = click + static_cast<std::size_t>(0.03 * kRate);
    std::vector<float> dry(total), left(total), right(total);
    dry[click] = 1.0f;
    Noise a(1), b(2);
    const double other = std::sqrt(1.0 - correlation * correlation);
    for (std::size_t i = onset; i < total; ++i) {
        const double t = static_cast<double>(i - onset) / kRate;
        const double decay = std::pow(10.0, -3.0 * t / kRt60S);
        double shared = 0.0, own = 0.0;
        if (fill == Fill::Noise) {
            shared = a.next();
            own = b.next();
        } else if ((i - onset) % 220 == 0) {
            shared = own = 10.0;
        }
        double ring = 0.0;
        for (int r = 0; r < rings; ++r) {
            ring += 0.1 * std::sin(2.0 * std::numbers::pi * (300.0 + 150.0 * r) * t);
        }
        left[i] = static_cast<float>(decay * (shared + ring));
        right[i] = static_cast<float>(decay * (correlation * shared + other * own + ring));
    }
    return testsupport::measureRoom(dry, dry, left, right, kRate);
}

TEST(RoomMeasures, ReadANoiseTail) {
    const RoomFigures f = measureKnownTail(Fill::Noise, -0.5, 0);
    SCOPED_TRACE(testing::PrintToString(f));
    EXPECT_NEAR(f.predelayMs, 30.0, 0.1);
    EXPECT_NEAR(f.correlation, -0.5, 0.05);
    EXPECT_NEAR(f.monoLossDb, -10.0 * std::log10(0.25), 0.3);  // 6 dB
    EXPECT_NEAR(f.lowestOctaveCorrelation, -0.5, 0.15);
    for (const double rt60 : {f.rt60At1kHzS, f.rt60At4kHzS, f.rt60At8kHzS}) {
        EXPECT_NEAR(rt60, 1.2, 0.06);
    }
    EXPECT_LE(f.spectralPeaks, 1);
    EXPECT_LE(f.echoDensityFullMs, 10.0);  // the first windows still see the silence before
    EXPECT_NEAR(f.echoDensityAfter30Ms, 1.0, 0.04);
}

TEST(RoomMeasures, SeeRingingAndSparseEchoes) {
    const RoomFigures ringing = measureKnownTail(Fill::Noise, 0.5, 20);
    EXPECT_GE(ringing.spectralPeaks, 20) << testing::PrintToString(ringing);
    EXPECT_LE(ringing.spectralPeaks, 22) << testing::PrintToString(ringing);
    const RoomFigures sparse = measureKnownTail(Fill::Pulses, 1.0, 0);
    EXPECT_GT(sparse.echoDensityFullMs, 400.0) << testing::PrintToString(sparse);
    EXPECT_LT(sparse.echoDensityAfter30Ms, 0.5) << testing::PrintToString(sparse);
}

}  // namespace
