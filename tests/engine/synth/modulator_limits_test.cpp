// Banks that stack modulators to absurd amounts: every generator stays within its range, so a
// second of output is finite and bounded, and a normal note played afterwards (through the
// same reverb and chorus) still sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth_test_support.h"

namespace {

using engine::sf2::Gen;
using namespace testsupport::synth;

// Controllers that may feed modulators: each is a distinct modulator source, so modulators on
// them stack instead of replacing one another.
std::vector<std::uint8_t> stackableControllers() {
    std::vector<std::uint8_t> numbers;
    for (std::uint8_t cc = 1; cc < 32; ++cc) {
        if (cc != 6) {
            numbers.push_back(cc);
        }
    }
    return numbers;
}

// Preset 0 plays the sine with a modulator from every stackable controller to `destination`,
// each at `amount`; preset 1 plays the plain sine.
std::shared_ptr<const engine::sf2::SoundFont> stackedBank(Gen destination, int amount) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sine;
    sine.frames = testsupport::sineFrames(100, 8900);
    sine.loopStart = 200;
    sine.loopEnd = 8800;
    sine.originalKey = 69;
    const int sample = b.addSample(sine);
    testsupport::ZoneSpec stacked{{testsupport::gen(Gen::SampleModes, 1)}, {}, sample};
    for (const std::uint8_t cc : stackableControllers()) {
        stacked.mods.push_back({static_cast<std::uint16_t>(engine::sf2::source::kCc | cc),
                                static_cast<std::uint16_t>(engine::sf2::index(destination)),
                                static_cast<std::int16_t>(amount), engine::sf2::source::kNone, 0});
    }
    const int bomb = b.addInstrument({"stacked", {stacked}});
    const int plain =
        b.addInstrument({"plain", {{{testsupport::gen(Gen::SampleModes, 1)}, {}, sample}}});
    b.addPreset({"stacked", 0, 0, {{{}, {}, bomb}}});
    b.addPreset({"plain", 0, 1, {{{}, {}, plain}}});
    return b.load();
}

class StackedModulators : public testing::TestWithParam<std::pair<Gen, int>> {};

TEST_P(StackedModulators, StayFiniteAndBoundedAndLeaveLaterNotesAlone) {
    const auto [destination, amount] = GetParam();
    engine::synth::SynthOptions options;  // reverb and chorus on: one bad voice must not
                                          // poison their feedback
    auto synth = makeSynth(stackedBank(destination, amount), options);
    for (const std::uint8_t cc : stackableControllers()) {
        synth->shortMessage(0xB0, cc, 127);
    }
    synth->shortMessage(0x90, 69, 127);
    synth->shortMessage(0x90, 40, 127);
    synth->shortMessage(0xE0, 0x7F, 0x7F);
    synth->shortMessage(0xD0, 127, 0);
    const Stereo bomb = render(*synth, frames(1.0));
    for (const auto* side : {&bomb.left, &bomb.right}) {
        for (const float x : *side) {
            ASSERT_TRUE(std::isfinite(x));
            ASSERT_LT(std::abs(x), 1e6f);
        }
    }
    synth->shortMessage(0xB0, 120, 0);
    render(*synth, frames(0.2));
    synth->shortMessage(0xC1, 1, 0);
    synth->shortMessage(0x91, 69, 100);
    const Stereo later = render(*synth, frames(0.3));
    const auto steady = std::span(later.left).subspan(frames(0.1));
    EXPECT_GT(rms(steady), 0.01);
    EXPECT_TRUE(
        std::all_of(steady.begin(), steady.end(), [](float x) { return std::isfinite(x); }));
}

std::vector<std::pair<Gen, int>> stackedCases() {
    std::vector<std::pair<Gen, int>> cases;
    for (int g = 5; g <= 56; ++g) {
        const auto& info = engine::sf2::genTable()[static_cast<std::size_t>(g)];
        // Sample offsets are read from the zone at note-on; the rest is modulated live.
        const bool offset = g == 12 || g == 45 || g == 50;
        if (info.used && !offset && g != 41 && g != 53 && g != 54 && g != 57) {
            cases.emplace_back(static_cast<Gen>(g), 32767);
            cases.emplace_back(static_cast<Gen>(g), -32768);
        }
    }
    return cases;
}

// A zone may ask for 96 dB of tremolo and a filter peak 48 dB over unity within the generators'
// ranges: a voice's gain stays within 12 dB over a full-scale sample, and with its resonance
// peak within 24 dB, so float output stays near full scale whatever the bank. (The resonance
// here is 35 dB, on a sine high enough for it to ring up within the second.)
TEST(VoiceLevel, StaysWithinAFewDecibelsOfFullScaleOnAnyBank) {
    const int key = 93;          // two octaves over the sine's root: 1764 Hz
    const int sineCents = 9304;  // the cutoff there: 8.176 Hz x 2^(9304/1200)
    struct Case {
        const char* name;
        std::vector<testsupport::GenSpec> gens;
        float ceiling;  // over the sine's own level
    };
    const Case cases[] = {
        {"tremolo", {testsupport::gen(Gen::ModLfoToVolume, 960)}, 4.0f},
        {"resonance at the sine",
         {testsupport::gen(Gen::InitialFilterFc, sineCents),
          testsupport::gen(Gen::InitialFilterQ, 700)},
         16.0f},
        {"both",
         {testsupport::gen(Gen::ModLfoToVolume, 960),
          testsupport::gen(Gen::InitialFilterFc, sineCents),
          testsupport::gen(Gen::InitialFilterQ, 700)},
         16.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SineFontOptions font;
        font.gens = c.gens;
        font.gens.push_back(testsupport::gen(Gen::SampleModes, 1));
        // Without the default velocity-to-cutoff modulator, the cutoff stays on the sine.
        using namespace engine::sf2::source;
        font.mods = {{kVelocity | kNegative,
                      static_cast<std::uint16_t>(engine::sf2::index(Gen::InitialFilterFc)), 0, 0,
                      0}};
        engine::synth::SynthOptions options = dryOptions();
        options.gain = 1.0f / 0.32f;  // no headroom: a full-scale sample at 0 dB comes out at 1
        auto synth = makeSynth(testsupport::sineFont(font).load(), options);
        synth->shortMessage(0xB0, 7, 127);
        synth->shortMessage(0x90, key, 127);
        const Stereo out = render(*synth, frames(1.0));
        float peak = 0.0f;
        for (const float x : out.left) {
            peak = std::max(peak, std::abs(x));
        }
        EXPECT_LE(peak, c.ceiling * 0.5f * 1.001f);  // the sine is at half of full scale
        EXPECT_GT(peak, 0.05f);
    }
}

INSTANTIATE_TEST_SUITE_P(Synth, StackedModulators, testing::ValuesIn(stackedCases()),
                         [](const auto& param) {
                             return "Gen" + std::to_string(static_cast<int>(param.param.first)) +
                                    (param.param.second > 0 ? "Up" : "Down");
                         });

}  // namespace
