// Pitch: keys, tuning generators, pitch bend and its range, registered tuning parameters, and
// the interpolation's cleanliness on a transposed sine.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

constexpr double kRootHz = 441.0;  // the one-sine bank: 100 frames per cycle at key 69

double keyHz(double semitonesFromRoot) {
    return kRootHz * std::exp2(semitonesFromRoot / 12.0);
}

double measure(engine::synth::Synthesizer& synth, int key) {
    synth.shortMessage(0x90, static_cast<std::uint8_t>(key), 100);
    const Stereo out = render(synth, 44100);
    // Skip the attack; a second of steady tone gives a sub-cent reading.
    return frequencyHz(std::span(out.left).subspan(4410));
}

struct PitchCase {
    const char* name;
    std::vector<testsupport::GenSpec> gens;
    int key;
    double expectedHz;
};

void PrintTo(const PitchCase& c, std::ostream* os) {
    *os << c.name;
}

class Pitch : public testing::TestWithParam<PitchCase> {};

TEST_P(Pitch, WithinOneCent) {
    testsupport::SineFontOptions options;
    options.gens = GetParam().gens;
    auto synth = makeSynth(testsupport::sineFont(options).load());
    const double hz = measure(*synth, GetParam().key);
    EXPECT_NEAR(cents(hz, GetParam().expectedHz), 0.0, 1.0) << hz << " Hz";
}

const PitchCase kPitchCases[] = {
    {"RootKey", {}, 69, keyHz(0)},
    {"OctaveUp", {}, 81, keyHz(12)},
    {"OctaveDown", {}, 57, keyHz(-12)},
    {"MiddleC", {}, 60, keyHz(-9)},
    {"HighKey", {}, 100, keyHz(31)},
    {"CoarseTune", {testsupport::gen(Gen::CoarseTune, -7)}, 69, keyHz(-7)},
    {"FineTune", {testsupport::gen(Gen::FineTune, 50)}, 69, keyHz(0.5)},
    {"ScaleTuningHalf", {testsupport::gen(Gen::ScaleTuning, 50)}, 81, keyHz(6)},
    {"ScaleTuningZero", {testsupport::gen(Gen::ScaleTuning, 0)}, 40, keyHz(0)},
    {"OverridingRootKey", {testsupport::gen(Gen::OverridingRootKey, 57)}, 69, keyHz(12)},
    {"FixedKey", {testsupport::gen(Gen::Keynum, 81)}, 60, keyHz(12)},
};

