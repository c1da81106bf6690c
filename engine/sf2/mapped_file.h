// A read-only memory mapping of a whole file. The bank's bytes are paged in only when read,
// so opening a large SoundFont costs the hydra, not the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace engine::sf2 {

class MappedFile {
  public:
    // Throws common::LoadError when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const noexcept { return {m_data, m_size}; }

  private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace engine::sf2
