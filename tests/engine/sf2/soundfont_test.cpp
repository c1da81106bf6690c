// The reader flattens presets into regions as SoundFont 2.04 prescribes: global zones, preset
// values added to instrument values and clamped, ranges intersected, modulators merged.
#include <gtest/gtest.h>

#include <cstring>

#include "soundfont_builder.h"

namespace {

using engine::sf2::Gen;
using engine::sf2::index;
using engine::sf2::Modulator;
using testsupport::gen;
using testsupport::keyRange;
using testsupport::velRange;

TEST(SoundFont, OneSineBankLoads) {
    const auto font = testsupport::sineFont().load();
    EXPECT_EQ(font->name(), "Test bank");
    EXPECT_EQ(font->versionMajor(), 2);
    EXPECT_EQ(font->versionMinor(), 4);
    ASSERT_EQ(font->presets().size(), 1u);
    const auto* preset = font->findPreset(0, 0);
    ASSERT_NE(preset, nullptr);
    // A bank or program the font lacks gives nullptr, with no fallback to a neighbouring preset.
    EXPECT_EQ(font->findPreset(0, 1), nullptr);
    EXPECT_EQ(font->findPreset(128, 0), nullptr);
    const auto regions = font->regions(*preset);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].gens[index(Gen::SampleModes)], 1);
    // 13500 and 100 are the standard's defaults for these two generators: a region carries a value
    // for them even where the zone sets none.
    EXPECT_EQ(regions[0].gens[index(Gen::InitialFilterFc)], 13500);
    EXPECT_EQ(regions[0].gens[index(Gen::ScaleTuning)], 100);

    const auto view = font->sample(regions[0].sampleIndex);
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(view.frames, 8900u);
    EXPECT_EQ(view.loopStart, 200u);
    // The loop spans 8800 - 200 = 8600 frames, which is 86 whole cycles of 100 frames, so its end
    // joins its start without a jump.
    EXPECT_EQ(view.loopEnd, 8800u);
    EXPECT_EQ(view.originalKey, 69);
    // A bank with 16-bit data alone has no low bytes to point at.
    EXPECT_EQ(view.lsb24, nullptr);
    // Frame 25 is the sine's peak: a quarter of a 100-frame cycle.
    std::int16_t peak = 0;
    // pcm16 is addressed in bytes, so frame 25 starts at byte 50.
    std::memcpy(&peak, view.pcm16 + 50, 2);
    EXPECT_EQ(peak, 16384);
}

TEST(SoundFont, PresetValuesAddToInstrumentValuesAndClamp) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sample;
    sample.frames = testsupport::sineFrames(100, 1000);
    const int s = b.addSample(sample);
    // The last member of a zone is its sample, or -1 for none. Without one, the first zone is
    // global and supplies defaults to the others, while a later one is dropped.
    const int inst = b.addInstrument(
        {"i",
         {{{gen(Gen::InitialAttenuation, 100), gen(Gen::Pan, -200)}, {}, -1},  // global
          {{keyRange(40, 80), gen(Gen::Pan, 300), gen(Gen::CoarseTune, 100)}, {}, s},
          {{keyRange(0, 39)}, {}, -1},  // no sample: ignored
          {{keyRange(81, 127), velRange(0, 63)}, {}, s}}});
    // Here the last member of a zone names an instrument, and again the first zone, having none,
    // is the global one.
    b.addPreset({"p",
                 1,
                 5,
                 {{{gen(Gen::InitialAttenuation, 50)}, {}, -1},  // global
                  {{keyRange(60, 100), gen(Gen::CoarseTune, 50), gen(Gen::SampleModes, 3),
                    gen(Gen::ExclusiveClass, 9)},
                   {},
                   inst}}});
    const auto font = b.load();
    const auto* preset = font->findPreset(1, 5);
    ASSERT_NE(preset, nullptr);
    const auto regions = font->regions(*preset);
    // One preset zone meets three local instrument zones, and the one without a sample yields
    // nothing, which leaves two regions in instrument zone order.
    ASSERT_EQ(regions.size(), 2u);

    const auto& first = regions[0];
    EXPECT_EQ(first.keyLo, 60);  // 40..80 within 60..100
    EXPECT_EQ(first.keyHi, 80);
    EXPECT_EQ(first.gens[index(Gen::Pan)], 300);  // local replaces global
    // Both values come from global zones: 100 from the instrument plus 50 from the preset.
    EXPECT_EQ(first.gens[index(Gen::InitialAttenuation)], 150);
    EXPECT_EQ(first.gens[index(Gen::CoarseTune)], 120);  // 100 + 50 clamped to 120
    // Instrument-only generators in a preset zone are ignored.
    EXPECT_EQ(first.gens[index(Gen::SampleModes)], 0);
    EXPECT_EQ(first.gens[index(Gen::ExclusiveClass)], 0);

    const auto& second = regions[1];
    // 81..127 within 60..100 leaves 81..100. The preset zone sets no velocity range, so the
    // instrument's upper limit of 63 stays.
    EXPECT_EQ(second.keyLo, 81);
    EXPECT_EQ(second.keyHi, 100);
    EXPECT_EQ(second.velHi, 63);
    EXPECT_EQ(second.gens[index(Gen::Pan)], -200);  // from the instrument's global zone
    // Limits are inclusive, so the two misses sit one step outside: velocity 64 against 63, and
    // key 101 against 100.
    EXPECT_TRUE(second.matches(90, 10));
    EXPECT_FALSE(second.matches(90, 64));
    EXPECT_FALSE(second.matches(101, 10));
}

