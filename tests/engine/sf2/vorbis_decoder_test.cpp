// SF3 decoding: every sample of a real SF3 bank, and streams made here with other settings,
// decode to the frames the Vorbis reference library's own file decoder gives, while the
// bank's samples share decoder setups.
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "sf2/soundfont_data.h"

namespace {

using engine::sf2::DecodeResult;
using engine::sf2::LoadedSample;
using engine::sf2::VorbisSetups;

// A read position over borrowed bytes, handed to vorbisfile as its data source. The bytes must
// outlive the open file, and `at` stays within 0 to data.size(), so the subtraction in readMemory
// cannot wrap.
struct Memory {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
};

// Follows fread: it returns whole items, not bytes, and 0 at the end. With 100 bytes left, size 1
// and count 8192 give 100. The test for size 0 avoids a division by zero.
std::size_t readMemory(void* out, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<Memory*>(source);
    const std::size_t n = size == 0 ? 0 : std::min(count, (m->data.size() - m->at) / size);
    std::memcpy(out, m->data.data() + m->at, n * size);
    m->at += n * size;
    return n;
}

// Follows fseek: 0 on success, -1 for a target outside the data, which leaves the position alone.
// The end itself is a valid target, because vorbisfile seeks there to learn the length.
int seekMemory(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(source);
    const ogg_int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->at)
                                                  : static_cast<ogg_int64_t>(m->data.size());
    if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(m->data.size())) {
        return -1;
    }
    m->at = static_cast<std::size_t>(base + offset);
    return 0;
}

long tellMemory(void* source) {
    return static_cast<long>(static_cast<Memory*>(source)->at);
}

// The first channel's 16-bit frames as the reference file decoder gives them, or nothing.
std::vector<std::int16_t> referenceDecode(std::span<const std::uint8_t> ogg) {
    Memory memory{ogg};
    OggVorbis_File file;
    // The close callback is null because the caller owns the bytes. A stream that does not open
    // gives an empty vector.
    if (ov_open_callbacks(&memory, &file, nullptr, 0,
                          {readMemory, seekMemory, nullptr, tellMemory}) != 0) {
        return {};
    }
    const int channels = ov_info(&file, -1)->channels;
    std::vector<std::int16_t> frames;
    char buffer[8192];
    int section = 0;
    for (;;) {
        // Asks for little-endian, two-byte, signed samples with channels interleaved. The result
        // counts bytes and may be less than the buffer holds. The memcpy below takes the values in
        // host order, so it relies on a little-endian machine.
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        // A hole is a negative result too, but reading can go on after it, so it must be tested
        // before the check that ends the loop.
        if (got == OV_HOLE) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // One frame is 2 * channels bytes: 4096 bytes of stereo are 1024 frames, and only the
        // first two bytes of each are kept.
        for (long i = 0; i < got / (2 * channels); ++i) {
            std::int16_t v;
            std::memcpy(&v, buffer + i * 2 * channels, 2);
            frames.push_back(v);
        }
    }
    ov_clear(&file);
    return frames;
}

// Needs pcm16 to hold at least two bytes for each of `frames`. One value per frame comes out, to
// match what referenceDecode keeps.
std::vector<std::int16_t> framesOf(const LoadedSample& sample) {
    std::vector<std::int16_t> frames(sample.frames);
    std::memcpy(frames.data(), sample.pcm16.data(), frames.size() * 2);
    return frames;
}

// "same" or where two decodings part.
std::string compare(const std::vector<std::int16_t>& ours,
                    const std::vector<std::int16_t>& theirs) {
    // With both ends given, mismatch stops at the shorter one, so a decoding that is only a prefix
    // of the other is not "same". For 777 against 800 equal frames the difference is reported at
    // 777, without values, since one side has none there.
    const auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    if (a == ours.end() && b == theirs.end()) {
        return "same";
    }
    const auto at = static_cast<std::size_t>(a - ours.begin());
    return "lengths " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) +
           ", first difference at " + std::to_string(at) +
           (a != ours.end() && b != theirs.end()
                ? ": " + std::to_string(*a) + " against " + std::to_string(*b)
                : "");
}

