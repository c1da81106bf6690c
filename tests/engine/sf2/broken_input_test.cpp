// Broken SoundFonts end in one LoadError line naming the file, the reason and the offset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/error.h"
#include "soundfont_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes in the host's byte order, which agrees with RIFF's little-endian sizes only on a
// little-endian host. There is no bounds check, so at + 4 must lie within the buffer.
void put32(Bytes& b, std::size_t at, std::uint32_t value) {
    std::memcpy(b.data() + at, &value, 4);
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, b.data() + at, 4);
    return value;
}
// Gives the offset of a chunk's four-byte id, so its size field is at + 4 and its body at + 8. For
// a list type such as pdta it lands on the type, 8 bytes past the id of the enclosing LIST. A miss
// is reported with EXPECT because ASSERT can't be used in a function that returns a value.
std::size_t at(const Bytes& b, const char* id) {
    const std::size_t offset = testsupport::findChunk(b, id);
    EXPECT_NE(offset, static_cast<std::size_t>(-1)) << id;
    return offset;
}

// The reason is compared word for word, and several reasons contain sizes that follow from the
// bank sineFont() builds, so a change to that bank can change the texts expected here.
struct BrokenCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenInput : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenInput, FailsWithOneClearLine) {
    Bytes bytes = testsupport::sineFont().build();
    GetParam().damage(bytes);
    try {
        engine::sf2::SoundFont::fromBytes(bytes, "broken.sf2");
        FAIL() << "loaded a broken SoundFont";
    } catch (const engine::common::LoadError& e) {
        EXPECT_EQ(e.reason(), GetParam().reason);
        EXPECT_EQ(e.file(), "broken.sf2");
        // The offset may equal the size: in the Empty case both have to be 0.
        EXPECT_LE(e.offset(), bytes.size());
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

// TruncatedInPresetData cuts the bytes but leaves the stored sizes alone, so the list still claims
// 344 bytes, and the reason has to name that list rather than the RIFF chunk around it.
const BrokenCase kCases[] = {
    {"Empty", [](Bytes& b) { b.clear(); }, "too short for a SoundFont"},
    {"NotRiff", [](Bytes& b) { b[3] = 'X'; }, "not a RIFF file"},
    {"WaveFile", [](Bytes& b) { std::memcpy(b.data() + 8, "WAVE", 4); },
     "not a SoundFont (RIFF form 'WAVE')"},
    {"TruncatedInPresetData", [](Bytes& b) { b.resize(b.size() - 100); },
     "chunk 'LIST' of 344 bytes runs past the end of its parent"},
    {"ChunkLongerThanItsList", [](Bytes& b) { put32(b, at(b, "phdr") + 4, 100000); },
     "chunk 'phdr' of 100000 bytes runs past the end of its parent"},
    {"RecordSizeMismatch",
     [](Bytes& b) {
         // Two 46-byte records, one sample and the terminal one, make 92 bytes; 92 - 2 = 90 cuts
         // into the second.
         const std::size_t shdr = at(b, "shdr");
         put32(b, shdr + 4, get32(b, shdr + 4) - 2);
     },
     "'shdr' chunk size 90 is not a multiple of 46"},
    {"MissingSampleHeaders", [](Bytes& b) { std::memcpy(b.data() + at(b, "shdr"), "xxxx", 4); },
     "missing 'shdr' chunk in the preset data"},
    {"MissingPresetData", [](Bytes& b) { std::memcpy(b.data() + at(b, "pdta"), "xxxx", 4); },
     "missing preset data (pdta list)"},
    {"SoundFontVersionOne", [](Bytes& b) { b[at(b, "ifil") + 8] = 1; },
     "unsupported SoundFont version 1.4"},
    {"PresetBagsBackwards",
     [](Bytes& b) {
         // The terminal preset record's bag index (38 + 24 bytes into phdr's body).
         b[at(b, "phdr") + 8 + 38 + 24] = 0xFF;
     },
     "preset bag indices out of order"},
    {"BagPointsPastGenerators", [](Bytes& b) { b[at(b, "ibag") + 8 + 4] = 0x40; },
     "'ibag' index out of range"},
    {"NoPresets",
     [](Bytes& b) {
         // Drop the only preset record: phdr keeps just its terminal record.
         const std::size_t phdr = at(b, "phdr");
         // The sizes of phdr, RIFF and the pdta list all count the 38 erased bytes, so each must
         // shrink by 38. Otherwise the case would test a size mismatch instead of the record
         // count.
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(phdr + 8),
                 b.begin() + static_cast<std::ptrdiff_t>(phdr + 8 + 38));
         put32(b, phdr + 4, 38);
         put32(b, 4, get32(b, 4) - 38);
         const std::size_t pdta = at(b, "pdta") - 8;
         put32(b, pdta + 4, get32(b, pdta + 4) - 38);
     },
     "'phdr' chunk has 1 records, at least 2 needed"},
};

// GoogleTest builds the test names from these strings, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(SoundFont, BrokenInput, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(BrokenInput, MissingFileNamesTheReason) {
    try {
        engine::sf2::SoundFont::open("/nonexistent/orvalin/missing.sf2");
        FAIL();
    } catch (const engine::common::LoadError& e) {
        EXPECT_EQ(e.reason(), "cannot open: No such file or directory");
        EXPECT_EQ(e.file(), "/nonexistent/orvalin/missing.sf2");
    }
}

TEST(BrokenInput, SampleOutsideTheDataIsSkippedNotPlayed) {
    // A sloppy bank: the best effort drops the zone whose sample lies outside smpl.
    Bytes bytes = testsupport::sineFont().build();
    const std::size_t shdr = testsupport::findChunk(bytes, "shdr");
    // In a sample header the end follows a 20-byte name and a 4-byte start, hence byte 24.
    put32(bytes, shdr + 8 + 24, 1000000);  // end of the first sample
    const auto font = engine::sf2::SoundFont::fromBytes(bytes, "sloppy.sf2");
    const auto* preset = font->findPreset(0, 0);
    ASSERT_NE(preset, nullptr);
    // The load itself succeeds; the bad sample shows only as a missing region and an empty view.
    EXPECT_TRUE(font->regions(*preset).empty());
    EXPECT_TRUE(font->sample(0).empty());
}

}  // namespace
