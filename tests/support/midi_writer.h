// Builds Standard MIDI Files byte by byte for test fixtures, including deliberately broken ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

Bytes varLen(std::uint32_t value);

// One MTrk body, event by event. Every method appends a delta time and then its bytes.
class TrackBuilder {
  public:
    TrackBuilder& raw(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes);
    TrackBuilder& noteOn(std::uint32_t delta, int channel, int key, int velocity);
    TrackBuilder& noteOff(std::uint32_t delta, int channel, int key);
    TrackBuilder& program(std::uint32_t delta, int channel, int program);
    TrackBuilder& controller(std::uint32_t delta, int channel, int number, int value);
    TrackBuilder& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter);
    TrackBuilder& meta(std::uint32_t delta, int type, const Bytes& data);
    TrackBuilder& sysEx(std::uint32_t delta, std::uint8_t kind, const Bytes& data);
    TrackBuilder& end(std::uint32_t delta = 0);
    // Bytes without a delta time in front, e.g. to cut an event short.
    TrackBuilder& bytes(std::initializer_list<std::uint8_t> bytes);

    const Bytes& body() const { return m_body; }

  private:
    Bytes m_body;
};

Bytes chunk(const std::string& id, const Bytes& body);
// A whole file: MThd with `division` (PPQN, or the raw SMPTE word) and one MTrk per track.
Bytes smfFile(int format, std::uint16_t division, const std::vector<TrackBuilder>& tracks);
// A RIFF RMID file around `smf`.
Bytes rmidFile(const Bytes& smf);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport
