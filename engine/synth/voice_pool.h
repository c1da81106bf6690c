// The voice slots: which are free, and past the polyphony which voice a new note takes over.
// Slots are made as notes first need them and never move, so a voice may be referred to by
// address while it sounds. Nothing here allocates once the pool is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/voice.h"

namespace engine::synth {

class VoicePool {
  public:
    // The most voices one note starts; more matching zones are left silent.
    static constexpr int kMaxVoicesPerNote = 64;

    explicit VoicePool(int polyphony);

    // Every slot, the polyphony and the spares where stolen voices fade out.
    std::size_t slots() const noexcept { return m_slots; }
    // Voices are taken from the front, so the sounding ones cluster there: every active voice
    // lies in live(), and loops over sounding voices stop at its end.
    std::span<Voice> live() noexcept { return std::span(m_voices).first(m_liveEnd); }
    std::span<const Voice> live() const noexcept { return std::span(m_voices).first(m_liveEnd); }
    int activeCount() const noexcept;

    // A free voice for a new note. Past the polyphony the quietest voice of another note is
    // stolen: it fades out over a few milliseconds in a spare slot's time, so it never clicks.
    // Voices already fading do not count against the polyphony.
    Voice& allocate(std::uint64_t noteId) noexcept;
    // After a voice's start and first control point: it counts (and once its note has all its
    // voices, can be taken over), or it has ended already.
    void started(Voice& v) noexcept;
    // The voices of a note, once it has them all: from now on other notes may take them over.
    void listNote(std::span<Voice* const> noteVoices) noexcept;
    // Ends `v` within a few milliseconds; from then on it counts as gone.
    void fadeOut(Voice& v) noexcept;
    // Once rendering has moved every voice on (voices end only at control points): the free
    // slots and live() from the voices themselves.
    void settle() noexcept;

  private:
    // A voice that a new note could take over: its loudness when listed, its slot, and the
    // slot's count of voices started then (a slot that started another voice since is listed
    // afresh).
    struct Candidate {
        float loudness;
        std::uint32_t slot;
        std::uint32_t starts;
    };

    std::size_t slotOf(const Voice& v) const noexcept {
        return static_cast<std::size_t>(&v - m_voices.data());
    }
    void markBusy(std::size_t slot, bool busy) noexcept;
    Voice* freeSlot() noexcept;
    Candidate candidate(const Voice& v) const noexcept;
    void list(std::vector<Candidate>& heap, const Voice& v) noexcept;
    void makeLists(std::uint64_t noteId) noexcept;
    Voice* quietestOf(std::vector<Candidate>& heap, bool fading) noexcept;

    int m_polyphony;
    std::size_t m_slots;
    std::vector<Voice> m_voices;  // the slots made so far, at most m_slots
    std::size_t m_liveEnd = 0;
    // A bit per slot, set while its voice sounds: refreshed by settle() and kept in step as
    // voices start, so a free slot is found without looking at every voice.
    std::vector<std::uint64_t> m_busySlots;
    std::size_t m_busyCount = 0;
    std::vector<std::uint32_t> m_slotStarts;
    // Past the polyphony, the sounding and the fading voices quietest first (heaps), with the
    // count of sounding ones: made when a note first needs them after settle(), then kept as
    // voices start and fade until the next settle() finds every voice moved on.
    std::vector<Candidate> m_sounding;
    std::vector<Candidate> m_fadingOut;
    int m_soundingCount = 0;
    bool m_listed = false;
};

}  // namespace engine::synth
