// Decodes SF3 samples (Ogg Vorbis streams inside the smpl chunk) from memory with libogg and
// libvorbis. A bank's samples are encoded with one or a few encoder settings, so their streams
// carry the same setup header; building a decoder from it (its codebooks) costs more than
// decoding a short sample, so each distinct setup is built once per bank and shared.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "common/rounding.h"
#include "sf2/soundfont_data.h"

namespace engine::sf2 {

namespace {

// The whole pages of a buffer about to be filled, mapped in one call instead of one fault per
// page as the decoder reaches them. Only an optimisation: where the call is not known, nothing.
void prefault(void* data, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin + 16 * page) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// Decoded bytes per byte of stream that are mapped ahead of the decoder (the samples of
// Debian's FluidR3Mono decode to between 0.05 and 8.4 times their stream's size, 4.6 at the
// median).
constexpr std::size_t kPrefaultPerStreamByte = 32;

// Setups kept per bank; a bank with more distinct ones builds the rest for each stream.
constexpr std::size_t kMaxSetups = 64;
// Frames a stream may decode past its last granule position before that trims it: the end
// of the last block, which its final page cuts off.
constexpr std::uint64_t kTrimSlack = 8192;
// Decoded frames converted to 16-bit codes at a time.
constexpr std::size_t kConvertFrames = 1024;

using Headers = std::array<std::vector<std::uint8_t>, 3>;

// The packets of the first logical stream in `data`, in order. Pages of other streams (a
// chained file's later links) are left out.
class PacketReader {
  public:
    explicit PacketReader(std::span<const std::uint8_t> data) {
        ogg_sync_init(&m_sync);
        if (!data.empty()) {
            char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(data.size()));
            if (buffer != nullptr) {
                std::memcpy(buffer, data.data(), data.size());
                ogg_sync_wrote(&m_sync, static_cast<long>(data.size()));
            }
        }
    }
    ~PacketReader() {
        if (m_started) {
            ogg_stream_clear(&m_stream);
        }
        ogg_sync_clear(&m_sync);
    }
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    // The next packet; false at the end of the data. A gap in the data (a lost page) is
    // skipped, as a player would.
    bool next(ogg_packet& packet) {
        for (;;) {
            if (m_started) {
                const int got = ogg_stream_packetout(&m_stream, &packet);
                if (got == 1) {
                    return true;
                }
                if (got < 0) {
                    continue;
                }
            }
            ogg_page page;
            int paged = 0;
            while ((paged = ogg_sync_pageout(&m_sync, &page)) != 1) {
                if (paged == 0) {
                    return false;
                }
            }
            if (!m_started) {
                ogg_stream_init(&m_stream, ogg_page_serialno(&page));
                m_started = true;
            }
            ogg_stream_pagein(&m_stream, &page);
        }
    }

  private:
    ogg_sync_state m_sync;
    ogg_stream_state m_stream;
    bool m_started = false;
};

// A decoder for one stream on a shared setup.
class Synthesis {
  public:
    explicit Synthesis(vorbis_info& info) {
        m_ready = vorbis_synthesis_init(&m_dsp, &info) == 0;
        if (m_ready) {
            vorbis_block_init(&m_dsp, &m_block);
        }
    }
    ~Synthesis() {
        if (m_ready) {
            vorbis_block_clear(&m_block);
            vorbis_dsp_clear(&m_dsp);
        }
    }
    Synthesis(const Synthesis&) = delete;
    Synthesis& operator=(const Synthesis&) = delete;

    bool ready() const noexcept { return m_ready; }
    vorbis_dsp_state& dsp() noexcept { return m_dsp; }
    vorbis_block& block() noexcept { return m_block; }

  private:
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    bool m_ready = false;
};

// The granule position of the data's last page, for sizing the output before decoding, or
// -1. Read without checking the page: it only sizes a buffer.
std::int64_t lastGranuleHint(std::span<const std::uint8_t> data) {
    constexpr std::size_t kHeader = 14;  // capture pattern, version, type, granule position
    for (std::size_t at = data.size() >= kHeader ? data.size() - kHeader + 1 : 0; at-- > 0;) {
        if (std::memcmp(data.data() + at, "OggS", 4) == 0 && data[at + 4] == 0) {
            std::uint64_t granule = 0;
            for (int b = 7; b >= 0; --b) {
                granule = (granule << 8) | data[at + 6 + static_cast<std::size_t>(b)];
            }
            return static_cast<std::int64_t>(granule);
        }
    }
    return -1;
}

}  // namespace

struct VorbisSetups::Entry {
    Headers headers;
    vorbis_info info{};

