#include "synth/voice_pool.h"

#include <algorithm>
#include <bit>

namespace engine::synth {

namespace {

// Slots beyond the polyphony where stolen voices fade out.
constexpr int kSpareVoices = 16;

// Heap order: quietest first, then the lowest slot, as a scan over the slots would find them.
struct LouderThan {
    template <class Candidate>
    bool operator()(const Candidate& a, const Candidate& b) const noexcept {
        return a.loudness != b.loudness ? a.loudness > b.loudness : a.slot > b.slot;
    }
};
constexpr LouderThan louderThan;

}  // namespace

VoicePool::VoicePool(int polyphony)
    : m_polyphony(std::max(1, polyphony)),
      m_slots(static_cast<std::size_t>(m_polyphony + std::max(kSpareVoices, m_polyphony / 4))) {
    // Slots are made as notes first need them (most songs use a few dozen).
    m_voices.reserve(m_slots);
    m_busySlots.assign((m_slots + 63) / 64, 0);
    m_slotStarts.assign(m_slots, 0);
    // Every voice sounding when the lists are made, and every voice started or faded before
    // they are made again (at most a slot's worth of starts per period).
    m_sounding.reserve(2 * m_slots + kMaxVoicesPerNote);
    m_fadingOut.reserve(2 * m_slots + kMaxVoicesPerNote);
}

int VoicePool::activeCount() const noexcept {
    int count = 0;
    for (const Voice& v : live()) {
        count += v.active() ? 1 : 0;
    }
    return count;
}

void VoicePool::markBusy(std::size_t slot, bool busy) noexcept {
    std::uint64_t& word = m_busySlots[slot / 64];
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (((word & bit) != 0) != busy) {
        word ^= bit;
        m_busyCount += busy ? 1 : 0;
        m_busyCount -= busy ? 0 : 1;
    }
}

void VoicePool::settle() noexcept {
    while (m_liveEnd > 0 && !m_voices[m_liveEnd - 1].active()) {
        --m_liveEnd;
    }
    std::fill(m_busySlots.begin(), m_busySlots.end(), 0);
    m_busyCount = 0;
    for (std::size_t i = 0; i < m_liveEnd; ++i) {
        if (m_voices[i].active()) {
            m_busySlots[i / 64] |= std::uint64_t{1} << (i % 64);
            ++m_busyCount;
        }
    }
    m_listed = false;
}

// The lowest slot made so far whose voice has ended, or nullptr.
Voice* VoicePool::freeSlot() noexcept {
    if (m_busyCount == m_voices.size()) {
        return nullptr;
    }
    for (std::size_t w = 0; w * 64 < m_voices.size(); ++w) {
        if (~m_busySlots[w] != 0) {
            const auto slot = w * 64 + static_cast<std::size_t>(std::countr_one(m_busySlots[w]));
            return slot < m_voices.size() ? &m_voices[slot] : nullptr;
        }
    }
    return nullptr;
}

VoicePool::Candidate VoicePool::candidate(const Voice& v) const noexcept {
    const auto slot = slotOf(v);
    return {v.loudness(), static_cast<std::uint32_t>(slot), m_slotStarts[slot]};
}

// Lists `v` (unless the list is full: it is then made again when next needed).
void VoicePool::list(std::vector<Candidate>& heap, const Voice& v) noexcept {
    if (heap.size() == heap.capacity()) {
        m_listed = false;
        return;
    }
    heap.push_back(candidate(v));
    std::push_heap(heap.begin(), heap.end(), louderThan);
}

// The voices of note `noteId` (being started) count, but are listed once it has them all.
void VoicePool::makeLists(std::uint64_t noteId) noexcept {
    m_sounding.clear();
    m_fadingOut.clear();
    m_soundingCount = 0;
    m_listed = true;
    for (Voice& v : live()) {
        if (!v.active()) {
            continue;
        }
        if (v.fading()) {
            m_fadingOut.push_back(candidate(v));
        } else {
            ++m_soundingCount;
            if (v.noteId != noteId) {
                m_sounding.push_back(candidate(v));
            }
        }
    }
    std::make_heap(m_sounding.begin(), m_sounding.end(), louderThan);
    std::make_heap(m_fadingOut.begin(), m_fadingOut.end(), louderThan);
}

// The quietest voice of `heap` still in the state it was listed in, or nullptr. Entries no
// longer true are dropped on the way. (The voices of the note being started are listed only
// once it has all its voices: a note never takes over its own.)
Voice* VoicePool::quietestOf(std::vector<Candidate>& heap, bool fading) noexcept {
    while (!heap.empty()) {
        const Candidate& top = heap.front();
        Voice& v = m_voices[top.slot];
        if (v.active() && v.fading() == fading && m_slotStarts[top.slot] == top.starts) {
            return &v;
        }
        std::pop_heap(heap.begin(), heap.end(), louderThan);
        heap.pop_back();
    }
    return nullptr;
}

void VoicePool::fadeOut(Voice& v) noexcept {
    if (m_listed && v.active() && !v.fading()) {
        --m_soundingCount;
        v.quickRelease();
        list(m_fadingOut, v);
        return;
    }
    v.quickRelease();
}

Voice& VoicePool::allocate(std::uint64_t noteId) noexcept {
    Voice* free = freeSlot();
    const bool full = free == nullptr && m_voices.size() >= m_slots;
    Voice* quietest = nullptr;
    Voice* quietestFading = nullptr;
    // Under the polyphony in busy slots, no voice can be over it: nothing to look for.
    if (m_busyCount >= static_cast<std::size_t>(m_polyphony) || full) {
        if (!m_listed) {
            makeLists(noteId);
        }
        quietest = quietestOf(m_sounding, false);
        if (full) {
            quietestFading = quietestOf(m_fadingOut, true);
        }
        if (m_soundingCount >= m_polyphony && quietest != nullptr) {
            fadeOut(*quietest);
        }
    }
    if (free == nullptr && !full) {
        free = &m_voices.emplace_back();
    }
    // With every slot taken, the quietest fading voice (or, failing that, the quietest voice)
    // is cut at once: only a storm of notes gets here.
    Voice* chosen = free != nullptr             ? free
                    : quietestFading != nullptr ? quietestFading
                    : quietest != nullptr       ? quietest
                                                : &m_voices.front();
    const auto index = slotOf(*chosen);
    if (m_listed && chosen->active() && !chosen->fading()) {
        --m_soundingCount;  // cut while it still counted
    }
    ++m_slotStarts[index];
    markBusy(index, true);
    m_liveEnd = std::max(m_liveEnd, index + 1);
    return *chosen;
}

void VoicePool::started(Voice& v) noexcept {
    if (!v.active()) {
        markBusy(slotOf(v), false);
    } else if (m_listed) {
        ++m_soundingCount;
    }
}

void VoicePool::listNote(std::span<Voice* const> noteVoices) noexcept {
    for (Voice* v : noteVoices) {
        if (m_listed && v->active() && !v->fading()) {
            list(m_sounding, *v);
        }
    }
}

}  // namespace engine::synth
