#include "midi/smf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/byte_reader.h"
#include "common/display_text.h"
#include "common/error.h"

namespace engine::midi {

namespace {

using common::ByteReader;
using common::displayText;
using common::LoadError;

enum class RawKind : std::uint8_t { Channel, SysEx, Tempo, Text, Marker };

// An event before the tracks are merged and times are known.
struct RawEvent {
    std::uint64_t tick = 0;
    RawKind kind = RawKind::Marker;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    // Tempo in microseconds per quarter note, the SysEx index or the text index.
    std::uint32_t value = 0;
    std::uint32_t track = 0;
    // Where the merge puts the event: before the event at this index (`ahead`) or at it.
    std::uint32_t place = 0;
    // The event's index in the order read, then in time order: the sorts' last key, so that
    // an in-place sort keeps equal events in order without a stable sort's copy of the file.
    std::uint32_t order = 0;
    bool ahead = false;
};

bool hasId(std::span<const std::uint8_t> bytes, std::size_t at, const char* id) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id, 4) == 0;
}

// Offset of the first `id` at or after `from`, or npos.
std::size_t findId(std::span<const std::uint8_t> bytes, std::size_t from, const char* id,
                   std::size_t limit) {
    const std::size_t end = std::min(bytes.size(), limit);
    for (std::size_t at = from; at + 4 <= end; ++at) {
        if (hasId(bytes, at, id)) {
            return at;
        }
    }
    return std::string::npos;
}

