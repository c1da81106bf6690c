// A loaded SoundFont bank (SF2 2.01/2.04 or SF3). The file is mapped into memory, not read
// whole; samples are reached through the mapping or decoded on demand.
//
// Contract used by the command line and the synthesizer; the sf2 folder owns the details.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace engine::sf2 {

class SoundFont {
  public:
    // Throws common::LoadError naming the file, the offset and the reason.
    static std::shared_ptr<const SoundFont> open(const std::filesystem::path& path);

    virtual ~SoundFont() = default;

    // The bank's own name (INAM), or the file name when it has none.
    virtual const std::string& name() const noexcept = 0;
    virtual const std::filesystem::path& path() const noexcept = 0;
};

}  // namespace engine::sf2
