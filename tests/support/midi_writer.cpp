/*
 * Assembles MIDI files as byte vectors and writes them to disk. Track events are appended in call
 * order to one growing body, and the builder returns itself so that calls chain. smfFile puts the
 * finished bodies behind a header, rmidFile can wrap that result in RIFF, and writeFile stores it.
 * Values go in unchecked, and a track has an end event only if the caller appends one.
 */
#include "midi_writer.h"

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

std::uint8_t byte(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

// Seven bits a byte, highest group first, with the top bit set on every byte but the last: 200
// gives 0x48, then 0x81 goes in front. The first byte is stored before the loop, so 0 still takes
// one byte.
Bytes varLen(std::uint32_t value) {
    Bytes out{byte(static_cast<int>(value & 0x7F))};
    while ((value >>= 7) != 0) {
        out.insert(out.begin(), byte(static_cast<int>((value & 0x7F) | 0x80)));
    }
    return out;
}

TrackBuilder& TrackBuilder::raw(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    append(m_body, varLen(delta));
    m_body.insert(m_body.end(), bytes);
    return *this;
}

// The channel is ORed in unmasked, so it must be 0 to 15: 32 would turn 0x90 into 0xB0, a
// controller event.
TrackBuilder& TrackBuilder::noteOn(std::uint32_t delta, int channel, int key, int velocity) {
    return raw(delta, {byte(0x90 | channel), byte(key), byte(velocity)});
}

TrackBuilder& TrackBuilder::noteOff(std::uint32_t delta, int channel, int key) {
    return raw(delta, {byte(0x80 | channel), byte(key), 0x40});
}

TrackBuilder& TrackBuilder::program(std::uint32_t delta, int channel, int program) {
    return raw(delta, {byte(0xC0 | channel), byte(program)});
}

TrackBuilder& TrackBuilder::controller(std::uint32_t delta, int channel, int number, int value) {
    return raw(delta, {byte(0xB0 | channel), byte(number), byte(value)});
}

// Three bytes, high first: 500000 (120 beats a minute) becomes 07 A1 20.
TrackBuilder& TrackBuilder::tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
    return meta(
        delta, 0x51,
        {byte(static_cast<int>(microsPerQuarter >> 16)),
         byte(static_cast<int>(microsPerQuarter >> 8)), byte(static_cast<int>(microsPerQuarter))});
}

TrackBuilder& TrackBuilder::meta(std::uint32_t delta, int type, const Bytes& data) {
    append(m_body, varLen(delta));
    m_body.push_back(0xFF);
    m_body.push_back(byte(type));
    append(m_body, varLen(static_cast<std::uint32_t>(data.size())));
    append(m_body, data);
    return *this;
}

// The length leaves out `kind`, and no closing 0xF7 is added; a caller who wants one puts it in
// `data`.
TrackBuilder& TrackBuilder::sysEx(std::uint32_t delta, std::uint8_t kind, const Bytes& data) {
    append(m_body, varLen(delta));
    m_body.push_back(kind);
    append(m_body, varLen(static_cast<std::uint32_t>(data.size())));
    append(m_body, data);
    return *this;
}

TrackBuilder& TrackBuilder::end(std::uint32_t delta) {
    return meta(delta, 0x2F, {});
}

TrackBuilder& TrackBuilder::bytes(std::initializer_list<std::uint8_t> bytes) {
    m_body.insert(m_body.end(), bytes);
    return *this;
}

// The length is big-endian and counts the body alone: 6 bytes give 00 00 00 06.
Bytes chunk(const std::string& id, const Bytes& body) {
    Bytes out(id.begin(), id.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(byte(static_cast<int>(size >> shift)));
    }
    append(out, body);
    return out;
}

Bytes smfFile(int format, std::uint16_t division, const std::vector<TrackBuilder>& tracks) {
    const auto count = tracks.size();
    Bytes out = chunk("MThd", {0, byte(format), byte(static_cast<int>(count >> 8)),
                               byte(static_cast<int>(count)), byte(division >> 8), byte(division)});
    for (const auto& track : tracks) {
        append(out, chunk("MTrk", track.body()));
    }
    return out;
}

Bytes rmidFile(const Bytes& smf) {
    Bytes body{'R', 'M', 'I', 'D'};
    Bytes data = smf;
    Bytes dataChunk{'d', 'a', 't', 'a'};
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8) {
        dataChunk.push_back(byte(static_cast<int>(size >> shift)));
    }
    append(dataChunk, data);
    // RIFF pads an odd chunk without counting the pad in the chunk's own size, but the outer size
    // includes it: 35 bytes of `smf` give a data size of 35 and a RIFF size of 4 + 8 + 36 = 48.
    if (data.size() % 2 != 0) {
        dataChunk.push_back(0);
    }
    append(body, dataChunk);
    Bytes out{'R', 'I', 'F', 'F'};
    const auto riffSize = static_cast<std::uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(byte(static_cast<int>(riffSize >> shift)));
    }
    append(out, body);
    return out;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open ends here too, since writing to a failed stream leaves it failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace testsupport