    Entry() { vorbis_info_init(&info); }
    ~Entry() { vorbis_info_clear(&info); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Reads the three header packets; false if they do not make a Vorbis setup.
    bool build() {
        vorbis_comment comment;
        vorbis_comment_init(&comment);
        bool ok = true;
        for (std::size_t i = 0; i < headers.size() && ok; ++i) {
            ogg_packet packet{};
            packet.packet = headers[i].data();
            packet.bytes = static_cast<long>(headers[i].size());
            packet.b_o_s = i == 0 ? 1 : 0;
            packet.packetno = static_cast<ogg_int64_t>(i);
            ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
        }
        vorbis_comment_clear(&comment);
        return ok && info.channels > 0;
    }

    // The comment header (the second) says nothing the decoder uses.
    bool sameSetup(const Headers& other) const {
        return headers[0] == other[0] && headers[2] == other[2];
    }
};

VorbisSetups::VorbisSetups() = default;
VorbisSetups::~VorbisSetups() = default;

DecodeResult decodeVorbis(std::span<const std::uint8_t> ogg, std::uint32_t maxFrames,
                          LoadedSample& out, VorbisSetups& setups) {
    PacketReader reader(ogg);
    Headers headers;
    for (auto& header : headers) {
        ogg_packet packet;
        if (!reader.next(packet) || packet.bytes <= 0) {
            return DecodeResult::Broken;
        }
        header.assign(packet.packet, packet.packet + packet.bytes);
    }
    VorbisSetups::Entry* setup = nullptr;
    for (const auto& entry : setups.entries) {
        if (entry->sameSetup(headers)) {
            setup = entry.get();
            break;
        }
    }
    std::unique_ptr<VorbisSetups::Entry> unshared;
    if (setup == nullptr) {
        auto entry = std::make_unique<VorbisSetups::Entry>();
        entry->headers = std::move(headers);
        if (!entry->build()) {
            return DecodeResult::Broken;
        }
        setup = entry.get();
        if (setups.entries.size() < kMaxSetups) {
            setups.entries.push_back(std::move(entry));
        } else {
            unshared = std::move(entry);
        }
    }
    Synthesis synthesis(setup->info);
    if (!synthesis.ready()) {
        return DecodeResult::Broken;
    }

    const std::uint64_t limit = std::uint64_t{maxFrames} + kTrimSlack;
    const std::int64_t hint = lastGranuleHint(ogg);
    if (hint > 0) {
        out.pcm16.reserve(2 * static_cast<std::size_t>(std::min<std::uint64_t>(
                                  static_cast<std::uint64_t>(hint), limit)));
        // At most what so many bytes of stream could plausibly decode to: the last page's
        // claim is the file's word, and the pages mapped here cost time whether used or not.
        prefault(out.pcm16.data(),
                 std::min(out.pcm16.capacity(), kPrefaultPerStreamByte * ogg.size()));
    }
    std::int64_t lastGranule = -1;
    std::uint64_t frames = 0;
    ogg_packet packet;
    while (reader.next(packet)) {
        if (packet.granulepos >= 0) {
            lastGranule = packet.granulepos;
        }
        if (vorbis_synthesis(&synthesis.block(), &packet) == 0) {
            vorbis_synthesis_blockin(&synthesis.dsp(), &synthesis.block());
        }
        float** pcm = nullptr;
        int got = 0;
        while ((got = vorbis_synthesis_pcmout(&synthesis.dsp(), &pcm)) > 0) {
            if (frames + static_cast<std::uint64_t>(got) > limit) {
                out.clear();
                return DecodeResult::TooLong;
            }
            // SF3 samples are mono; of a multi-channel stream the first channel is kept.
            // Converted through a buffer on the stack, so the output grows by copies instead
            // of being cleared and then overwritten.
            const float* channel = pcm[0];
            std::array<std::uint8_t, 2 * kConvertFrames> codes;
            const int count = std::min(got, static_cast<int>(kConvertFrames));
            for (int i = 0; i < count; ++i) {
                // To the nearest code, halves to even, clipped to 16 bits; a value that is not
                // a number (a broken stream) is silence.
                const double scaled = static_cast<double>(channel[i] * 32768.0f);
                const std::int32_t value =
                    scaled >= 32767.0    ? 32767
                    : scaled <= -32768.0 ? -32768
                    : scaled == scaled   ? static_cast<std::int32_t>(common::roundToInteger(scaled))
                                         : 0;
                const auto code = static_cast<std::uint16_t>(value);
                codes[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code & 0xFF);
                codes[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(code >> 8);
            }
            out.pcm16.insert(out.pcm16.end(), codes.begin(),
                             codes.begin() + 2 * static_cast<std::ptrdiff_t>(count));
            vorbis_synthesis_read(&synthesis.dsp(), count);
            frames += static_cast<std::uint64_t>(count);
        }
    }
    // The last page's granule position counts the stream's frames: the rest of the last
    // block is padding.
    if (lastGranule >= 0 && frames > static_cast<std::uint64_t>(lastGranule)) {
        frames = static_cast<std::uint64_t>(lastGranule);
    }
    if (frames > maxFrames) {
        out.clear();
        return DecodeResult::TooLong;
    }
    out.frames = static_cast<std::uint32_t>(frames);
    out.pcm16.resize(2 * static_cast<std::size_t>(frames));
    // A stream whose last page claimed more frames than it holds leaves no reservation behind.
    out.pcm16.shrink_to_fit();
    return frames > 0 ? DecodeResult::Ok : DecodeResult::Broken;
}

}  // namespace engine::sf2
