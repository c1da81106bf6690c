// Fuzz target for the Standard MIDI File reader: any bytes end in a sequence or a LoadError.
#include <cstddef>
#include <cstdint>

#include "common/error.h"
#include "midi/smf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto sequence = engine::midi::parseSmf({data, size}, "fuzz.mid");
        // Every SysEx range must lie inside the stored bytes, and times must not run backwards.
        double last = 0.0;
        std::size_t sysExBytes = 0;
        for (const auto& event : sequence.events) {
            if (event.seconds < last || event.seconds > sequence.lengthSeconds) {
                __builtin_trap();
            }
            last = event.seconds;
            if (event.kind == engine::midi::EventKind::SysEx) {
                sysExBytes += sequence.sysEx(event).size();
            }
        }
        if (sysExBytes > sequence.sysExBytes.size()) {
            __builtin_trap();
        }
        // Lyrics and markers come in time order and carry no control characters.
        last = 0.0;
        for (const auto& text : sequence.texts) {
            if (text.seconds < last || text.seconds > sequence.lengthSeconds) {
                __builtin_trap();
            }
            last = text.seconds;
            for (const char c : text.text) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    __builtin_trap();
                }
            }
        }
    } catch (const engine::common::LoadError&) {
    }
    return 0;
}