INSTANTIATE_TEST_SUITE_P(Synth, Pitch, testing::ValuesIn(kPitchCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Pitch, SampleRateAndCorrectionOfTheSample) {
    // A 22050 Hz sample plays an octave lower than the same frames at 44100 Hz; the sample's
    // own pitch correction adds its cents.
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sine;
    sine.frames = testsupport::sineFrames(100, 8900);
    sine.loopStart = 200;
    sine.loopEnd = 8800;
    sine.sampleRateHz = 22050;
    sine.originalKey = 69;
    sine.correctionCents = -30;
    const int s = b.addSample(sine);
    const int inst = b.addInstrument({"slow", {{{testsupport::gen(Gen::SampleModes, 1)}, {}, s}}});
    b.addPreset({"slow", 0, 0, {{{}, {}, inst}}});
    auto synth = makeSynth(b.load());
    EXPECT_NEAR(cents(measure(*synth, 69), keyHz(-12 - 0.3)), 0.0, 1.0);
}

struct BendCase {
    const char* name;
    int rangeSemitones;  // -1: the default range
    int wheel;
    double expectedSemitones;
};

void PrintTo(const BendCase& c, std::ostream* os) {
    *os << c.name;
}

class PitchBend : public testing::TestWithParam<BendCase> {};

TEST_P(PitchBend, FollowsTheRegisteredRange) {
    auto synth = makeSynth(testsupport::sineFont().load());
    const BendCase& c = GetParam();
    if (c.rangeSemitones >= 0) {
        synth->shortMessage(0xB0, 101, 0);
        synth->shortMessage(0xB0, 100, 0);
        synth->shortMessage(0xB0, 6, static_cast<std::uint8_t>(c.rangeSemitones));
        synth->shortMessage(0xB0, 38, 0);
        synth->shortMessage(0xB0, 101, 127);  // null parameter: later data entry is ignored
        synth->shortMessage(0xB0, 100, 127);
        synth->shortMessage(0xB0, 6, 40);
    }
    synth->shortMessage(0xE0, static_cast<std::uint8_t>(c.wheel & 0x7F),
                        static_cast<std::uint8_t>(c.wheel >> 7));
    EXPECT_NEAR(cents(measure(*synth, 69), keyHz(c.expectedSemitones)), 0.0, 1.0);
}

const BendCase kBendCases[] = {
    {"CentreIsNoBend", -1, 8192, 0.0},
    {"DefaultRangeIsTwoSemitones", -1, 16383, 2.0 * 8191.0 / 8192.0},
    {"DefaultRangeDown", -1, 0, -2.0},
    {"HalfUp", -1, 8192 + 4096, 1.0},
    {"TwelveSemitoneRange", 12, 16383, 12.0 * 8191.0 / 8192.0},
    {"TwelveSemitoneRangeDown", 12, 0, -12.0},
    {"ZeroRange", 0, 16383, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Synth, PitchBend, testing::ValuesIn(kBendCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Data entry goes to the parameter selected last, and each MSB starts its value afresh: an
// LSB sent for another parameter (or before the MSB) never sticks to the bend range.
TEST(PitchBend, RangeFromRegisteredParameterSequences) {
    using Messages = std::vector<std::array<std::uint8_t, 2>>;
    struct Case {
        const char* name;
        Messages controllers;
        double rangeSemitones;
    };
    const Case cases[] = {
        {"msb only", {{101, 0}, {100, 0}, {6, 12}}, 12.0},
        {"msb then lsb cents", {{101, 0}, {100, 0}, {6, 12}, {38, 50}}, 12.5},
        {"fine tuning's lsb before it",
         {{101, 0}, {100, 1}, {6, 64}, {38, 50}, {100, 0}, {6, 12}},
         12.0},
        {"lsb left from an earlier range", {{101, 0}, {100, 0}, {38, 50}, {6, 12}}, 12.0},
        {"null parameter ignores data", {{101, 127}, {100, 127}, {6, 12}}, 2.0},
        {"non-registered parameter ignores data", {{99, 1}, {98, 8}, {6, 12}}, 2.0},
        {"data increment steps a cent", {{101, 0}, {100, 0}, {6, 12}, {96, 0}, {96, 0}}, 12.02},
        {"data decrement", {{101, 0}, {100, 0}, {6, 12}, {38, 50}, {97, 0}}, 12.49},
        {"increment of the null parameter", {{101, 127}, {100, 127}, {96, 0}}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto synth = makeSynth(testsupport::sineFont().load());
        for (const auto& [number, value] : c.controllers) {
            synth->shortMessage(0xB0, number, value);
        }
        synth->shortMessage(0xE0, 0, 0);  // fully down: exactly the range
        EXPECT_NEAR(cents(measure(*synth, 69), keyHz(-c.rangeSemitones)), 0.0, 1.0);
    }
}

TEST(PitchBend, MovesASoundingNote) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0x90, 69, 100);
    render(*synth, 4410);
    synth->shortMessage(0xE0, 0x7F, 0x7F);
    render(*synth, 4410);
    const Stereo out = render(*synth, 22050);
    EXPECT_NEAR(cents(frequencyHz(out.left), keyHz(2.0 * 8191.0 / 8192.0)), 0.0, 1.0);
}

TEST(Tuning, RegisteredFineAndCoarseTuning) {
    auto synth = makeSynth(testsupport::sineFont().load());
    synth->shortMessage(0xB0, 101, 0);
    synth->shortMessage(0xB0, 100, 2);  // coarse tuning: +3 semitones
    synth->shortMessage(0xB0, 6, 64 + 3);
    synth->shortMessage(0xB0, 100, 1);  // fine tuning: -50 cents
    synth->shortMessage(0xB0, 6, 32);
    synth->shortMessage(0xB0, 38, 0);
    EXPECT_NEAR(cents(measure(*synth, 69), keyHz(2.5)), 0.0, 1.0);
}

// One second of `sample` (rooted at key 69, looped from frame 200 to `loopEnd`) held
// `semitones` away from its root.
Stereo playLooped(testsupport::SampleSpec sample, std::uint32_t loopEnd, int semitones) {
    sample.loopStart = 200;
    sample.loopEnd = loopEnd;
    sample.originalKey = 69;
    testsupport::SoundFontBuilder b;
    const int s = b.addSample(sample);
    const int inst = b.addInstrument({"sine", {{{testsupport::gen(Gen::SampleModes, 1)}, {}, s}}});
    b.addPreset({"sine", 0, 0, {{{}, {}, inst}}});
    auto synth = makeSynth(b.load());
    synth->shortMessage(0x90, static_cast<std::uint8_t>(69 + semitones), 127);
    return render(*synth, 44100);
}

TEST(Interpolation, TransposedSinesKeepTheirSinad) {
    // A sine of 100 frames a period, transposed by ratios on either side of 1.625 (where eight
    // outputs' taps stop fitting sixteen samples and the interpolation changes method). The
    // 24-bit sine shows the interpolation itself rather than the sample's quantisation. Each
    // vector path the processor has is measured.
    struct Case {
        bool bits24;
        int semitones;
        double minSinadDb;
    };
    const Case cases[] = {{true, 14, 90.0}, {false, -12, 85.0}, {false, 3, 85.0},  {false, 8, 85.0},
                          {false, 9, 85.0}, {false, 14, 85.0},  {false, -30, 85.0}};
    onEveryVectorPath([&](engine::synth::VectorLevel level) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.semitones) +
                         (c.bits24 ? " semitones, 24-bit" : " semitones"));
            testsupport::SampleSpec sine;
            const std::size_t frames = 8900;
            sine.frames.resize(frames);
            if (c.bits24) {
                sine.lsb24.resize(frames);
            }
            for (std::size_t i = 0; i < frames; ++i) {
                const double full = c.bits24 ? 8388607.0 : 32767.0;
                const double v =
                    0.9 * full * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 100.0);
                const auto q = static_cast<std::int32_t>(std::lround(v));
                sine.frames[i] = static_cast<std::int16_t>(c.bits24 ? q >> 8 : q);
                if (c.bits24) {
                    sine.lsb24[i] = static_cast<std::uint8_t>(q & 0xFF);
                }
            }
            const Stereo out = playLooped(std::move(sine), 8800, c.semitones);
            const double sinad =
                sinadDb(std::span(out.left).subspan(8820, 16384), keyHz(c.semitones));
            EXPECT_GE(sinad, c.minSinadDb);
            RecordProperty("sinad_db_" + std::to_string(c.semitones) + "_" + levelName(level),
                           std::to_string(sinad));
        }
    });
}