std::string hex(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

bool isPrintableId(std::span<const std::uint8_t> id) {
    return std::all_of(id.begin(), id.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// MIDI 1.0: the data bytes of system common and real-time messages, which have no place in a
// file: 0xF1 and 0xF3 carry one, 0xF2 two, the others none.
int systemDataByteCount(std::uint8_t status) {
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        default:
            return 0;
    }
}

int dataByteCount(std::uint8_t status) {
    const int type = status & 0xF0;
    return (type == 0xC0 || type == 0xD0) ? 1 : 2;
}

// Where a sung text sits in its line (SungText::layout).
constexpr std::uint8_t kBreakBefore = 1;
constexpr std::uint8_t kBreakAfter = 2;
constexpr std::uint8_t kBlankBefore = 4;
constexpr std::uint8_t kBlankAfter = 8;

// A lyric's words without the marks around them. Karaoke files start a line with "/" (or a
// page with "\"), lyric events with those or a CR or LF, and end one with a CR or LF; blanks
// at either end part a word from its neighbour, their absence joins the pieces of one.
struct SungText {
    std::string words;
    std::uint8_t layout = 0;
};

SungText sungText(std::span<const std::uint8_t> data) {
    SungText sung;
    std::size_t begin = 0;
    std::size_t end = data.size();
    for (; begin < end; ++begin) {
        const std::uint8_t c = data[begin];
        if (c == '/' || c == '\\' || c == '\r' || c == '\n') {
            sung.layout |= kBreakBefore;
        } else if (c == ' ' || c == '\t') {
            sung.layout |= kBlankBefore;
        } else {
            break;
        }
    }
    for (; end > begin; --end) {
        const std::uint8_t c = data[end - 1];
        if (c == '\r' || c == '\n') {
            sung.layout |= kBreakAfter;
        } else if (c == ' ' || c == '\t') {
            sung.layout |= kBlankAfter;
        } else {
            break;
        }
    }
    sung.words = displayText(data.subspan(begin, end - begin));
    return sung;
}

// The text events read, before it is known which of them are lyrics.
struct TextTable {
    struct Entry {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint8_t type = 0;  // the meta event type
        // The words as sung (SungText), for the texts that may be lyrics.
        std::uint8_t layout = 0;
        std::uint32_t wordsOffset = 0;
        std::uint32_t wordsSize = 0;
    };
    std::string bytes;  // every entry's display text and words, back to back
    std::vector<Entry> entries;
    bool hasLyrics = false;
    // Tracks named "Words", where a karaoke file keeps its lyrics; ascending, as the tracks
    // are read in order, so that a file of a million such tracks is still searched quickly.
    std::vector<std::uint32_t> wordsTracks;
    // Karaoke files whose words track has another name show it by its line and page marks
    // ("/", "\"): each track that has them, with how many, ascending.
    struct MarkedTrack {
        std::uint32_t track = 0;
        std::uint32_t marks = 0;
    };
    std::vector<MarkedTrack> markedTracks;
    // A karaoke header field ("@T title", "@L language") anywhere in the file.
    bool karaokeHeader = false;

    void countLineMark(std::uint32_t track) {
        if (markedTracks.empty() || markedTracks.back().track != track) {
            markedTracks.push_back({track, 0});
        }
        ++markedTracks.back().marks;
    }

    // One stray text starting with a slash does not make a karaoke file; a header field or a
    // second mark does.
    bool isWordsTrack(std::uint32_t track) const {
        if (std::binary_search(wordsTracks.begin(), wordsTracks.end(), track)) {
            return true;
        }
        const auto marked = std::lower_bound(
            markedTracks.begin(), markedTracks.end(), track,
            [](const MarkedTrack& entry, std::uint32_t value) { return entry.track < value; });
        return marked != markedTracks.end() && marked->track == track &&
               (karaokeHeader || marked->marks >= 2);
    }
};

bool namesWords(const std::string& name) {
    static constexpr char kWords[] = "words";
    return name.size() == 5 && std::equal(name.begin(), name.end(), kWords, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

class TrackParser {
  public:
    TrackParser(Sequence& sequence, std::vector<RawEvent>& events, TextTable& texts)
        : m_sequence(sequence), m_events(events), m_texts(texts) {}

    // Reads one MTrk body. Returns the position just after its end-of-track event, or the
    // reader's end when it has none; `endTick` receives the track's last tick.
    std::size_t parse(ByteReader& track, int trackNumber, std::uint64_t tickOffset,
                      std::uint64_t& endTick) {
        std::uint64_t tick = tickOffset;
        std::uint8_t running = 0;
        m_track = static_cast<std::uint32_t>(trackNumber);
        m_pendingSysEx.clear();
        m_sysExOpen = false;
        m_warnedUndefined = false;
        try {
            while (!track.atEnd()) {
                tick += track.varLen();
                const std::uint8_t first = track.u8();
                // Meta and SysEx events leave the running status alone: Standard MIDI File
                // 1.0 says they cancel it, but files that carry it across them are common,
                // and a data byte after them can mean nothing else.
                if (first == 0xFF) {
                    const std::uint8_t type = track.u8();
                    const auto data = track.bytes(track.varLen());
                    if (type == 0x2F) {
                        push({tick, RawKind::Marker, 0, 0, 0, 0}, track);
                        endTick = tick;
                        return track.position();
                    }
                    meta(type, data, tick, trackNumber, track);
                } else if (first == 0xF0 || first == 0xF7) {
                    const auto data = track.bytes(track.varLen());
                    sysEx(first, data, tick, track);
                } else if (first >= 0xF1) {
                    skipUndefined(first, track, trackNumber);
                } else {
                    std::uint8_t status = first;
                    std::uint8_t data1 = 0;
                    if (first < 0x80) {
                        if (running == 0) {
                            warn("track " + std::to_string(trackNumber) +
                                 " has a data byte without a status at byte " +
                                 std::to_string(track.fileOffset() - 1) +
                                 "; the rest of it is skipped");
                            endTick = tick;
                            push({tick, RawKind::Marker, 0, 0, 0, 0}, track);
                            return track.size();
                        }
                        status = running;
                        data1 = first;
                    } else {
                        running = first;
                        data1 = track.u8();
                    }
                    const std::uint8_t data2 = dataByteCount(status) == 2 ? track.u8() : 0;
                    push({tick, RawKind::Channel, status, static_cast<std::uint8_t>(data1 & 0x7F),
                          static_cast<std::uint8_t>(data2 & 0x7F), 0},
                         track);
                }
            }
            warn("track " + std::to_string(trackNumber) + " has no end-of-track event");
        } catch (const LoadError& error) {
            // A cut-off track keeps what was read before the cut.
            if (m_events.size() >= kMaxEvents) {
                throw;  // the event cap is not a sloppy track but a file we refuse
            }
            warn("track " + std::to_string(trackNumber) + " is cut short at byte " +
                 std::to_string(error.offset()));
        }
        endTick = tick;
        push({tick, RawKind::Marker, 0, 0, 0, 0}, track);
        return track.size();
    }

  private:
    void warn(std::string text) { m_sequence.warn(std::move(text)); }

    // A status byte that is not allowed in a file is skipped with its data bytes (only those
    // that are data bytes), so that the music after it still plays; said once per track.
    void skipUndefined(std::uint8_t status, ByteReader& track, int trackNumber) {
        if (!m_warnedUndefined) {
            m_warnedUndefined = true;
            warn("track " + std::to_string(trackNumber) +
                 " has a status byte not allowed in a file (0x" + hex(status) + " at byte " +
                 std::to_string(track.fileOffset() - 1) + "), skipped");
        }
        for (int i = systemDataByteCount(status); i > 0 && !track.atEnd(); --i) {
            const std::uint8_t next = track.u8();
            if (next >= 0x80) {
                track.seek(track.position() - 1);
                break;
            }
        }
    }

    void push(const RawEvent& event, const ByteReader& track) {
        if (m_events.size() >= kMaxEvents) {
            throw LoadError(track.fileName(), track.fileOffset(),
                            "more than " + std::to_string(kMaxEvents) + " events");
        }
        m_events.push_back(event);
        m_events.back().track = m_track;
        // Below the event cap, so in range.
        m_events.back().order = static_cast<std::uint32_t>(m_events.size() - 1);
    }

    void meta(std::uint8_t type, std::span<const std::uint8_t> data, std::uint64_t tick,
              int trackNumber, const ByteReader& track) {
        if (type == 0x51 && data.size() >= 3) {
            const std::uint32_t microsPerQuarter =
                (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
            if (microsPerQuarter > 0) {
                push({tick, RawKind::Tempo, 0, 0, 0, microsPerQuarter}, track);
            }
        } else if (type == 0x03) {
            std::string name = displayText(data);
            if (namesWords(name)) {
                m_texts.wordsTracks.push_back(m_track);
            }
            if (trackNumber == 1 && m_sequence.title.empty()) {
                m_sequence.title = std::move(name);
            }
        } else if (type == 0x02 && m_sequence.copyright.empty()) {
            m_sequence.copyright = displayText(data);
        } else if (type == 0x06) {
            text(type, displayText(data), {}, tick, track);
        } else if (type == 0x05) {
            text(type, displayText(data), sungText(data), tick, track);
        } else if (type == 0x01) {
            // Karaoke files: "@" starts a header field (language, title), not a lyric; a
            // leading "/" (new line) or "\" (new page) is layout, not part of the words.
            if (!data.empty() && data[0] == '@') {
                m_texts.karaokeHeader = true;
                return;
            }
            SungText sung = sungText(data);
            if (!data.empty() && (data[0] == '/' || data[0] == '\\')) {
                m_texts.countLineMark(m_track);
                data = data.subspan(1);
            }
            text(type, displayText(data), std::move(sung), tick, track);
        }
    }

    // A text without words is dropped, unless it is a lyric's line mark on its own.
    void text(std::uint8_t type, const std::string& display, const SungText& sung,
              std::uint64_t tick, const ByteReader& track) {
        const bool breakOnly = sung.words.empty() && (sung.layout & (kBreakBefore | kBreakAfter));
        if (display.empty() && !breakOnly) {
            return;
        }
        m_texts.hasLyrics = m_texts.hasLyrics || (type == 0x05 && !display.empty());
        const auto index = static_cast<std::uint32_t>(m_texts.entries.size());
        push({tick, RawKind::Text, 0, 0, 0, index}, track);
        // Display text and words take at most six bytes per byte of a file below 32 MB.
        TextTable::Entry entry{static_cast<std::uint32_t>(m_texts.bytes.size()),
                               static_cast<std::uint32_t>(display.size()), type, sung.layout};
        m_texts.bytes += display;
        entry.wordsOffset = entry.offset;
        entry.wordsSize = static_cast<std::uint32_t>(sung.words.size());
        if (sung.words != display) {
            entry.wordsOffset = static_cast<std::uint32_t>(m_texts.bytes.size());
            m_texts.bytes += sung.words;
        }
        m_texts.entries.push_back(entry);
    }

    // Standard MIDI File 1.0: F0 <len> <bytes> is a message, possibly split into packets that
    // follow as F7 <len> <bytes> until one ends in F7; an F7 packet outside such a message is
    // an escape carrying arbitrary bytes, of which a whole SysEx or channel message is kept.
    void sysEx(std::uint8_t first, std::span<const std::uint8_t> data, std::uint64_t tick,
               const ByteReader& track) {
        const bool complete = !data.empty() && data.back() == 0xF7;
        if (first == 0xF0) {
            m_pendingSysEx.assign(data.begin(), data.end());
            m_sysExOpen = !complete;
            if (complete) {
                emitSysEx(tick, track);
            }
            return;
        }
        if (m_sysExOpen) {
            m_pendingSysEx.insert(m_pendingSysEx.end(), data.begin(), data.end());
            if (complete) {
                m_sysExOpen = false;
                emitSysEx(tick, track);
            }
            return;
        }
        if (data.empty()) {
            return;
        }
        if (data[0] == 0xF0) {
            m_pendingSysEx.assign(data.begin() + 1, data.end());
            emitSysEx(tick, track);
        } else if (data[0] >= 0x80 && data[0] < 0xF0 &&
                   data.size() >= static_cast<std::size_t>(1 + dataByteCount(data[0]))) {
            const std::uint8_t data2 = dataByteCount(data[0]) == 2 ? data[2] : 0;
            push({tick, RawKind::Channel, data[0], static_cast<std::uint8_t>(data[1] & 0x7F),
                  static_cast<std::uint8_t>(data2 & 0x7F), 0},
                 track);
        }
    }

    void emitSysEx(std::uint64_t tick, const ByteReader& track) {
        auto& bytes = m_sequence.sysExBytes;
        const auto index = static_cast<std::uint32_t>(m_sequence.sysExMessages.size());
        m_sequence.sysExMessages.push_back({static_cast<std::uint32_t>(bytes.size()),
                                            static_cast<std::uint32_t>(m_pendingSysEx.size())});
        bytes.insert(bytes.end(), m_pendingSysEx.begin(), m_pendingSysEx.end());
        m_pendingSysEx.clear();
        push({tick, RawKind::SysEx, 0, 0, 0, index}, track);
    }

    Sequence& m_sequence;
    std::vector<RawEvent>& m_events;
    TextTable& m_texts;
    std::vector<std::uint8_t> m_pendingSysEx;
    bool m_sysExOpen = false;
    bool m_warnedUndefined = false;
    std::uint32_t m_track = 0;
};

// Seconds per tick for SMPTE timing: frames per second times ticks per frame.
double smpteSecondsPerTick(std::uint16_t division) {
    const auto framesCode = static_cast<std::int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    // Standard MIDI File 1.0: -29 stands for 30 drop-frame, 29.97 frames per second.
    const double framesPerSecond = framesCode == -29 ? 30000.0 / 1001.0 : -framesCode;
    return 1.0 / (framesPerSecond * ticksPerFrame);
}

bool isNoteOn(const RawEvent& event) {
    return event.kind == RawKind::Channel && (event.status & 0xF0) == 0x90 && event.data2 > 0;
}

bool isNoteOff(const RawEvent& event) {
    return event.kind == RawKind::Channel &&
           ((event.status & 0xF0) == 0x80 || ((event.status & 0xF0) == 0x90 && event.data2 == 0));
}

// Merges the tracks into time order, keeping the file's order at equal ticks (tracks in file
// order, each in its own order) with one exception: a note-off moves ahead of the note-ons of
// its channel and key that earlier tracks have at the same tick. A note repeated across two
// tracks would otherwise be ended by the other track the instant it starts. A note-off that
// follows its own track's note-on at that tick ends that note and stays.
void mergeTracks(std::vector<RawEvent>& raw) {
    const auto byTick = [](const RawEvent& a, const RawEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    };
    if (!std::is_sorted(raw.begin(), raw.end(), byTick)) {  // a single track already is
        std::sort(raw.begin(), raw.end(), byTick);
    }
    struct KeyAtTick {
        std::size_t group = SIZE_MAX;  // index of the first event at the tick these fields are of
        std::uint32_t firstOn = 0;
        std::uint32_t lastOnTrack = 0;
    };
    std::vector<KeyAtTick> keys(16 * 128);
    bool moved = false;
    std::size_t group = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        RawEvent& event = raw[i];
        if (raw[group].tick != event.tick) {
            group = i;
        }
        event.place = static_cast<std::uint32_t>(i);  // the event cap keeps indexes in range
        event.order = event.place;
        if (event.kind != RawKind::Channel) {
            continue;
        }
        KeyAtTick& key = keys[(event.status & 0x0Fu) * 128u + event.data1];
        if (isNoteOn(event)) {
            if (key.group != group) {
                key = {group, event.place, event.track};
            }
            key.lastOnTrack = event.track;
        } else if (isNoteOff(event) && key.group == group && key.lastOnTrack != event.track) {
            event.place = key.firstOn;
            event.ahead = true;
            moved = true;
        }
    }
    if (moved) {
        std::sort(raw.begin(), raw.end(), [](const RawEvent& a, const RawEvent& b) {
            if (a.place != b.place) {
                return a.place < b.place;
            }
            return a.ahead != b.ahead ? a.ahead : a.order < b.order;
        });
    }
}

// Lays the lyrics out in lines as they are timed. Files that mark no line at all are parted
// at long pauses; files whose syllables carry no blanks at all have a word in each.
class LineBuilder {
  public:
    explicit LineBuilder(std::vector<Syllable>& syllables) : m_syllables(syllables) {}

    void add(double seconds, const TextTable::Entry& entry, const std::string& bytes) {
        m_marked = m_marked || (entry.layout & (kBreakBefore | kBreakAfter)) != 0;
        m_blanks = m_blanks || (entry.layout & (kBlankBefore | kBlankAfter)) != 0;
        m_breakNext = m_breakNext || (entry.layout & kBreakBefore) != 0;
        if (entry.wordsSize > 0) {
            std::string text;
            text.reserve(entry.wordsSize + 2);
            if (entry.layout & kBlankBefore) {
                text += ' ';
            }
            text.append(bytes, entry.wordsOffset, entry.wordsSize);
            if (entry.layout & kBlankAfter) {
                text += ' ';
            }
            m_syllables.push_back({seconds, m_breakNext, std::move(text)});
            m_breakNext = false;
        }
        m_breakNext = m_breakNext || (entry.layout & kBreakAfter) != 0;
    }

    void finish() {
        for (std::size_t i = 0; i < m_syllables.size(); ++i) {
            Syllable& syllable = m_syllables[i];
            if (i == 0) {
                syllable.startsLine = true;
            } else if (!m_marked) {
                syllable.startsLine =
                    syllable.seconds - m_syllables[i - 1].seconds >= kLinePauseSeconds;
            }
            if (!m_blanks && i + 1 < m_syllables.size()) {
                syllable.text += ' ';
            }
        }
    }

  private:
    // Longer than a held note within a line, mostly; the breath between two lines.
    static constexpr double kLinePauseSeconds = 1.5;

    std::vector<Syllable>& m_syllables;
    bool m_marked = false;
    bool m_blanks = false;
    bool m_breakNext = true;
};

void timeEvents(std::vector<RawEvent>& raw, std::uint16_t division, const TextTable& texts,
                Sequence& sequence) {
    mergeTracks(raw);
    const bool smpte = (division & 0x8000u) != 0;
    const double smpteTick = smpte ? smpteSecondsPerTick(division) : 0.0;
    double microsPerQuarter = 500000.0;  // 120 beats per minute until a tempo event
    std::uint64_t anchorTick = 0;
    double anchorSeconds = 0.0;

    LineBuilder lines(sequence.syllables);
    std::size_t kept = 0;
    for (const RawEvent& event : raw) {
        kept += event.kind == RawKind::Channel || event.kind == RawKind::SysEx;
    }
    sequence.events.reserve(kept);
    bool cut = false;
    for (const RawEvent& event : raw) {
        const double seconds = smpte
                                   ? static_cast<double>(event.tick) * smpteTick
                                   : anchorSeconds + static_cast<double>(event.tick - anchorTick) *
                                                         microsPerQuarter / (1e6 * division);
        if (seconds > kMaxSongSeconds) {
            cut = true;
            break;
        }
        sequence.lengthSeconds = seconds;
        switch (event.kind) {
            case RawKind::Tempo:
                anchorTick = event.tick;
                anchorSeconds = seconds;
                microsPerQuarter = event.value;
                break;
            case RawKind::Channel:
                sequence.events.push_back(
                    {seconds, EventKind::Channel, event.status, event.data1, event.data2, 0});
                break;
            case RawKind::SysEx:
                sequence.events.push_back({seconds, EventKind::SysEx, 0, 0, 0, event.value});
                break;
            case RawKind::Text: {
                const TextTable::Entry& entry = texts.entries[event.value];
                const bool lyric = entry.type == 0x05 || (entry.type == 0x01 && !texts.hasLyrics &&
                                                          texts.isWordsTrack(event.track));
                if ((lyric || entry.type == 0x06) && entry.size > 0) {
                    sequence.texts.push_back({seconds, lyric ? TextKind::Lyric : TextKind::Marker,
                                              texts.bytes.substr(entry.offset, entry.size)});
                }
                if (lyric) {
                    lines.add(seconds, entry, texts.bytes);
                }
                break;
            }
            case RawKind::Marker:
                break;
        }
    }
    lines.finish();
    if (cut) {
        // A note still held at the cut sounds up to it, not only up to the last event before it.
        std::vector<std::uint32_t> held(16 * 128, 0);
        bool any = false;
        for (const Event& event : sequence.events) {
            if (event.kind != EventKind::Channel || (event.status & 0xE0) != 0x80) {
                continue;
            }
            std::uint32_t& count = held[(event.status & 0x0Fu) * 128u + event.data1];
            const bool on = (event.status & 0xF0) == 0x90 && event.data2 > 0;
            count = on ? count + 1 : (count > 0 ? count - 1 : 0);
        }
        for (const std::uint32_t count : held) {
            any = any || count > 0;
        }
        if (any) {
            sequence.lengthSeconds = kMaxSongSeconds;
        }
        sequence.warn("the music is cut at " +
                      std::to_string(static_cast<int>(kMaxSongSeconds / 3600)) + " hours");
    }
}

// The SMF inside a RIFF RMID file is the body of its "data" chunk.
std::span<const std::uint8_t> unwrapRiff(std::span<const std::uint8_t> bytes,
                                         const std::string& fileName) {
    ByteReader riff(bytes, fileName);
    riff.skip(12);
    while (riff.remaining() >= 8) {
        const auto id = riff.bytes(4);
        const std::uint32_t size = riff.u32le();
        const std::size_t body = std::min<std::size_t>(size, riff.remaining());
        if (std::memcmp(id.data(), "data", 4) == 0) {
            return bytes.subspan(riff.position(), body);
        }
        riff.skip(body);
        if ((size & 1u) != 0 && !riff.atEnd()) {
            riff.skip(1);
        }
    }
    throw LoadError(fileName, riff.fileOffset(), "RIFF file without a MIDI data chunk");
}

}  // namespace

Sequence parseSmf(std::span<const std::uint8_t> bytes, const std::string& fileName) {
    if (bytes.size() > kMaxFileBytes) {
        throw LoadError(fileName, 0, "file larger than 32 MB");
    }
    std::uint64_t origin = 0;
    if (hasId(bytes, 0, "RIFF") && hasId(bytes, 8, "RMID")) {
        const auto inner = unwrapRiff(bytes, fileName);
        origin = static_cast<std::uint64_t>(inner.data() - bytes.data());
        bytes = inner;
    }

    Sequence sequence;
    // Some files carry a wrapper (e.g. a MacBinary header) before the MIDI header.
    std::size_t start = 0;
    if (!hasId(bytes, 0, "MThd")) {
        start = findId(bytes, 1, "MThd", 4096);
        if (start == std::string::npos) {
            throw LoadError(fileName, origin, "not a Standard MIDI File (no MThd header)");
        }
        sequence.warn(std::to_string(start) + " bytes before the MIDI header skipped");
    }
    ByteReader reader(bytes, fileName, origin);
    reader.seek(start + 4);
    const std::uint32_t headerSize = reader.u32be();
    if (headerSize < 6) {
        reader.fail("header chunk too short");
    }
    const std::uint16_t format = reader.u16be();
    const std::uint16_t declaredTracks = reader.u16be();
    const std::uint16_t division = reader.u16be();
    reader.skip(std::min<std::size_t>(headerSize - 6, reader.remaining()));
    if ((division & 0x7FFFu) == 0 || ((division & 0x8000u) != 0 && (division & 0xFFu) == 0)) {
        throw LoadError(fileName, origin + start + 12, "time division is zero");
    }
    if ((division & 0x8000u) != 0) {
        const auto framesCode = static_cast<std::int8_t>(division >> 8);
        if (framesCode != -24 && framesCode != -25 && framesCode != -29 && framesCode != -30) {
            sequence.warn("unusual SMPTE frame rate " + std::to_string(-framesCode));
        }
    }
    if (format > 2) {
        sequence.warn("unknown format " + std::to_string(format) + " read as format 1");
    }
    sequence.format = format;
    sequence.ticksPerQuarter = (division & 0x8000u) != 0 ? 0 : division;

    std::vector<RawEvent> raw;
    // Every event takes at least two bytes of a track: reserved once, the events are not
    // copied as they grow (pages that a short file leaves unused are never touched).
    raw.reserve(std::min<std::size_t>(bytes.size() / 2 + 1, kMaxEvents));
    TextTable texts;
    TrackParser parser(sequence, raw, texts);
    std::uint64_t tickOffset = 0;
    bool resynced = false;
    while (reader.remaining() >= 8) {
        const std::size_t chunkStart = reader.position();
        const auto id = reader.bytes(4);
        const std::uint32_t size = reader.u32be();
        const std::size_t body = std::min<std::size_t>(size, reader.remaining());
        if (std::memcmp(id.data(), "MTrk", 4) == 0) {
            ++sequence.trackCount;
            if (body < size) {
                sequence.warn("track " + std::to_string(sequence.trackCount) +
                              " is longer than the file");
            }
            const std::size_t bodyStart = reader.position();
            ByteReader track = reader.sub(body);
            std::uint64_t endTick = tickOffset;
            const std::size_t used = parser.parse(track, sequence.trackCount, tickOffset, endTick);
            if (format == 2) {
                tickOffset = endTick;  // format 2 tracks are independent songs played in turn
            }
            // A declared length that overshoots hides the next track: resume right after the
            // end-of-track event when another track header sits there.
            if (used < body && hasId(bytes, bodyStart + used, "MTrk")) {
                sequence.warn("track " + std::to_string(sequence.trackCount) +
                              " claims a wrong length");
                reader.seek(bodyStart + used);
            }
        } else if (isPrintableId(id)) {
            reader.skip(body);  // Standard MIDI File 1.0: unknown chunks are skipped
        } else {
            // A track length that undershoots lands in the middle of events: find the next track.
            const std::size_t next = findId(bytes, chunkStart + 1, "MTrk", bytes.size());
            if (next == std::string::npos) {
                break;
            }
            if (!resynced) {
                sequence.warn("a wrong chunk length at byte " +
                              std::to_string(origin + chunkStart) + " skipped over");
                resynced = true;
            }
            reader.seek(next);
        }
    }
    if (sequence.trackCount == 0) {
        throw LoadError(fileName, reader.fileOffset(), "no MIDI track in the file");
    }
    if (sequence.trackCount != declaredTracks) {
        sequence.warn("the header announces " + std::to_string(declaredTracks) +
                      " tracks, the file has " + std::to_string(sequence.trackCount));
    }
    timeEvents(raw, division, texts, sequence);
    return sequence;
}

Sequence readSmf(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw LoadError(name, 0, "is a folder, not a MIDI file");
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        throw LoadError(name, 0, std::string("cannot open: ") + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        const int readErrno = errno;
        if (bytes.size() + got > kMaxFileBytes) {
            throw LoadError(name, 0, "file larger than 32 MB");
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got == sizeof buffer) {
            continue;
        }
        if (std::ferror(file.get()) == 0) {
            break;
        }
        // A signal that interrupts a read (of a pipe, a network drive) is not a read error.
        if (readErrno != EINTR) {
            throw LoadError(name, bytes.size(),
                            std::string("cannot read: ") + std::strerror(readErrno));
        }
        std::clearerr(file.get());
    }
    return parseSmf(bytes, name);
}

}  // namespace engine::midi
