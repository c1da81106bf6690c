// Samples are read into memory the bank owns on first use: a file changed or cut short while in
// use is a read error on the next sample (never a fault), samples already read keep playing,
// and the memory that samples take is bounded and said once when full.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "soundfont_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two sine samples one after the other in the sample data, each with a preset of its own.
testsupport::SoundFontBuilder twoSines() {
    testsupport::SoundFontBuilder b;
    for (int program = 0; program < 2; ++program) {
        testsupport::SampleSpec sample;
        sample.frames = testsupport::sineFrames(100, 8900);
        const int s = b.addSample(sample);
        const int i = b.addInstrument({"i", {{{}, {}, s}}});
        b.addPreset({"p", 0, program, {{{}, {}, i}}});
    }
    return b;
}

std::int16_t frame(const engine::sf2::SampleView& view, std::size_t index) {
    std::int16_t value = 0;
    std::memcpy(&value, view.pcm16 + 2 * index, 2);
    return value;
}

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path&, const Bytes&)> change;
    const char* error;  // what readError() ends with, or nullptr for none
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class ChangedFile : public testing::TestWithParam<ChangeCase> {
  protected:
    void SetUp() override {
        m_path = fs::temp_directory_path() /
                 ("orvalin-store-" + std::to_string(::getpid()) + "-" + GetParam().name + ".sf2");
    }
    void TearDown() override { fs::remove(m_path); }
    fs::path m_path;
};

