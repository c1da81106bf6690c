#include "common/byte_reader.h"

namespace engine::common {

void ByteReader::require(std::size_t count) const {
    if (count > remaining()) {
        fail("unexpected end of data: " + std::to_string(count) + " bytes needed, " +
             std::to_string(remaining()) + " left");
    }
}

void ByteReader::fail(const std::string& reason) const {
    throw LoadError(m_fileName, fileOffset(), reason);
}

std::uint8_t ByteReader::u8() {
    require(1);
    return m_data[m_pos++];
}

std::int8_t ByteReader::s8() {
    return static_cast<std::int8_t>(u8());
}

std::uint16_t ByteReader::u16le() {
    require(2);
    const auto value = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return value;
}

std::int16_t ByteReader::s16le() {
    return static_cast<std::int16_t>(u16le());
}

std::uint32_t ByteReader::u32le() {
    require(4);
    const std::uint32_t value =
        std::uint32_t{m_data[m_pos]} | (std::uint32_t{m_data[m_pos + 1]} << 8) |
        (std::uint32_t{m_data[m_pos + 2]} << 16) | (std::uint32_t{m_data[m_pos + 3]} << 24);
    m_pos += 4;
    return value;
}

std::uint16_t ByteReader::u16be() {
    require(2);
    const auto value = static_cast<std::uint16_t>((m_data[m_pos] << 8) | m_data[m_pos + 1]);
    m_pos += 2;
    return value;
}

std::uint32_t ByteReader::u24be() {
    require(3);
    const std::uint32_t value = (std::uint32_t{m_data[m_pos]} << 16) |
                                (std::uint32_t{m_data[m_pos + 1]} << 8) |
                                std::uint32_t{m_data[m_pos + 2]};
    m_pos += 3;
    return value;
}

std::uint32_t ByteReader::u32be() {
    require(4);
    const std::uint32_t value =
        (std::uint32_t{m_data[m_pos]} << 24) | (std::uint32_t{m_data[m_pos + 1]} << 16) |
        (std::uint32_t{m_data[m_pos + 2]} << 8) | std::uint32_t{m_data[m_pos + 3]};
    m_pos += 4;
    return value;
}

std::uint32_t ByteReader::varLen() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = u8();
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0) {
            return value;
        }
    }
    fail("variable-length quantity longer than four bytes");
}

std::string ByteReader::fixedString(std::size_t length) {
    const auto field = bytes(length);
    std::size_t end = 0;
    while (end < field.size() && field[end] != 0) {
        ++end;
    }
    return std::string(reinterpret_cast<const char*>(field.data()), end);
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t count) {
    require(count);
    const auto view = m_data.subspan(m_pos, count);
    m_pos += count;
    return view;
}

void ByteReader::skip(std::size_t count) {
    require(count);
    m_pos += count;
}

void ByteReader::seek(std::size_t position) {
    if (position > m_data.size()) {
        fail("seek past the end of data");
    }
    m_pos = position;
}

ByteReader ByteReader::sub(std::size_t count) {
    const std::uint64_t origin = fileOffset();
    return ByteReader(bytes(count), m_fileName, origin);
}

}  // namespace engine::common