// A looping voice takes its taps past the loop's end from the loop's start: the frames after the
// end are never heard, here loud ones that any tap read from them would show. A long loop and
// a short one (which renders from a copy written out several times), at steps on either side
// of 1.625, on every vector path the processor has.
TEST(Interpolation, NothingAfterTheLoopEndIsPlayed) {
    struct Case {
        std::uint32_t loopEnd;
        int semitones;
    };
    const Case cases[] = {{8800, -12}, {8800, 3}, {8800, 8}, {8800, 9}, {8800, 14},
                          {300, -12},  {300, 3},  {300, 8},  {300, 9},  {300, 14}};
    onEveryVectorPath([&](engine::synth::VectorLevel) {
        for (const Case& c : cases) {
            SCOPED_TRACE("loop end " + std::to_string(c.loopEnd) + ", " +
                         std::to_string(c.semitones) + " semitones");
            testsupport::SampleSpec sine;
            sine.frames.resize(c.loopEnd + 100, 30000);
            for (std::size_t i = 0; i < c.loopEnd; ++i) {
                sine.frames[i] = static_cast<std::int16_t>(
                    std::lround(0.9 * 32767.0 *
                                std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 100.0)));
            }
            const Stereo out = playLooped(std::move(sine), c.loopEnd, c.semitones);
            // From 0.5 s on: past the first pass through the long loop at every step.
            EXPECT_GE(sinadDb(std::span(out.left).subspan(22050, 16384), keyHz(c.semitones)), 85.0);
        }
    });
}

}  // namespace
