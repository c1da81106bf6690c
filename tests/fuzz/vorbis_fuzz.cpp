// Fuzz target for the SF3 sample decoder: any bytes decode to frames inside the limit or to a
// refusal. The decoder setups persist from input to input, as a bank's samples share them.
#include <cstddef>
#include <cstdint>

#include "sf2/soundfont_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static engine::sf2::VorbisSetups setups;
    constexpr std::uint32_t kMaxFrames = 1u << 20;
    engine::sf2::LoadedSample out;
    const auto result = engine::sf2::decodeVorbis({data, size}, kMaxFrames, out, setups);
    const bool ok = result == engine::sf2::DecodeResult::Ok;
    if (ok ? out.frames == 0 || out.frames > kMaxFrames ||
                 out.pcm16.size() != 2 * std::size_t{out.frames}
           : out.frames != 0) {
        __builtin_trap();
    }
    return 0;
}
