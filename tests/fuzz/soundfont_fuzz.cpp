// Fuzz target for the SoundFont reader: any bytes end in a bank or a LoadError, and a bank
// built from them keeps every region's sample view inside memory it owns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "sf2/soundfont.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto font = engine::sf2::SoundFont::fromBytes(
            std::vector<std::uint8_t>(data, data + size), "fuzz.sf2");
        for (const auto& preset : font->presets()) {
            for (const auto& region : font->regions(preset)) {
                if (font->sampleHeader(region.sampleIndex) == nullptr) {
                    __builtin_trap();
                }
                const auto view = font->sample(region.sampleIndex);
                if (view.empty()) {
                    continue;
                }
                if (view.loopStart > view.loopEnd || view.loopEnd > view.frames) {
                    __builtin_trap();
                }
                // Touch the first and last frame: the sanitizers catch a view that overruns.
                std::int16_t first = 0, last = 0;
                std::memcpy(&first, view.pcm16, 2);
                std::memcpy(&last, view.pcm16 + 2 * (std::size_t{view.frames} - 1), 2);
                if (view.lsb24 != nullptr) {
                    first = static_cast<std::int16_t>(first + view.lsb24[view.frames - 1]);
                }
                volatile int sink = first + last;
                (void)sink;
            }
        }
    } catch (const engine::common::LoadError&) {
    }
    return 0;
}
