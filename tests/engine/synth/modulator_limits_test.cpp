// Banks that stack modulators to absurd amounts: every generator stays within its range, so a
// second of output is finite and bounded, and a normal note played afterwards (through the
// same reverb and chorus) still sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "signal.h"

namespace {

using engine::sf2::Gen;
using namespace synth_test;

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
    tests::SoundFontBuilder b;
    tests::SampleSpec sine;
    sine.frames = tests::sineFrames(100, 8900);
    sine.loopStart = 200;
    sine.loopEnd = 8800;
    sine.originalKey = 69;
    const int sample = b.addSample(sine);
    tests::ZoneSpec stacked{{tests::gen(Gen::SampleModes, 1)}, {}, sample};
    for (const std::uint8_t cc : stackableControllers()) {
        stacked.mods.push_back({static_cast<std::uint16_t>(engine::sf2::source::kCc | cc),
                                static_cast<std::uint16_t>(engine::sf2::index(destination)),
                                static_cast<std::int16_t>(amount), engine::sf2::source::kNone, 0});
    }
    const int bomb = b.addInstrument({"stacked", {stacked}});
    const int plain = b.addInstrument({"plain", {{{tests::gen(Gen::SampleModes, 1)}, {}, sample}}});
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

INSTANTIATE_TEST_SUITE_P(Synth, StackedModulators, testing::ValuesIn(stackedCases()),
                         [](const auto& param) {
                             return "Gen" + std::to_string(static_cast<int>(param.param.first)) +
                                    (param.param.second > 0 ? "Up" : "Down");
                         });

}  // namespace
