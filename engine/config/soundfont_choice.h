// Which SoundFont files the engine loads: the names of timidity.cfg, later lines first, found by
// absolute path or in the search folders; when none loads, a General MIDI SoundFont from the
// system's standard folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace engine::config {

// Banks beyond this many are not loaded; a real list is far shorter.
inline constexpr std::size_t kMaxSoundFonts = 64;

const std::vector<std::filesystem::path>& systemSoundFontDirs();

// An absolute name as it stands; a relative one in each search folder in turn (relative
// folders taken from `baseDir`), then in `baseDir` itself.
std::optional<std::filesystem::path> findSoundFont(const std::string& name,
                                                   const std::vector<std::filesystem::path>& dirs,
                                                   const std::filesystem::path& baseDir);

// Loads one file; returns false after reporting its own failure.
using Loader = std::function<bool(const std::filesystem::path&)>;
using Reporter = std::function<void(const std::string&)>;

struct ChoiceOutcome {
    int loaded = 0;
    bool fellBack = false;
};

// Loads the configured SoundFonts in priority order (the last line first), skipping duplicates,
// reporting each missing one by name; falls back to the system folders when none loaded.
ChoiceOutcome loadSoundFonts(const ConfigFile& config, const std::filesystem::path& baseDir,
                             const Loader& load, const Reporter& report,
                             const std::vector<std::filesystem::path>& systemDirs);

}  // namespace engine::config