// One stream encoded here: a decaying chord with noise, at the given rate and channels.
std::vector<std::uint8_t> encode(int rate, int channels, float quality, std::size_t length) {
    vorbis_info info;
    vorbis_info_init(&info);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_EQ(vorbis_encode_init_vbr(&info, channels, rate, quality), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 7);
    std::vector<std::uint8_t> out;
    // With `all` set, queued packets go out even on a part-filled page; otherwise libogg waits
    // until a page is worth sending. The page points into the stream's own memory, so it is copied
    // at once.
    const auto flush = [&](bool all) {
        ogg_page page;
        while ((all ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet id, commentPacket, setup;
    vorbis_analysis_headerout(&dsp, &comment, &id, &commentPacket, &setup);
    ogg_stream_packetin(&stream, &id);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &setup);
    // Vorbis wants audio to begin on a fresh page, so the headers are forced out first.
    flush(true);
    // The fixed seed repeats the same noise on each run. Each channel draws its own values, so
    // stereo channels differ and taking the wrong one would show.
    std::mt19937 noise(5);
    std::uniform_real_distribution<float> uniform(-0.05f, 0.05f);
    std::size_t done = 0;
    while (true) {
        const std::size_t n = std::min<std::size_t>(1024, length - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(done + i) / rate;
                const auto v = static_cast<float>(std::exp(-3.0 * t) *
                                                  (0.5 * std::sin(2 * std::numbers::pi * 440 * t) +
                                                   0.3 * std::sin(2 * std::numbers::pi * 660 * t)));
                for (int c = 0; c < channels; ++c) {
                    buffer[c][i] = v + uniform(noise);
                }
            }
        }
        // Writing 0 frames tells the encoder that the stream ends, which lets the final position
        // state the exact length. Hence one extra round: 777 frames are written as 777, then 0.
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        done += n;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                flush(false);
            }
        }
        // Leaves only after the loop above has drained the blocks that the end mark released.
        if (n == 0) {
            break;
        }
    }
    flush(true);
    // The info goes last, since the block and the analysis state still refer to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

TEST(VorbisDecoder, StreamsOfSeveralSettingsDecodeAsTheReferenceDoes) {
    // Two settings alternate through one set of shared setups; lengths that end mid-block.
    struct Case {
        int rate, channels;
        float quality;
        std::size_t length;
    };
    const Case cases[] = {{44100, 1, 0.4f, 30001},  {22050, 1, 0.1f, 5000},  {44100, 1, 0.4f, 777},
                          {22050, 1, 0.1f, 100000}, {44100, 2, 0.4f, 12345}, {44100, 1, 0.4f, 1}};
    VorbisSetups setups;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.length) + " frames");
        const auto ogg = encode(c.rate, c.channels, c.quality, c.length);
        LoadedSample sample;
        ASSERT_EQ(engine::sf2::decodeVorbis(ogg, 1u << 24, sample, setups), DecodeResult::Ok);
        EXPECT_EQ(sample.frames, c.length);
        EXPECT_EQ(compare(framesOf(sample), referenceDecode(ogg)), "same");
    }
    // Six streams leave three entries: the first, third and sixth share one, the second and fourth
    // another, and the stereo stream has its own despite the same rate and quality as the first.
    EXPECT_EQ(setups.entries.size(), 3u);  // mono 44.1 kHz, mono 22.05 kHz, stereo
}