TEST_P(ChangedFile, NextSampleIsAReadErrorNeverAFault) {
    const Bytes bytes = twoSines().build();
    writeBytes(m_path, bytes);
    std::atomic<bool> failed{false};
    const auto font = engine::sf2::SoundFont::open(m_path, {.readFailed = &failed});
    const auto first = font->sample(0);
    ASSERT_EQ(first.frames, 8900u);

    GetParam().change(m_path, bytes);
    const auto second = font->sample(1);
    if (GetParam().error != nullptr) {
        EXPECT_TRUE(second.empty());
        EXPECT_TRUE(failed.load());
        const std::string error = font->readError();
        EXPECT_EQ(error.rfind(m_path.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    } else {
        EXPECT_EQ(second.frames, 8900u);
        EXPECT_FALSE(failed.load());
        EXPECT_EQ(font->readError(), "");
    }
    // The sample read before the change still plays: a quarter cycle in is the sine's peak.
    EXPECT_EQ(frame(font->sample(0), 25), 16384);
    EXPECT_EQ(frame(first, 25), 16384);
}

const ChangeCase kChangeCases[] = {
    {"CutShortInTheSampleData",
     [](const fs::path& path, const Bytes& bytes) {
         fs::resize_file(path, testsupport::findChunk(bytes, "smpl") + 8 + 100);
     },
     "the file was changed while in use"},
    {"RewrittenInPlace",
     [](const fs::path& path, const Bytes& bytes) {
         writeBytes(path, Bytes(bytes.size(), 0));
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
     },
     "the file was changed while in use"},
    // The open file stays readable where it was: nothing changed for the engine.
    {"Removed", [](const fs::path& path, const Bytes&) { fs::remove(path); }, nullptr},
    {"ReplacedByAnother",
     [](const fs::path& path, const Bytes&) {
         const fs::path other = path.string() + ".new";
         writeBytes(other, {1, 2, 3});
         fs::rename(other, path);
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(SampleStore, ChangedFile, testing::ValuesIn(kChangeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Three sample headers that each name the whole sample data (3138 frames).
constexpr std::uint32_t kOverlapFrames = 3 * (1000 + 46);
Bytes overlappingSamples() {
    testsupport::SoundFontBuilder b;
    for (int i = 0; i < 3; ++i) {
        testsupport::SampleSpec sample;
        sample.frames = testsupport::sineFrames(100, 1000);
        b.addSample(sample);
    }
    const int inst = b.addInstrument({"i", {{{}, {}, 0}, {{}, {}, 1}, {{}, {}, 2}}});
    b.addPreset({"p", 0, 0, {{{}, {}, inst}}});
    Bytes bytes = b.build();
    const std::size_t shdr = testsupport::findChunk(bytes, "shdr") + 8;
    for (std::size_t i = 0; i < 3; ++i) {
        std::memset(bytes.data() + shdr + 46 * i + 20, 0, 4);
        std::memcpy(bytes.data() + shdr + 46 * i + 24, &kOverlapFrames, 4);
    }
    return bytes;
}

// The bank's own data is the budget, so the first sample fills it, and the others stay silent
// with one warning between them.
TEST(SampleStore, OverlappingSamplesStopAtTheBudgetAndSayItOnce) {
    const std::uint32_t allFrames = kOverlapFrames;
    const auto font = engine::sf2::SoundFont::fromBytes(overlappingSamples(), "overlap.sf2",
                                                        {.sampleMemoryFloorBytes = 0});
    EXPECT_EQ(font->sample(0).frames, allFrames);
    EXPECT_TRUE(font->sample(1).empty());
    EXPECT_TRUE(font->sample(2).empty());
    EXPECT_EQ(font->sample(0).frames, allFrames);
    EXPECT_EQ(font->warnings(),
              std::vector<std::string>{
                  "the 1 MB for samples in memory are used up: samples needed later stay silent"});
}

// Banks that share a budget share its floor: however many a run loads, their samples take no
// more than the floor or all their own data, whichever is larger. Here four banks own four
// samples' worth between them and the floor holds six: two banks fill it, the other two say so.
TEST(SampleStore, BanksOfOneRunShareOneBudget) {
    const std::uint64_t sampleBytes = 2 * std::uint64_t{kOverlapFrames};
    const auto budget = std::make_shared<engine::sf2::SampleBudget>(6 * sampleBytes);
    std::vector<std::shared_ptr<const engine::sf2::SoundFont>> banks;
    for (int i = 0; i < 4; ++i) {
        banks.push_back(engine::sf2::SoundFont::fromBytes(overlappingSamples(),
                                                          "overlap " + std::to_string(i) + ".sf2",
                                                          {.sampleBudget = budget}));
    }
    std::size_t loaded = 0;
    for (const auto& bank : banks) {
        for (std::uint32_t s = 0; s < 3; ++s) {
            loaded += bank->sample(s).empty() ? 0 : 1;
        }
    }
    EXPECT_EQ(loaded, 6u);
    for (std::size_t i = 0; i < banks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(banks[i]->warnings().size(), i < 2 ? 0u : 1u);
    }
}

TEST(SampleStore, FullSf3DecodeBudgetIsSaidOnce) {
    const fs::path sf3 = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";
    if (!fs::exists(sf3)) {
        GTEST_SKIP() << sf3 << " not installed";
    }
    // Decoded samples take about ten times their compressed size: with the compressed data as
    // the budget, it is full long before the last sample.
    const auto font = engine::sf2::SoundFont::open(sf3, {.sampleMemoryFloorBytes = 0});
    std::size_t silent = 0;
    for (std::uint32_t i = 0; i < font->samples().size(); ++i) {
        silent += font->samples()[i].usable && font->sample(i).empty();
    }
    EXPECT_GT(silent, 0u);
    ASSERT_EQ(font->warnings().size(), 1u);
    EXPECT_NE(font->warnings()[0].find("for samples in memory are used up"), std::string::npos);
}

}  // namespace

namespace {

// Threads asking for samples at once (a render and the thread that reads ahead of it, or the
// files of a batch) each get every sample whole, whichever of them read it.
TEST(SampleStore, SamplesAskedForFromSeveralThreadsAtOnce) {
    testsupport::SoundFontBuilder b;
    constexpr int kSamples = 24;
    for (int n = 0; n < kSamples; ++n) {
        testsupport::SampleSpec sample;
        sample.frames.assign(1000 + 37 * static_cast<std::size_t>(n), static_cast<std::int16_t>(n));
        const int s = b.addSample(sample);
        const int i = b.addInstrument({"i", {{{}, {}, s}}});
        b.addPreset({"p", 0, n, {{{}, {}, i}}});
    }
    for (int round = 0; round < 20; ++round) {
        const auto font = b.load();
        auto readAll = [&font](bool backwards) {
            int whole = 0;
            for (int k = 0; k < kSamples; ++k) {
                const int n = backwards ? kSamples - 1 - k : k;
                const auto view = font->sample(static_cast<std::uint32_t>(n));
                const bool right = view.frames == 1000u + 37u * static_cast<unsigned>(n) &&
                                   frame(view, 0) == n && frame(view, view.frames - 1) == n;
                whole += right ? 1 : 0;
            }
            return whole;
        };
        int other = 0;
        std::thread second([&] { other = readAll(true); });
        const int first = readAll(false);
        second.join();
        EXPECT_EQ(first, kSamples);
        EXPECT_EQ(other, kSamples);
    }
}

}  // namespace
