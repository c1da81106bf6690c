// Hostile RIFF structure: the three lists in any order or repeated, and sample headers that
// point anywhere. A bank either loads with every region's sample inside the bank's own data, or
// ends in one LoadError line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "common/error.h"
#include "soundfont_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, b.data() + at, 4);
    return value;
}
void put32(Bytes& b, std::size_t at, std::uint32_t value) {
    std::memcpy(b.data() + at, &value, 4);
}
void put16(Bytes& b, std::size_t at, std::uint16_t value) {
    std::memcpy(b.data() + at, &value, 2);
}

// The top-level chunks of a built bank, each whole with its header: INFO, sdta, pdta.
struct Lists {
    Bytes info, sdta, pdta;
};

Lists split(const Bytes& file) {
    std::vector<Bytes> parts;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size = 8 + get32(file, at + 4);
        parts.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size + (size & 1);
    }
    return {parts.at(0), parts.at(1), parts.at(2)};
}

Bytes riff(const std::vector<Bytes>& lists) {
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k'};
    for (const Bytes& list : lists) {
        file.insert(file.end(), list.begin(), list.end());
    }
    put32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

// The lists of the one-sine bank, of another bank whose single sample is ten frames long (its
// sample data and sample headers are smaller), and a list of an unknown type.
enum class Part { Info, Sdta, Pdta, TinyInfo, TinySdta, TinyPdta, Unknown };

Bytes part(Part which) {
    static const Lists sine = split(testsupport::sineFont().build());
    static const Lists tiny = [] {
        testsupport::SoundFontBuilder b;
        testsupport::SampleSpec sample;
        sample.frames = testsupport::sineFrames(10, 10);
        const int s = b.addSample(sample);
        const int i = b.addInstrument({"i", {{{}, {}, s}}});
        b.addPreset({"p", 0, 0, {{{}, {}, i}}});
        return split(b.build());
    }();
    switch (which) {
        case Part::Info:
            return sine.info;
        case Part::Sdta:
            return sine.sdta;
        case Part::Pdta:
            return sine.pdta;
        case Part::TinyInfo:
            return tiny.info;
        case Part::TinySdta:
            return tiny.sdta;
        case Part::TinyPdta:
            return tiny.pdta;
        case Part::Unknown:
            break;
    }
    return {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'x', 'y', 'z', 'w'};
}

struct ListCase {
    const char* name;
    std::vector<Part> parts;
    const char* error;  // nullptr: the bank loads and plays the one-sine bank's sine
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class ListOrder : public testing::TestWithParam<ListCase> {};

TEST_P(ListOrder, LoadsEachListOnceOrFails) {
    std::vector<Bytes> lists;
    for (const Part p : GetParam().parts) {
        lists.push_back(part(p));
    }
    const Bytes bytes = riff(lists);
    if (GetParam().error != nullptr) {
        try {
            engine::sf2::SoundFont::fromBytes(bytes, "lists.sf2");
            FAIL() << "loaded";
        } catch (const engine::common::LoadError& e) {
            EXPECT_EQ(e.reason(), GetParam().error);
            EXPECT_LE(e.offset(), bytes.size());
        }
        return;
    }
    const auto font = engine::sf2::SoundFont::fromBytes(bytes, "lists.sf2");
    EXPECT_EQ(font->name(), "Test bank");
    const auto* preset = font->findPreset(0, 0);
    ASSERT_NE(preset, nullptr);
    ASSERT_EQ(font->regions(*preset).size(), 1u);
    const auto view = font->sample(font->regions(*preset)[0].sampleIndex);
    ASSERT_EQ(view.frames, 8900u);
    std::int16_t peak = 0;
    std::memcpy(&peak, view.pcm16 + 50, 2);
    EXPECT_EQ(peak, 16384);
}

using enum Part;
const ListCase kListCases[] = {
    {"InOrder", {Info, Sdta, Pdta}, nullptr},
    {"PresetDataBeforeSampleData", {Info, Pdta, Sdta}, nullptr},
    {"InfoLast", {Sdta, Pdta, Info}, nullptr},
    {"UnknownListBetween", {Info, Unknown, Sdta, Pdta}, nullptr},
    // A second preset list would replace the sample headers the first one's zones index.
    {"SecondPresetData", {Info, Sdta, Pdta, TinyPdta}, "a second 'pdta' list"},
    // A second sample list after the presets would replace the data their headers were
    // checked against.
    {"SecondSampleDataAfterThePresets", {Info, Sdta, Pdta, TinySdta}, "a second 'sdta' list"},
    {"SecondInfo", {Info, TinyInfo, Sdta, Pdta}, "a second 'INFO' list"},
};

INSTANTIATE_TEST_SUITE_P(SoundFont, ListOrder, testing::ValuesIn(kListCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Damage to the sine bank's one sample header (46 bytes after the 'shdr' chunk header) or to
// the zone's links; `playable` says whether the preset keeps a region.
struct HeaderCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool playable;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

std::size_t header(const Bytes& b) {
    return testsupport::findChunk(b, "shdr") + 8;
}

class SampleHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(SampleHeaders, RegionsOnlyReachTheBanksOwnData) {
    Bytes bytes = testsupport::sineFont().build();
    GetParam().damage(bytes);
    const auto font = engine::sf2::SoundFont::fromBytes(bytes, "headers.sf2");
    const auto* preset = font->findPreset(0, 0);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(font->regions(*preset).size(), GetParam().playable ? 1u : 0u);
    const std::size_t smplFrames = get32(bytes, testsupport::findChunk(bytes, "smpl") + 4) / 2;
    for (const auto& region : font->regions(*preset)) {
        const auto* sample = font->sampleHeader(region.sampleIndex);
        ASSERT_NE(sample, nullptr);
        const auto view = font->sample(region.sampleIndex);
        ASSERT_FALSE(view.empty());
        EXPECT_LE(sample->start + std::size_t{view.frames}, smplFrames);
        EXPECT_LE(view.loopStart, view.loopEnd);
        EXPECT_LE(view.loopEnd, view.frames);
        const auto* partner = font->sampleHeader(sample->link);
        if (partner == nullptr) {
            EXPECT_TRUE(font->sample(sample->link).empty());
        }
    }
}

const HeaderCase kHeaderCases[] = {
    {"Intact", [](Bytes&) {}, true},
    {"EndPastTheData", [](Bytes& b) { put32(b, header(b) + 24, 1000000); }, false},
    {"EndAtTheTopOfTheRange", [](Bytes& b) { put32(b, header(b) + 24, 0xFFFFFFFF); }, false},
    {"StartAfterEnd", [](Bytes& b) { put32(b, header(b) + 20, 9000); }, false},
    {"StartAndEndBothHuge",
     [](Bytes& b) {
         put32(b, header(b) + 20, 0xFFFFFFF0);
         put32(b, header(b) + 24, 0xFFFFFFFF);
     },
     false},
    {"LoopOutsideTheSample",
     [](Bytes& b) {
         put32(b, header(b) + 28, 0xFFFFFF00);
         put32(b, header(b) + 32, 0xFFFFFFFF);
     },
     true},
    {"LoopBackwards",
     [](Bytes& b) {
         put32(b, header(b) + 28, 8000);
         put32(b, header(b) + 32, 100);
     },
     true},
    {"StereoLinkPastTheTable",
     [](Bytes& b) {
         put16(b, header(b) + 42, 0xFFFF);
         put16(b, header(b) + 44, engine::sf2::sample_type::kLeft);
     },
     true},
    {"RomSample", [](Bytes& b) { put16(b, header(b) + 44, engine::sf2::sample_type::kRom); },
     false},
    // The zone's last generator is its sample (igen) or instrument (pgen) link.
    {"SampleLinkPastTheTable",
     [](Bytes& b) {
         const std::size_t igen = testsupport::findChunk(b, "igen");
         const std::size_t links = get32(b, igen + 4) / 4 - 1;
         put16(b, igen + 8 + 4 * (links - 1) + 2, 7);
     },
     false},
    {"InstrumentLinkPastTheTable",
     [](Bytes& b) {
         const std::size_t pgen = testsupport::findChunk(b, "pgen");
         put16(b, pgen + 8 + 2, 9);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(SoundFont, SampleHeaders, testing::ValuesIn(kHeaderCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
