// The engine's reading of timidity.cfg: `dir PATH` search folders and `soundfont NAME` lines.
// Lines end at CR LF, LF or CR; a byte 26 ends the file; other lines are ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::config {

inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

struct ConfigFile {
    std::vector<std::filesystem::path> searchDirs;  // in file order
    std::vector<std::string> soundFonts;            // in file order; the last has priority
    std::vector<std::string> notes;                 // lines that could not be used, one each
};

ConfigFile parseConfig(std::string_view text);

// Reads `path`; nullopt with `problem` set when the file is missing or unreadable.
std::optional<ConfigFile> readConfig(const std::filesystem::path& path, std::string& problem);

}  // namespace engine::config
