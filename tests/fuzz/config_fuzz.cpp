// Fuzz target for the engine's timidity.cfg reader: any bytes give a configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = engine::config::parseConfig(text);
    // Names and folders are pieces of the input: never longer than it, never holding a line end.
    for (const auto& name : config.soundFonts) {
        if (name.size() > size || name.find_first_of("\r\n") != std::string::npos) {
            __builtin_trap();
        }
    }
    for (const auto& dir : config.searchDirs) {
        if (dir.native().size() > size) {
            __builtin_trap();
        }
    }
    return 0;
}
