// Modulator lists stay small however a bank multiplies them: identical lists are stored once,
// a zone keeps at most 64 distinct modulators, and all lists share one budget.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "common/error.h"
#include "soundfont_builder.h"

namespace {

using engine::sf2::Modulator;

// The n-th of over 20,000 distinct supported modulators, none of the kind of a default one: a
// controller (2 to 31 but 6, 7 and 10) with one of sixteen shapes, on a destination.
Modulator distinct(int n) {
    static const std::vector<std::uint16_t> destinations = [] {
        std::vector<std::uint16_t> out;
        for (std::uint16_t g = 0; g < engine::sf2::kGenCount; ++g) {
            if (engine::sf2::isSupported({engine::sf2::source::kCc | 1, g, 1, 0, 0})) {
                out.push_back(g);
            }
        }
        return out;
    }();
    static const std::vector<int> controllers = [] {
        std::vector<int> out;
        for (int cc = 2; cc < 32; ++cc) {
            if (cc != 6 && cc != 7 && cc != 10) {
                out.push_back(cc);
            }
        }
        return out;
    }();
    const auto count = static_cast<int>(controllers.size());
    Modulator m;
    m.source = static_cast<std::uint16_t>(engine::sf2::source::kCc |
                                          controllers[static_cast<std::size_t>(n % count)] |
                                          ((n / count) % 16) << 8);
    m.destination = destinations.at(static_cast<std::size_t>(n / count / 16));
    m.amount = 100;
    return m;
}

// One instrument: a global zone with `globalMods` modulators, then `zones` zones on the sample,
// each with `localMods` modulators of its own (different in every zone).
testsupport::SoundFontBuilder bank(int globalMods, int zones, int localMods) {
    testsupport::SoundFontBuilder b;
    testsupport::SampleSpec sample;
    sample.frames = testsupport::sineFrames(100, 200);
    const int s = b.addSample(sample);
    testsupport::InstrumentSpec instrument;
    testsupport::ZoneSpec global;
    for (int i = 0; i < globalMods; ++i) {
        global.mods.push_back(distinct(i));
    }
    instrument.zones.push_back(global);
    for (int z = 0; z < zones; ++z) {
        testsupport::ZoneSpec zone{{}, {}, s};
        for (int i = 0; i < localMods; ++i) {
            zone.mods.push_back(distinct(globalMods + z * localMods + i));
        }
        instrument.zones.push_back(zone);
    }
    const int i = b.addInstrument(instrument);
    b.addPreset({"p", 0, 0, {{{}, {}, i}}});
    return b;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 7000 global modulators over 10,000 zones, 150 KB on disk: copied into every zone it took
// three quarters of a gigabyte before the load failed.
TEST(ModulatorLists, GlobalListIsSharedNotCopiedIntoEveryZone) {
    const auto bytes = bank(7000, 10000, 0).build();
    ASSERT_LT(bytes.size(), 160'000u);
    const long before = peakKilobytes();
    const auto font = engine::sf2::SoundFont::fromBytes(bytes, "bomb.sf2");
    EXPECT_LT(peakKilobytes() - before, 32 * 1024);
    const auto regions = font->regions(font->presets()[0]);
    ASSERT_EQ(regions.size(), 10000u);
    const auto first = font->modulators(regions[0]);
    EXPECT_EQ(first.size(), 64u);
    for (const auto& region : regions) {
        EXPECT_EQ(font->modulators(region).data(), first.data());
        EXPECT_EQ(font->modulators(region).size(), first.size());
    }
    EXPECT_EQ(font->warnings(),
              std::vector<std::string>{"6946 modulators beyond 64 in one zone are ignored"});
}

TEST(ModulatorLists, ZoneKeepsTheFirstDistinctModulatorsUpToTheCap) {
    struct Case {
        int globalMods, localMods;
        std::size_t kept;  // with the ten defaults
        int dropped;       // beyond the cap in the global zone, and again in the zone
    };
    const Case cases[] = {{0, 0, 10, 0},  {20, 20, 50, 0},  {54, 0, 64, 0},
                          {0, 54, 64, 0}, {60, 10, 64, 16}, {100, 0, 64, 46}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.globalMods) + " global, " + std::to_string(c.localMods) +
                     " local");
        const auto font = bank(c.globalMods, 1, c.localMods).load();
        const auto mods = font->modulators(font->regions(font->presets()[0])[0]);
        ASSERT_EQ(mods.size(), c.kept);
        if (c.kept > 10) {
            EXPECT_TRUE(mods[10].sameKind(distinct(0)));
        }
        EXPECT_EQ(font->warnings().size(), c.dropped > 0 ? 1u : 0u);
        if (c.dropped > 0) {
            EXPECT_EQ(font->warnings()[0],
                      std::to_string(c.dropped) + " modulators beyond 64 in one zone are ignored");
        }
    }
}

// Every zone's list differs by one modulator of its own: 20,000 lists of 64 are over budget.
TEST(ModulatorLists, DistinctListsAreChargedAgainstOneBudget) {
    try {
        bank(53, 20000, 1).load();
        FAIL() << "loaded";
    } catch (const engine::common::LoadError& e) {
        EXPECT_EQ(e.reason(), "too many distinct modulator lists: more than 1048576 modulators");
    }
    EXPECT_NO_THROW(bank(53, 10000, 1).load());
}

}  // namespace
