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

enum class TextKind : std::uint8_t { Lyric, Marker };

// A lyric or marker, as printable UTF-8 (common/display_text.h).
struct TextEvent {
    double seconds = 0.0;
    TextKind kind = TextKind::Lyric;
    std::string text;
};

// One sung piece of the words, with the blanks around it that part it from its neighbours or
// join it to them ("Twin", "kle " reads "Twinkle "), as printable UTF-8.
struct Syllable {
    double seconds = 0.0;
    // The first of a line: after a karaoke file's "/" or "\" mark, a CR or LF, or a long pause.
    bool startsLine = false;
    std::string text;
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
    // The first track's name and the first copyright notice, if the file has them.
    std::string title;
    std::string copyright;
    // Lyrics and markers in time order. Lyrics are the lyric events; a file without any (a
    // karaoke file) has its lyrics as text events in a track named "Words", or in a track
    // whatever its name that marks its lines with "/" and "\" (given a "@" header field or
    // a second mark) instead.
    std::vector<TextEvent> texts;
    // The same lyrics laid out as a singer reads them: in lines, with their own blanks.
    std::vector<Syllable> syllables;
    // What a sloppy file needed to be read at all, one line each; beyond the first few dozen
    // they are only counted, so that a file of a million broken tracks cannot fill memory.
    std::vector<std::string> warnings;
    std::size_t moreWarnings = 0;
    static constexpr std::size_t kMaxWarnings = 32;

    void warn(std::string text) {
        if (warnings.size() < kMaxWarnings) {
            warnings.push_back(std::move(text));
        } else {
            ++moreWarnings;
        }
    }

    std::span<const std::uint8_t> sysEx(const Event& event) const noexcept {
        const SysExRange range = sysExMessages[event.sysExIndex];
        return std::span<const std::uint8_t>(sysExBytes).subspan(range.offset, range.size);
    }
};

}  // namespace engine::midi
