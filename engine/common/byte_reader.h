// Bounds-checked reading of untrusted bytes. Every parser reads through this class, so a
// truncated or lying file ends in a LoadError with its byte offset, never in a stray read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace engine::common {

class ByteReader {
  public:
    // `origin` is the offset of data[0] within the file, so errors report file offsets.
    ByteReader(std::span<const std::uint8_t> data, std::string fileName,
               std::uint64_t origin = 0) noexcept
        : m_data(data), m_fileName(std::move(fileName)), m_origin(origin) {}

    std::size_t size() const noexcept { return m_data.size(); }
    std::size_t position() const noexcept { return m_pos; }
    std::size_t remaining() const noexcept { return m_data.size() - m_pos; }
    bool atEnd() const noexcept { return m_pos >= m_data.size(); }
    std::uint64_t fileOffset() const noexcept { return m_origin + m_pos; }
    const std::string& fileName() const noexcept { return m_fileName; }

    std::uint8_t u8();
    std::int8_t s8();
    std::uint16_t u16le();
    std::int16_t s16le();
    std::uint32_t u32le();
    std::uint16_t u16be();
    std::uint32_t u24be();
    std::uint32_t u32be();
    // MIDI variable-length quantity: at most four bytes, 28 bits.
    std::uint32_t varLen();
    // Fixed-size text field; the text ends at the first zero byte.
    std::string fixedString(std::size_t length);
    std::span<const std::uint8_t> bytes(std::size_t count);
    void skip(std::size_t count);
    void seek(std::size_t position);

    // A reader over the next `count` bytes, which this reader skips.
    ByteReader sub(std::size_t count);

    [[noreturn]] void fail(const std::string& reason) const;

  private:
    void require(std::size_t count) const;

    std::span<const std::uint8_t> m_data;
    std::string m_fileName;
    std::uint64_t m_origin;
    std::size_t m_pos = 0;
};

}  // namespace engine::common
