// Decodes SF3 samples (Ogg Vorbis streams inside the smpl chunk) with libvorbisfile, reading
// from memory through ov_open_callbacks, so nothing but the one sample is touched.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "sf2/soundfont_data.h"

namespace engine::sf2 {

namespace {

struct MemoryStream {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};

std::size_t readCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
    auto* stream = static_cast<MemoryStream*>(source);
    if (size == 0) {
        return 0;
    }
    const std::size_t available = stream->data.size() - stream->position;
    const std::size_t items = std::min(count, available / size);
    std::memcpy(buffer, stream->data.data() + stream->position, items * size);
    stream->position += items * size;
    return items;
}

int seekCallback(void* source, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(source);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<ogg_int64_t>(stream->position);
    } else if (whence == SEEK_END) {
        base = static_cast<ogg_int64_t>(stream->data.size());
    }
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > static_cast<ogg_int64_t>(stream->data.size())) {
        return -1;
    }
    stream->position = static_cast<std::size_t>(target);
    return 0;
}

long tellCallback(void* source) {
    return static_cast<long>(static_cast<MemoryStream*>(source)->position);
}

}  // namespace

DecodeResult decodeVorbis(std::span<const std::uint8_t> ogg, std::uint32_t maxFrames,
                          LoadedSample& out) {
    MemoryStream stream{ogg, 0};
    const ov_callbacks callbacks{readCallback, seekCallback, nullptr, tellCallback};
    OggVorbis_File file;
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) {
        return DecodeResult::Broken;
    }
    const vorbis_info* info = ov_info(&file, -1);
    const int channels = info != nullptr ? info->channels : 0;
    const ogg_int64_t total = ov_pcm_total(&file, -1);
    if (channels <= 0 || total < 0) {
        ov_clear(&file);
        return DecodeResult::Broken;
    }
    if (total > static_cast<ogg_int64_t>(maxFrames)) {
        ov_clear(&file);
        return DecodeResult::TooLong;
    }
    const auto frameBytes = static_cast<std::size_t>(channels) * 2;
    out.pcm16.assign(static_cast<std::size_t>(total) * 2, 0);
    std::size_t frames = 0;
    char buffer[8192];
    int section = 0;
    bool ok = true;
    while (frames < static_cast<std::size_t>(total)) {
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            // OV_HOLE is a recoverable gap; anything else ends the stream.
            if (got == OV_HOLE) {
                continue;
            }
            ok = false;
            break;
        }
        const std::size_t chunkFrames = static_cast<std::size_t>(got) / frameBytes;
        const std::size_t take = std::min(chunkFrames, static_cast<std::size_t>(total) - frames);
        // SF3 samples are mono; of a multi-channel stream the first channel is kept.
        for (std::size_t i = 0; i < take; ++i) {
            std::memcpy(out.pcm16.data() + (frames + i) * 2, buffer + i * frameBytes, 2);
        }
        frames += take;
    }
    ov_clear(&file);
    out.frames = static_cast<std::uint32_t>(frames);
    out.pcm16.resize(frames * 2);
    return ok && frames > 0 ? DecodeResult::Ok : DecodeResult::Broken;
}

}  // namespace engine::sf2