TEST(VorbisDecoder, LongTruncatedAndBrokenStreams) {
    VorbisSetups setups;
    const auto ogg = encode(44100, 1, 0.4f, 20000);
    LoadedSample sample;
    // The limit is inclusive: 20000 frames are refused at 19999 and accepted at 20000. A refusal
    // leaves the sample empty, and the same object then takes the successful decode.
    EXPECT_EQ(engine::sf2::decodeVorbis(ogg, 19999, sample, setups), DecodeResult::TooLong);
    EXPECT_EQ(sample.frames, 0u);
    EXPECT_TRUE(sample.pcm16.empty());
    EXPECT_EQ(engine::sf2::decodeVorbis(ogg, 20000, sample, setups), DecodeResult::Ok);

    // Cut short: what the pages that arrived hold, as the reference gives it.
    const auto longer = encode(44100, 1, 0.4f, 200000);
    const std::span<const std::uint8_t> cut(longer.data(), longer.size() * 2 / 3);
    LoadedSample partial;
    ASSERT_EQ(engine::sf2::decodeVorbis(cut, 1u << 24, partial, setups), DecodeResult::Ok);
    EXPECT_EQ(compare(framesOf(partial), referenceDecode(cut)), "same");
    // These bounds keep the comparison from passing on two empty results, and show that the cut
    // did lose frames.
    EXPECT_GT(partial.frames, 100000u);
    EXPECT_LT(partial.frames, 200000u);

    // A last page that claims a million frames (and so fails its checksum): the frames before
    // it, and no memory held for the claim.
    std::vector<std::uint8_t> overstated = ogg;
    // Walks back from the end to the last page mark; the stream starts with one, so the search
    // stops at offset 0 at the latest.
    std::size_t lastPage = overstated.size() - 4;
    while (std::memcmp(overstated.data() + lastPage, "OggS", 4) != 0) {
        --lastPage;
    }
    // The position is little-endian from byte 6 of the page. 20000 is 0x4E20, so this byte was 0
    // and the claim becomes 0x104E20, or 1068576. That is below the limit of 1 << 24, so TooLong
    // would not be the answer.
    overstated[lastPage + 8] = 0x10;  // granule position bits 16-23
    LoadedSample claimed;
    ASSERT_EQ(engine::sf2::decodeVorbis(overstated, 1u << 24, claimed, setups), DecodeResult::Ok);
    EXPECT_EQ(compare(framesOf(claimed), referenceDecode(overstated)), "same");
    EXPECT_EQ(claimed.pcm16.capacity(), claimed.pcm16.size());

    // Headers only, a damaged setup header, and no Ogg at all.
    std::vector<std::uint8_t> damaged = ogg;
    // XOR with a nonzero value changes every byte it touches. The identification header sits on
    // the first page, before byte 200, and stays whole.
    for (std::size_t i = 200; i < 400 && i < damaged.size(); ++i) {
        damaged[i] ^= 0x5A;
    }
    const std::vector<std::uint8_t> garbage(5000, 0x41);
    for (const std::span<const std::uint8_t> broken :
         {std::span<const std::uint8_t>(ogg.data(), 150), std::span<const std::uint8_t>(damaged),
          std::span<const std::uint8_t>(garbage), std::span<const std::uint8_t>()}) {
        // New setups for each input, so that nothing kept from the intact stream can help a broken
        // one decode.
        VorbisSetups fresh;
        LoadedSample out;
        EXPECT_EQ(engine::sf2::decodeVorbis(broken, 1u << 24, out, fresh), DecodeResult::Broken);
        EXPECT_EQ(out.frames, 0u);
    }
}

// Every SF3 sample of Debian's FluidR3Mono: its stream found through the bank's own sample
// headers, decoded with shared setups and by the reference.
TEST(VorbisDecoder, EveryRealBankSampleDecodesAsTheReferenceDoes) {
    const std::filesystem::path path = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " not installed";
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> bank((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    // The smpl chunk: inside LIST sdta.
    std::size_t smpl = 0;
    // Starts after the 12-byte RIFF header. Offset 0 can stand for "not found" because sample data
    // can never begin there.
    for (std::size_t at = 12; at + 12 <= bank.size() && smpl == 0;) {
        std::uint32_t size;
        std::memcpy(&size, bank.data() + at + 4, 4);
        if (std::memcmp(bank.data() + at, "LIST", 4) == 0 &&
            std::memcmp(bank.data() + at + 8, "sdta", 4) == 0 &&
            std::memcmp(bank.data() + at + 12, "smpl", 4) == 0) {
            // Skips the LIST header (8 bytes), the list type (4) and the smpl header (8).
            smpl = at + 20;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 14.
        at += 8 + size + (size & 1);
    }
    ASSERT_NE(smpl, 0u);
    const auto font = engine::sf2::SoundFont::open(path);
    VorbisSetups setups;
    std::size_t decoded = 0;
    for (const engine::sf2::SampleHeader& header : font->samples()) {
        // Besides samples that are not Vorbis, this skips empty or reversed ranges, whose length
        // would wrap in the unsigned subtraction below.
        if ((header.type & engine::sf2::sample_type::kVorbis) == 0 || header.end <= header.start) {
            continue;
        }
        SCOPED_TRACE(header.name);
        // For compressed samples start and end are byte offsets into the smpl data, not frames, so
        // nothing is doubled.
        const std::span<const std::uint8_t> ogg(bank.data() + smpl + header.start,
                                                header.end - header.start);
        LoadedSample sample;
        ASSERT_EQ(engine::sf2::decodeVorbis(ogg, 1u << 24, sample, setups), DecodeResult::Ok);
        ASSERT_EQ(compare(framesOf(sample), referenceDecode(ogg)), "same");
        ++decoded;
    }
    // Guards against a loop that skipped nearly everything and so proved nothing.
    EXPECT_GT(decoded, 500u);
    // Samples share setups: this bank has a few dozen for a thousand samples.
    EXPECT_LT(setups.entries.size() * 10, decoded);
    // Puts the count in the test report, where it can be read even when the test passes.
    RecordProperty("setups", std::to_string(setups.entries.size()));
}

}  // namespace
