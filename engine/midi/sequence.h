// A Standard MIDI File flattened into one time-ordered list of the messages a synthesizer
// needs: channel messages and system-exclusive messages, each with its time in seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine::midi {

enum class EventKind : std::uint8_t { Channel, SysEx };

struct Event {
    double seconds = 0.0;
    EventKind kind = EventKind::Channel;
    // Channel: status byte 0x80..0xEF and its data bytes (data2 is 0 for one-byte messages).
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    // SysEx: index into Sequence::sysExMessages.
    std::uint32_t sysExIndex = 0;
};

struct SysExRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct Sequence {
    int format = 0;
    int trackCount = 0;
    // Pulses per quarter note, or 0 for SMPTE timing.
    int ticksPerQuarter = 0;
    std::vector<Event> events;
    // The bytes after 0xF0 of every system-exclusive message, back to back.
    std::vector<std::uint8_t> sysExBytes;
    std::vector<SysExRange> sysExMessages;
    // Time of the last event of any kind, end-of-track included: the music's end.
    double lengthSeconds = 0.0;
    // The first track's name, if it has one.
    std::string title;
    // What a sloppy file needed to be read at all, one line each.
    std::vector<std::string> warnings;

    std::span<const std::uint8_t> sysEx(const Event& event) const noexcept {
        const SysExRange range = sysExMessages[event.sysExIndex];
        return std::span<const std::uint8_t>(sysExBytes).subspan(range.offset, range.size);
    }
};

}  // namespace engine::midi
