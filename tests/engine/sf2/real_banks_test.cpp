// Smoke tests with the General MIDI banks Debian ships: the SF2 of csound-soundfont and the
// SF3 of fluidr3mono-gm-soundfont (Ogg Vorbis samples, odd chunk without pad byte).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sf2/soundfont.h"

namespace {

// Both paths are optional: a test whose bank is not installed skips itself instead of failing.
const char* const kSf2 = "/usr/share/sounds/sf2/sf_GMbank.sf2";
const char* const kSf3 = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";

// Returns the largest magnitude, 0 for an empty view. pcm16 counts in bytes, so frame i starts at
// 2 * i, and memcpy reads it whatever its alignment.
double peakOf(const engine::sf2::SampleView& view) {
    double peak = 0;
    for (std::uint32_t i = 0; i < view.frames; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, view.pcm16 + 2 * i, 2);
        peak = std::max(peak, std::abs(static_cast<double>(v)));
    }
    return peak;
}

// An ASSERT in here ends only this helper, not the test that called it.
void expectGeneralMidi(const engine::sf2::SoundFont& font) {
    // Programs count from 0, so these are General MIDI's piano, violin and flute; bank 128 holds
    // the percussion.
    for (const auto& [bank, program] : {std::pair{0, 0}, {0, 40}, {0, 73}, {128, 0}}) {
        SCOPED_TRACE(testing::Message() << bank << ":" << program);
        const auto* preset = font.findPreset(bank, program);
        ASSERT_NE(preset, nullptr);
        const auto regions = font.regions(*preset);
        ASSERT_FALSE(regions.empty());
        const auto view = font.sample(regions[0].sampleIndex);
        ASSERT_FALSE(view.empty());
        // loopEnd is exclusive, so it may equal the frame count.
        EXPECT_LE(view.loopEnd, view.frames);
        // A threshold of 100 out of 32768 only tells real audio from near silence.
        EXPECT_GT(peakOf(view), 100.0);
    }
}

TEST(RealBanks, CsoundGeneralMidiSf2) {
    if (!std::filesystem::exists(kSf2)) {
        GTEST_SKIP() << kSf2 << " not installed";
    }
    const auto font = engine::sf2::SoundFont::open(kSf2);
    // General MIDI defines 128 melodic programs, and percussion presets come on top.
    EXPECT_GE(font->presets().size(), 128u);
    expectGeneralMidi(*font);
}

TEST(RealBanks, FluidR3MonoSf3) {
    if (!std::filesystem::exists(kSf3)) {
        GTEST_SKIP() << kSf3 << " not installed";
    }
    const auto font = engine::sf2::SoundFont::open(kSf3);
    EXPECT_EQ(font->versionMajor(), 3);
    EXPECT_GE(font->presets().size(), 128u);
    expectGeneralMidi(*font);
    // The second request comes from the cache: same frames, same address.
    const auto* piano = font->findPreset(0, 0);
    const auto index = font->regions(*piano)[0].sampleIndex;
    EXPECT_EQ(font->sample(index).pcm16, font->sample(index).pcm16);
}

}  // namespace