TEST(SoundFont, ModulatorsMergeWithTheDefaults) {
    using namespace engine::sf2::source;
    const auto attenuation = static_cast<std::uint16_t>(index(Gen::InitialAttenuation));
    // Same source and destination as the standard's default velocity-to-attenuation modulator,
    // whose amount is 960, so this one has to take its place.
    const Modulator velocityCurve{kVelocity | kNegative | kConcave, attenuation, 480, 0, 0};
    const Modulator cc74{kCc | 74, static_cast<std::uint16_t>(index(Gen::InitialFilterFc)), -1200,
                         0, 0};
    const Modulator link{kLink, attenuation, 100, 0, 0};  // unsupported: ignored
    testsupport::SineFontOptions options;
    options.mods = {velocityCurve, cc74, link};
    const auto font = testsupport::sineFont(options).load();
    const auto mods = font->modulators(font->regions(*font->findPreset(0, 0))[0]);
    ASSERT_EQ(mods.size(), 11u);  // the ten defaults, one replaced, plus CC74
    int velocityMods = 0;
    for (const Modulator& m : mods) {
        // Finding exactly one with amount 480 shows that the default was replaced, neither kept
        // beside the new one nor summed with it to 960 + 480 = 1440.
        if (m.sameKind(velocityCurve)) {
            ++velocityMods;
            EXPECT_EQ(m.amount, 480);
        }
        EXPECT_NE(m.source, kLink);
    }
    EXPECT_EQ(velocityMods, 1);
    // A modulator that matches no default is appended after the ten.
    EXPECT_TRUE(mods.back().sameKind(cc74));
}

TEST(SoundFont, StereoPairsAnd24BitSamples) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec left;
    left.name = "left";
    left.frames = testsupport::sineFrames(100, 500);
    // The 24-bit extension stores one extra low byte per frame, so its length must match the 500
    // frames.
    left.lsb24.assign(500, 0x7F);
    left.type = engine::sf2::sample_type::kLeft;
    left.link = 1;
    // The copy keeps the frames and low bytes; only name, type and link differ. Each link holds
    // the other sample's index, 1 on the left and 0 on the right.
    testsupport::SampleSpec right = left;
    right.name = "right";
    right.type = engine::sf2::sample_type::kRight;
    right.link = 0;
    b.addSample(left);
    b.addSample(right);
    const int inst = b.addInstrument(
        {"stereo", {{{gen(Gen::Pan, -500)}, {}, 0}, {{gen(Gen::Pan, 500)}, {}, 1}}});
    b.addPreset({"stereo", 0, 0, {{{}, {}, inst}}});
    const auto font = b.load();
    const auto samples = font->samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].type, engine::sf2::sample_type::kLeft);
    EXPECT_EQ(samples[0].link, 1);
    EXPECT_EQ(samples[1].link, 0);
    const auto view = font->sample(1);
    ASSERT_NE(view.lsb24, nullptr);
    // lsb24 is indexed by frame, one byte each, unlike pcm16 with two.
    EXPECT_EQ(view.lsb24[3], 0x7F);
    EXPECT_EQ(view.loopStart, view.loopEnd);  // no loop given
}

TEST(SoundFont, OddChunkWithoutPadByteStillReads) {
    // Some SF3 writers leave out the pad byte after an odd-sized chunk.
    testsupport::SoundFontBuilder b = testsupport::sineFont();
    b.setName("Abcd");  // "Abcd\0": five bytes, so the builder pads
    auto bytes = b.build();
    const std::size_t inam = testsupport::findChunk(bytes, "INAM");
    ASSERT_NE(inam, static_cast<std::size_t>(-1));
    // The pad byte follows the 8-byte header and the five bytes of text, at inam + 13. INAM's own
    // size stays 5, since RIFF never counts the pad there.
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(inam + 8 + 5));
    // Takes the offset of a chunk's id and lowers the size stored 4 bytes after it by one. Only
    // the chunks around INAM need this, because their sizes did count the pad byte.
    auto shrink = [&](std::size_t at) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        --size;
        std::memcpy(bytes.data() + at + 4, &size, 4);
    };
    shrink(0);                                      // RIFF
    shrink(testsupport::findChunk(bytes, "LIST"));  // LIST INFO
    const auto font = engine::sf2::SoundFont::fromBytes(bytes, "odd.sf2");
    EXPECT_EQ(font->name(), "Abcd");
    // The name alone would not prove much, as it is read before the gap; finding the preset shows
    // that the chunks after it were still located.
    EXPECT_NE(font->findPreset(0, 0), nullptr);
}

TEST(SoundFont, OpensFromDiskAndNamesTheFileWhenUnnamed) {
    const auto path = std::filesystem::temp_directory_path() / "orvalin_sf2_test_unnamed.sf2";
    testsupport::SoundFontBuilder b = testsupport::sineFont();
    b.setName("");
    b.write(path);
    const auto font = engine::sf2::SoundFont::open(path);
    // The name is the last part of the path with its extension, not the whole path.
    EXPECT_EQ(font->name(), "orvalin_sf2_test_unnamed.sf2");
    EXPECT_EQ(font->path(), path);
    std::filesystem::remove(path);
}

}  // namespace
