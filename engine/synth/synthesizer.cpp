// The synthesizer: channel state, voice allocation, message handling and the block loop.
// render() splits its frames at control points (multiples of kControlPeriod in absolute
// samples), so the output is the same whatever block sizes the caller uses.
#include "synth/synthesizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "common/vector_clones.h"
#include "synth/bank_select.h"
#include "synth/channel.h"
#include "synth/effects/chorus.h"
#include "synth/effects/reverb.h"
#include "synth/voice.h"
#include "synth/worker_pool.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace engine::synth {

namespace {

// The master level: chosen so that every openmsx arrangement rendered with either of Debian's
// General MIDI banks peaks about 2.5 dB under full scale, clear of the output's soft limiter.
constexpr float kHeadroom = 0.32f;
// After the last voice, the effect tails count as silent once this many consecutive output
// samples stayed below kSilence (well under one 16-bit step).
constexpr int kQuietSamplesForSilence = 4096;
constexpr float kSilence = 1.0e-5f;
// A releasing voice ends once its level at the output is below this (about -90 dBFS).
constexpr float kVoiceSilence = 3.0e-5f;
constexpr int kMaxVoicesPerNote = 64;
// What a data entry changed when it changed nothing a voice uses.
constexpr int kNothing = -3;
// Voices are rendered in this many lanes (voice slot modulo the count), each into buses of its
// own that are then summed in lane order: the sum is the same whichever thread renders
// which lane, so the output does not depend on the number of threads.
constexpr int kLanes = 4;
static_assert(kLanes <= WorkerPool::kMaxParts);
// Control periods rendered ahead at most, when the caller renders that far without a message.
constexpr int kBatchPeriods = 16;
// Voice slots times periods below which a batch is rendered on one thread.
constexpr std::size_t kSharedVoicePeriods = 48;
// Slots beyond the polyphony where stolen voices fade out.
constexpr int kSpareVoices = 16;

// A voice that a new note could take over: its loudness when listed, its slot, and the slot's
// count of voices started then (a slot that started another voice since is listed afresh).
struct SlotCandidate {
    float loudness;
    std::uint32_t slot;
    std::uint32_t starts;
};
// Heap order: quietest first, then the lowest slot, as a scan over the slots would find them.
struct LouderThan {
    bool operator()(const SlotCandidate& a, const SlotCandidate& b) const noexcept {
        return a.loudness != b.loudness ? a.loudness > b.loudness : a.slot > b.slot;
    }
};
constexpr LouderThan louderThan;

// Denormal numbers in decaying filters and effect tails are flushed to zero while rendering.
class FlushDenormals {
  public:
#if defined(__SSE__)
    FlushDenormals() noexcept : m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | 0x8040u);
    }
    ~FlushDenormals() {
        _mm_setcsr(m_saved);
    }

  private:
    unsigned m_saved;
#endif
};

constexpr std::size_t kBatchFrames = kBatchPeriods * kControlPeriod;

struct LaneBuses {
    alignas(64) std::array<float, kBatchFrames> left, right, reverb, chorus;
    std::array<bool, kBatchPeriods> hadVoices;
};

// The lanes' buses added in lane order, the same sum whichever thread rendered which lane.
// Also built for AVX2 (the same sums).
ORVALIN_SAME_RESULT_CLONES void sumLanes(const std::array<LaneBuses, kLanes>& lanes,
                                         std::size_t frames, float* __restrict left,
                                         float* __restrict right, float* __restrict reverb,
                                         float* __restrict chorus) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        float l = 0.0f, r = 0.0f, rv = 0.0f, ch = 0.0f;
        for (const LaneBuses& lane : lanes) {
            l += lane.left[i];
            r += lane.right[i];
            rv += lane.reverb[i];
            ch += lane.chorus[i];
        }
        left[i] = l;
        right[i] = r;
        reverb[i] = rv;
        chorus[i] = ch;
    }
}

}  // namespace

struct Synthesizer::Impl {
    Impl(std::vector<std::shared_ptr<const sf2::SoundFont>> fonts, const SynthOptions& opts)
        : soundFonts(std::move(fonts)),
          options(opts),
          polyphony(std::max(1, opts.polyphony)),
          voiceSlots(static_cast<std::size_t>(polyphony + std::max(kSpareVoices, polyphony / 4))),
          cutoffs(opts.sampleRateHz),
          sinc(opts.interpolation == Interpolation::Sinc ? &kernels::SincTables::instance()
                                                         : nullptr),
          workers(std::clamp(opts.threads > 0
                                 ? opts.threads
                                 : static_cast<int>(std::thread::hardware_concurrency()),
                             1, kLanes)),
          reverb(opts.sampleRateHz),
          chorus(opts.sampleRateHz) {
        // Slots are made as notes first need them (most songs use a few dozen), and never
        // moved: voices are referred to by address while they sound.
        voices.reserve(voiceSlots);
        busySlots.assign((voiceSlots + 63) / 64, 0);
        slotStarts.assign(voiceSlots, 0);
        // Every voice sounding when the lists are made, and every voice started or faded
        // before they are made again (at most a slot's worth of starts per period).
        sounding.reserve(2 * voiceSlots + kMaxVoicesPerNote);
        fadingOut.reserve(2 * voiceSlots + kMaxVoicesPerNote);
        resetAll();
    }

    std::vector<std::shared_ptr<const sf2::SoundFont>> soundFonts;
    SynthOptions options;
    int polyphony;
    std::array<ChannelState, 16> channels{};
    std::size_t voiceSlots;
    std::vector<Voice> voices;  // the slots made so far, at most voiceSlots
    // A bit per slot, set while its voice sounds: refreshed after each batch (voices end only at
    // control points) and kept in step as voices start, so a free slot is found without
    // looking at every voice.
    std::vector<std::uint64_t> busySlots;
    std::size_t busyCount = 0;
    std::vector<std::uint32_t> slotStarts;
    // Past the polyphony, the sounding and the fading voices quietest first (heaps), with the
    // count of sounding ones: made when a note first needs them after a batch, then kept as
    // voices start and fade until the next batch moves every voice on.
    std::vector<SlotCandidate> sounding;
    std::vector<SlotCandidate> fadingOut;
    int soundingCount = 0;
    bool listed = false;
    // Per channel and key: whether a voice may still have its key down (never false while one
    // has).
    std::array<bool, 16 * 128> keyHeld{};
    // Voices started in the current control period, and notes not started for want of them.
    std::uint64_t startsPeriod = ~std::uint64_t{0};
    std::size_t startsInPeriod = 0;
    std::uint64_t droppedNotes = 0;
    // Voices are taken from the front, so the sounding ones cluster there: every active voice
    // lies before liveEnd, and loops over sounding voices stop there.
    std::size_t liveEnd = 0;
    std::span<Voice> live() noexcept { return std::span(voices).first(liveEnd); }
    CutoffTable cutoffs;
    const kernels::SincTables* sinc;  // none for the four-point interpolation
    WorkerPool workers;
    Reverb reverb;
    Chorus chorus;
    std::uint64_t time = 0;
    int consumed = kControlPeriod;  // frames of the current period already output
    int batchPeriods = 0;           // periods rendered ahead by the last beginBatch()
    int period = 0;                 // the current one among them
    std::array<bool, kBatchPeriods> periodHasVoices{};
    std::uint64_t noteCounter = 0;
    float masterVolume = 1.0f;
    // Master fine and coarse tuning are separate settings, each message replacing only its own.
    float masterFineCents = 0.0f;
    float masterCoarseCents = 0.0f;
    MidiMode mode = MidiMode::Gm1;
    int quietSamples = kQuietSamplesForSilence;
    std::array<float, kBatchFrames> mixLeft{}, mixRight{}, sendReverb{}, sendChorus{};
    std::array<LaneBuses, kLanes> lanes{};

    // A reset message: every channel to its defaults in `newMode`, sounding notes ended.
    void resetAll(MidiMode newMode = MidiMode::Gm1) noexcept {
        mode = newMode;
        masterVolume = 1.0f;
        masterFineCents = 0.0f;
        masterCoarseCents = 0.0f;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const int channel = static_cast<int>(c);
            channels[c].reset(channel == 9, defaultBankMsb(mode, channel));
            channels[c].masterTuningCents = 0.0f;
            resolvePreset(channels[c]);
        }
        for (Voice& v : live()) {
            if (v.active()) {
                fadeOut(v);
            }
        }
    }

    const sf2::Preset* find(int bank, int program, const sf2::SoundFont*& font) const noexcept {
        for (const auto& sf : soundFonts) {
            if (const sf2::Preset* p = sf->findPreset(bank, program)) {
                font = sf.get();
                return p;
            }
        }
        return nullptr;
    }

    // The preset the channel's bank select and program name in the current mode, or the
    // first fallback the bank has (see presetCandidates()).
    void resolvePreset(ChannelState& ch) noexcept {
        const PresetCandidates candidates =
            presetCandidates(mode, ch.bankMsb(), ch.bankLsb(), ch.program, ch.rhythmPart);
        ch.drum = candidates.rhythm;
        ch.preset = nullptr;
        ch.font = nullptr;
        ch.presetKeys = nullptr;
        for (int i = 0; i < candidates.count && ch.preset == nullptr; ++i) {
            const PresetChoice& choice = candidates.choices[static_cast<std::size_t>(i)];
            const sf2::SoundFont* font = nullptr;
            if (const sf2::Preset* preset = find(choice.bank, choice.program, font)) {
                ch.preset = preset;
                ch.font = font;
                ch.presetKeys = i == 0 ? candidates.firstChoiceKeys : nullptr;
            }
        }
    }

    void setMasterTuning(float fineCents, float coarseCents) noexcept {
        masterFineCents = fineCents;
        masterCoarseCents = coarseCents;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            channels[c].masterTuningCents = fineCents + coarseCents;
            updateVoices(static_cast<int>(c), kTuningOnly);
        }
    }

    float silenceGain() const noexcept {
        const float outputGain = kHeadroom * options.gain * masterVolume;
        return outputGain > 0.0f ? kVoiceSilence / outputGain : 1.0e30f;
    }

    std::size_t slotOf(const Voice& v) const noexcept {
        return static_cast<std::size_t>(&v - voices.data());
    }
    void markBusy(std::size_t slot, bool busy) noexcept {
        std::uint64_t& word = busySlots[slot / 64];
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        if (((word & bit) != 0) != busy) {
            word ^= bit;
            busyCount += busy ? 1 : 0;
            busyCount -= busy ? 0 : 1;
        }
    }

    // The busy bits from the voices themselves, once a batch has moved them on.
    void refreshSlots() noexcept {
        std::fill(busySlots.begin(), busySlots.end(), 0);
        busyCount = 0;
        for (std::size_t i = 0; i < liveEnd; ++i) {
            if (voices[i].active()) {
                busySlots[i / 64] |= std::uint64_t{1} << (i % 64);
                ++busyCount;
            }
        }
        listed = false;
    }

    // The lowest slot made so far whose voice has ended, or nullptr.
    Voice* freeSlot() noexcept {
        if (busyCount == voices.size()) {
            return nullptr;
        }
        for (std::size_t w = 0; w * 64 < voices.size(); ++w) {
            if (~busySlots[w] != 0) {
                const auto slot = w * 64 + static_cast<std::size_t>(std::countr_one(busySlots[w]));
                return slot < voices.size() ? &voices[slot] : nullptr;
            }
        }
        return nullptr;
    }

    SlotCandidate candidate(const Voice& v) const noexcept {
        const auto slot = slotOf(v);
        return {v.loudness(), static_cast<std::uint32_t>(slot), slotStarts[slot]};
    }
    // Lists `v` (false when the list is full: it is then made again when next needed).
    void list(std::vector<SlotCandidate>& heap, const Voice& v) noexcept {
        if (heap.size() == heap.capacity()) {
            listed = false;
            return;
        }
        heap.push_back(candidate(v));
        std::push_heap(heap.begin(), heap.end(), louderThan);
    }
    // The voices of note `noteId` (being started) count, but are listed once it has them all.
    void makeLists(std::uint64_t noteId) noexcept {
        sounding.clear();
        fadingOut.clear();
        soundingCount = 0;
        listed = true;
        for (Voice& v : live()) {
            if (!v.active()) {
                continue;
            }
            if (v.fading()) {
                fadingOut.push_back(candidate(v));
            } else {
                ++soundingCount;
                if (v.noteId != noteId) {
                    sounding.push_back(candidate(v));
                }
            }
        }
        std::make_heap(sounding.begin(), sounding.end(), louderThan);
        std::make_heap(fadingOut.begin(), fadingOut.end(), louderThan);
    }
    // The quietest voice of `heap` still in the state it was listed in, or nullptr. Entries no
    // longer true are dropped on the way. (The voices of the note being started are listed
    // only once it has all its voices: a note never takes over its own.)
    Voice* quietestOf(std::vector<SlotCandidate>& heap, bool fading) noexcept {
        while (!heap.empty()) {
            const SlotCandidate& top = heap.front();
            Voice& v = voices[top.slot];
            if (v.active() && v.fading() == fading && slotStarts[top.slot] == top.starts) {
                return &v;
            }
            std::pop_heap(heap.begin(), heap.end(), louderThan);
            heap.pop_back();
        }
        return nullptr;
    }

    // Ends `v` within a few milliseconds; from then on it counts as gone.
    void fadeOut(Voice& v) noexcept {
        if (listed && v.active() && !v.fading()) {
            --soundingCount;
            v.quickRelease();
            list(fadingOut, v);
            return;
        }
        v.quickRelease();
    }

    // A free voice for a new note. Past the polyphony the quietest voice of another note is
    // stolen: it fades out over a few milliseconds in a spare slot's time, so it never clicks.
    // Voices already fading do not count against the polyphony.
    Voice& allocate(std::uint64_t noteId) noexcept {
        Voice* free = freeSlot();
        const bool full = free == nullptr && voices.size() >= voiceSlots;
        Voice* quietest = nullptr;
        Voice* quietestFading = nullptr;
        // Under the polyphony in busy slots, no voice can be over it: nothing to look for.
        if (busyCount >= static_cast<std::size_t>(polyphony) || full) {
            if (!listed) {
                makeLists(noteId);
            }
            quietest = quietestOf(sounding, false);
            if (full) {
                quietestFading = quietestOf(fadingOut, true);
            }
            if (soundingCount >= polyphony && quietest != nullptr) {
                fadeOut(*quietest);
            }
        }
        if (free == nullptr && !full) {
            free = &voices.emplace_back();
        }
        // With every slot taken, the quietest fading voice (or, failing that, the quietest
        // voice) is cut at once: only a storm of notes gets here.
        Voice* chosen = free != nullptr             ? free
                        : quietestFading != nullptr ? quietestFading
                        : quietest != nullptr       ? quietest
                                                    : &voices.front();
        const auto index = slotOf(*chosen);
        if (listed && chosen->active() && !chosen->fading()) {
            --soundingCount;  // cut while it still counted
        }
        ++slotStarts[index];
        markBusy(index, true);
        liveEnd = std::max(liveEnd, index + 1);
        return *chosen;
    }

    // After a voice's start and first control point: it counts (and once its note has all its
    // voices, can be taken over), or it has ended already.
    void started(Voice& v) noexcept {
        if (!v.active()) {
            markBusy(slotOf(v), false);
        } else if (listed) {
            ++soundingCount;
        }
    }
    void listNote(std::span<Voice* const> noteVoices) noexcept {
        for (Voice* v : noteVoices) {
            if (listed && v->active() && !v->fading()) {
                list(sounding, *v);
            }
        }
    }

    void noteOn(int channel, int key, int velocity) noexcept {
        ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        if (ch.preset == nullptr) {
            return;
        }
        // More voices starting in one control period than there are slots would only take
        // each other's slots: a storm of notes at one instant costs no more than that.
        if (const std::uint64_t now = time / kControlPeriod; now != startsPeriod) {
            startsPeriod = now;
            startsInPeriod = 0;
        }
        if (startsInPeriod >= voiceSlots) {
            ++droppedNotes;
            return;
        }
        // The key whose zones play: the file's own, or where the preset keeps the same sound.
        const int zoneKey =
            ch.presetKeys != nullptr ? (*ch.presetKeys)[static_cast<std::size_t>(key)] : key;
        if (zoneKey < 0) {
            return;
        }
        const std::uint64_t noteId = ++noteCounter;
        // Portamento: from the key controller 84 named, or with portamento on from the last
        // key played on the channel.
        const int glideFrom = ch.portamentoSourceKey >= 0 ? ch.portamentoSourceKey
                                                          : (ch.portamento() ? ch.lastKey : -1);
        ch.portamentoSourceKey = -1;
        ch.lastKey = key;
        std::array<const sf2::Region*, kMaxVoicesPerNote> matched{};
        int count = 0;
        for (const sf2::Region& region : ch.font->regions(*ch.preset)) {
            if (region.matches(zoneKey, velocity) && count < kMaxVoicesPerNote) {
                matched[static_cast<std::size_t>(count++)] = &region;
            }
        }
        const auto samples = ch.font->samples();
        // The zone that plays `sample` in this note, if any.
        auto zoneOf = [&](std::uint32_t sample) -> const sf2::Region* {
            for (int i = 0; i < count; ++i) {
                if (matched[static_cast<std::size_t>(i)]->sampleIndex == sample) {
                    return matched[static_cast<std::size_t>(i)];
                }
            }
            return nullptr;
        };
        std::array<Voice*, kMaxVoicesPerNote> noteVoices{};
        std::size_t startedVoices = 0;
        for (int i = 0; i < count; ++i) {
            const sf2::Region& region = *matched[static_cast<std::size_t>(i)];
            const int exclusive = region.gens[sf2::index(sf2::Gen::ExclusiveClass)];
            if (exclusive != 0) {
                // SoundFont 2.04, section 8.1.2: a new note ends the other notes of the same
                // exclusive class in its preset (here: on its channel).
                for (Voice& v : live()) {
                    if (v.active() && v.channel == channel && v.preset == ch.preset &&
                        v.exclusiveClass == exclusive && v.noteId != noteId) {
                        fadeOut(v);
                    }
                }
            }
            VoiceStart start;
            start.font = ch.font;
            start.region = &region;
            start.preset = ch.preset;
            start.cutoffs = &cutoffs;
            start.sinc = sinc;
            start.channel = channel;
            if (glideFrom >= 0 && glideFrom != key) {
                start.glideCents = 100.0 * (glideFrom - key);
                start.glideSeconds = ch.portamentoSeconds();
            }
            start.key = key;
            start.zoneKey = zoneKey;
            start.velocity = velocity;
            start.noteId = noteId;
            start.sample = ch.font->sample(region.sampleIndex);
            if (start.sample.empty()) {
                continue;
            }
            // Each voice plays only the sample its own zone names. The sample link is used only
            // when it is valid, to keep a left half in step with the right half that sounds
            // with it; banks often leave links pointing anywhere, and those are ignored.
            const std::uint32_t partner = validRightPartner(samples, region.sampleIndex);
            if (partner != kNoPartner) {
                if (const sf2::Region* right = zoneOf(partner)) {
                    start.pitchRegion = right;
                    start.pitchSample = ch.font->sample(partner);
                    if (start.pitchSample.empty()) {
                        start.pitchRegion = nullptr;
                    }
                }
            }
            start.attenuationScale = options.attenuationScale;
            start.silenceGain = silenceGain();
            Voice& voice = allocate(noteId);
            voice.start(start, ch, options.sampleRateHz);
            launch(voice);
            started(voice);
            noteVoices[startedVoices++] = &voice;
        }
        listNote(std::span(noteVoices).first(startedVoices));
        startsInPeriod += startedVoices;
        keyHeld[static_cast<std::size_t>(channel * 128 + key)] = true;
    }

    static constexpr std::uint32_t kNoPartner = 0xFFFFFFFFu;

    // For a left sample whose link names a right sample that links back: that right sample.
    static std::uint32_t validRightPartner(std::span<const sf2::SampleHeader> samples,
                                           std::uint32_t index) noexcept {
        if (index >= samples.size()) {
            return kNoPartner;
        }
        const sf2::SampleHeader& left = samples[index];
        if ((left.type & sf2::sample_type::kLeft) == 0 || left.link >= samples.size()) {
            return kNoPartner;
        }
        const sf2::SampleHeader& right = samples[left.link];
        const bool pairs =
            (right.type & sf2::sample_type::kRight) != 0 && right.link == index && right.usable;
        return pairs ? left.link : kNoPartner;
    }

    void noteOff(int channel, int key) noexcept {
        // A storm of note-offs for keys nothing holds costs a look each, not one at every voice.
        const auto held = static_cast<std::size_t>(channel * 128 + key);
        if (!keyHeld[held]) {
            return;
        }
        keyHeld[held] = false;
        const ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        for (Voice& v : live()) {
            if (!v.active() || v.channel != channel || v.key != key || !v.keyDown) {
                continue;
            }
            v.keyDown = false;
            if (v.sostenuto) {
                continue;
            }
            if (ch.sustain()) {
                v.sustained = true;
            } else {
                v.release();
            }
        }
    }

    // Re-evaluates what `controller` (a modulator source number, kAllSources or kTuningOnly)
    // feeds in the channel's voices.
    void updateVoices(int channel, int controller) noexcept {
        if (controller == kNothing) {
            return;
        }
        const ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        for (Voice& v : live()) {
            if (v.active() && v.channel == channel) {
                v.updateModulators(ch, controller);
            }
        }
    }

    // The registered parameter selected, as its 14-bit data entry value.
    static int registeredValue(const ChannelState& ch) noexcept {
        switch (ch.cc[100]) {
            case 0: {
                const float semitones = std::floor(ch.bendRangeSemitones);
                return static_cast<int>(semitones) << 7 |
                       static_cast<int>(std::lround((ch.bendRangeSemitones - semitones) * 100.0f));
            }
            case 1:
                return static_cast<int>(std::lround(ch.fineTuningCents / 100.0f * 8192.0f)) + 8192;
            case 2:
                return static_cast<int>(ch.coarseTuningSemitones + 64.0f) << 7;
            case 5: {
                const float semitones = std::floor(ch.modulationDepthCents / 100.0f);
                return static_cast<int>(semitones) << 7 |
                       static_cast<int>(
                           std::lround((ch.modulationDepthCents / 100.0f - semitones) * 128.0f));
            }
            default:
                return 0;
        }
    }

    // Applies data entry to the registered parameter selected; returns what it changed for
    // updateVoices().
    int dataEntry(ChannelState& ch) noexcept {
        if (!ch.rpnSelected || ch.cc[101] != 0) {
            return kNothing;
        }
        const int msb = ch.cc[6];
        const int lsb = ch.cc[38];
        switch (ch.cc[100]) {
            case 0:  // pitch-bend range: semitones and cents
                ch.bendRangeSemitones = static_cast<float>(msb) + static_cast<float>(lsb) / 100.0f;
                return modulatorSource(sf2::source::kPitchWheelSensitivity);
            case 1:  // fine tuning: 100 cents either side of 8192
                ch.fineTuningCents = static_cast<float>((msb << 7 | lsb) - 8192) / 8192.0f * 100.0f;
                return kTuningOnly;
            case 2:  // coarse tuning: semitones around 64
                ch.coarseTuningSemitones = static_cast<float>(msb - 64);
                return kTuningOnly;
            case 5:  // modulation depth range: semitones and 128ths of one
                ch.modulationDepthCents =
                    static_cast<float>(msb) * 100.0f + static_cast<float>(lsb) * 100.0f / 128.0f;
                return modulatorSource(sf2::source::kCc | 1);
            default:
                return kNothing;
        }
    }

    // Data increment and decrement step the selected registered parameter's value by one
    // (the coarse tuning by a semitone).
    int stepRegistered(ChannelState& ch, int direction) noexcept {
        if (!ch.rpnSelected || ch.cc[101] != 0) {
            return kNothing;
        }
        const int step = ch.cc[100] == 2 ? 128 : 1;
        const int value = std::clamp(registeredValue(ch) + direction * step, 0, 16383);
        ch.cc[6] = static_cast<std::uint8_t>(value >> 7);
        ch.cc[38] = static_cast<std::uint8_t>(value & 0x7F);
        return dataEntry(ch);
    }

    // Data entry for whichever parameter is selected: registered, or non-registered.
    void enterData(int channel) noexcept {
        ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        if (ch.rpnSelected) {
            updateVoices(channel, dataEntry(ch));
        } else if (ch.applyNrpn()) {
            updateVoices(channel, kTuningOnly);
        }
    }

    // Releases what the sustain and sostenuto pedals held when they went up.
    void pedalsChanged(int channel, bool sustainWas, bool sostenutoWas) noexcept {
        const ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        if (sustainWas && !ch.sustain()) {
            for (Voice& v : live()) {
                if (v.active() && v.channel == channel && v.sustained) {
                    v.sustained = false;
                    if (!v.sostenuto) {
                        v.release();
                    }
                }
            }
        }
        if (!sostenutoWas && ch.sostenuto()) {
            for (Voice& v : live()) {
                if (v.active() && v.channel == channel && v.keyDown) {
                    v.sostenuto = true;
                }
            }
        } else if (sostenutoWas && !ch.sostenuto()) {
            for (Voice& v : live()) {
                if (v.active() && v.channel == channel && v.sostenuto) {
                    v.sostenuto = false;
                    if (!v.keyDown) {
                        if (ch.sustain()) {
                            v.sustained = true;
                        } else {
                            v.release();
                        }
                    }
                }
            }
        }
    }

    void controlChange(int channel, int number, int value) noexcept {
        ChannelState& ch = channels[static_cast<std::size_t>(channel)];
        const bool sustainWas = ch.sustain();
        const bool sostenutoWas = ch.sostenuto();
        ch.cc[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(value);
        if (number >= 98 && number <= 101) {
            ch.dataMsbEntered = false;  // a parameter selected anew waits for its own data
        }
        switch (number) {
            case 0:
            case 32:
                return;  // bank select takes effect at the next program change
            case 6:
                // A new MSB starts the value afresh: an earlier parameter's LSB must not stick.
                ch.cc[38] = 0;
                ch.dataMsbEntered = true;
                enterData(channel);
                return;
            case 38:
                enterData(channel);
                return;
            case 64:
            case 66:
                pedalsChanged(channel, sustainWas, sostenutoWas);
                return;
            case 71:
            case 72:
            case 73:
            case 74:
            case 75:
                // Sound controllers move generators (and may feed the bank's own modulators).
                ch.updateOffsets();
                updateVoices(channel, number);
                updateVoices(channel, kTuningOnly);
                return;
            case 84:
                ch.portamentoSourceKey = value;
                return;
            case 96:
            case 97:
                if (ch.rpnSelected) {
                    updateVoices(channel, stepRegistered(ch, number == 96 ? 1 : -1));
                }
                return;
            case 98:
                // SoundFont NRPN selections count up the generator number in steps of 100,
                // 1000 and 10000 before the final LSB.
                if (ch.cc[99] == 120 && value >= 100 && value <= 102) {
                    ch.countSoundFontNrpn(value == 100 ? 100 : (value == 101 ? 1000 : 10000));
                    ch.cc[98] = 127;
                }
                ch.nrpnSelected = true;
                ch.rpnSelected = false;
                ch.cc[38] = 0;
                return;
            case 99:
                ch.soundFontNrpnBase = 0;
                ch.nrpnSelected = true;
                ch.rpnSelected = false;
                ch.cc[38] = 0;
                return;
            case 100:
            case 101:
                ch.rpnSelected = !(ch.cc[101] == 127 && ch.cc[100] == 127);
                ch.nrpnSelected = false;
                ch.cc[38] = 0;
                return;
            case 120:  // all sound off
                for (Voice& v : live()) {
                    if (v.active() && v.channel == channel) {
                        fadeOut(v);
                    }
                }
                return;
            case 121:
                // Pedals reset here release what they held, as a pedal-up does.
                ch.resetControllers();
                pedalsChanged(channel, sustainWas, sostenutoWas);
                updateVoices(channel, kAllSources);
                return;
            case 123:  // all notes off, and the mode messages that imply it
            case 124:
            case 125:
            case 126:
            case 127:
                for (Voice& v : live()) {
                    if (v.active() && v.channel == channel && v.keyDown) {
                        noteOff(channel, v.key);
                    }
                }
                return;
            default:
                updateVoices(channel, number);
                return;
        }
    }

    // The channels a MIDI Tuning Standard message names: three bytes, channels 15-16, 8-14
    // and 1-7, lowest bit first.
    static std::array<bool, 16> tuningChannels(std::span<const std::uint8_t> mask) noexcept {
        std::array<bool, 16> on{};
        for (int c = 0; c < 16; ++c) {
            const std::uint8_t byte = c < 7 ? mask[2] : (c < 14 ? mask[1] : mask[0]);
            const int bit = c < 7 ? c : (c < 14 ? c - 7 : c - 14);
            on[static_cast<std::size_t>(c)] = (byte >> bit & 1) != 0;
        }
        return on;
    }

    void setScaleTuning(int channel, const std::array<float, 12>& cents) noexcept {
        channels[static_cast<std::size_t>(channel)].scaleTuningCents = cents;
        updateVoices(channel, kTuningOnly);
    }

    // GS parts: block 0 is part 10, blocks 1-9 parts 1-9, blocks 10-15 parts 11-16.
    static int gsPartChannel(int block) noexcept {
        return block == 0 ? 9 : (block <= 9 ? block - 1 : block);
    }

    void sysEx(std::span<const std::uint8_t> d) noexcept {
        if (!d.empty() && d.back() == 0xF7) {
            d = d.first(d.size() - 1);
        }
        const bool universal = d.size() >= 4 && (d[0] == 0x7E || d[0] == 0x7F);
        if (universal && d[0] == 0x7E && d[2] == 0x09 && (d[3] >= 1 && d[3] <= 3)) {
            // General MIDI on (1), off (2), General MIDI 2 on (3).
            resetAll(d[3] == 3 ? MidiMode::Gm2 : MidiMode::Gm1);
        } else if (universal && d[0] == 0x7F && d[2] == 0x04 && d.size() >= 6) {
            const int value = d[5] << 7 | d[4];
            if (d[3] == 0x01) {  // master volume
                masterVolume = static_cast<float>(value) / 16383.0f;
            } else if (d[3] == 0x03) {  // master fine tuning: 100 cents either side of 8192
                setMasterTuning(static_cast<float>(value - 8192) / 8192.0f * 100.0f,
                                masterCoarseCents);
            } else if (d[3] == 0x04) {  // master coarse tuning: semitones around 64 (MSB)
                setMasterTuning(masterFineCents, static_cast<float>(d[5] - 64) * 100.0f);
            }
        } else if (universal && d[2] == 0x08 && (d[3] == 0x08 || d[3] == 0x09)) {
            // MIDI Tuning Standard scale/octave tuning, real-time or not: 1-byte form (cents
            // around 64) or 2-byte form (100 cents either side of 8192) for each pitch class.
            const bool twoBytes = d[3] == 0x09;
            const std::size_t needed = 7 + (twoBytes ? 24u : 12u);
            if (d.size() < needed) {
                return;
            }
            std::array<float, 12> cents{};
            for (std::size_t k = 0; k < 12; ++k) {
                cents[k] = twoBytes
                               ? static_cast<float>((d[7 + 2 * k] << 7 | d[8 + 2 * k]) - 8192) /
                                     8192.0f * 100.0f
                               : static_cast<float>(d[7 + k]) - 64.0f;
            }
            const auto on = tuningChannels(d.subspan(4, 3));
            for (int c = 0; c < 16; ++c) {
                if (on[static_cast<std::size_t>(c)]) {
                    setScaleTuning(c, cents);
                }
            }
        } else if (d.size() >= 8 && d[0] == 0x41 && d[2] == 0x42 && d[3] == 0x12) {
            if (d[4] == 0x40 && d[5] == 0x00 && d[6] == 0x7F) {
                resetAll(MidiMode::Gs);
            } else if (d[4] == 0x40 && (d[5] & 0xF0) == 0x10 && d[6] == 0x15) {
                // GS "use for rhythm part".
                ChannelState& ch = channels[static_cast<std::size_t>(gsPartChannel(d[5] & 0x0F))];
                ch.rhythmPart = d[7] != 0;
                resolvePreset(ch);
            } else if (d[4] == 0x40 && (d[5] & 0xF0) == 0x10 && d[6] >= 0x40 && d[6] <= 0x4B) {
                // GS scale tuning of a part: one byte of cents around 64 per pitch class at
                // 40 1x 40 (C) to 4B (B). A message may write any run of them from its address,
                // as it may any other block of parameters; the rest keep their values. The last
                // byte is the checksum.
                const int channel = gsPartChannel(d[5] & 0x0F);
                std::array<float, 12> cents =
                    channels[static_cast<std::size_t>(channel)].scaleTuningCents;
                const std::size_t first = d[6] - 0x40u;
                for (std::size_t k = first, i = 7; k < 12 && i + 1 < d.size(); ++k, ++i) {
                    cents[k] = static_cast<float>(d[i]) - 64.0f;
                }
                setScaleTuning(channel, cents);
            }
        } else if (d.size() >= 7 && d[0] == 0x43 && (d[1] & 0xF0) == 0x10 && d[2] == 0x4C &&
                   d[3] == 0x00 && d[4] == 0x00 && d[5] == 0x7E && d[6] == 0x00) {
            resetAll(MidiMode::Xg);  // XG system on
        }
    }

    // Voices render whole control periods into the buses ahead of the output: as many as the
    // caller's render covers (no message can arrive in between), in lanes that threads share.
    // A note that starts inside a period renders the rest of it at its note-on; messages reach
    // sounding voices at the next control point. The effects and the output then take the
    // buses sample by sample, so no caller's block size can change a single sample.
    void beginBatch(int periods) noexcept {
        batchPeriods = periods;
        period = 0;
        consumed = 0;
        // Sharing costs a wake-up and the buses' trip between cores: worth it only for a few
        // periods' worth of voices.
        workers.run([](void* self, int lane) { static_cast<Impl*>(self)->renderLane(lane); }, this,
                    kLanes, static_cast<std::size_t>(periods) * liveEnd < kSharedVoicePeriods);
        const auto frames = static_cast<std::size_t>(periods * kControlPeriod);
        sumLanes(lanes, frames, mixLeft.data(), mixRight.data(), sendReverb.data(),
                 sendChorus.data());
        for (std::size_t p = 0; p < static_cast<std::size_t>(periods); ++p) {
            periodHasVoices[p] = false;
            for (const LaneBuses& lane : lanes) {
                periodHasVoices[p] = periodHasVoices[p] || lane.hadVoices[p];
            }
        }
        while (liveEnd > 0 && !voices[liveEnd - 1].active()) {
            --liveEnd;
        }
        refreshSlots();
    }

    // One lane's voices for the batch's periods, into the lane's own buses. Runs on any
    // thread: it touches only those voices and buses.
    void renderLane(int laneIndex) noexcept {
        LaneBuses& lane = lanes[static_cast<std::size_t>(laneIndex)];
        const auto frames = static_cast<std::size_t>(batchPeriods * kControlPeriod);
        std::fill_n(lane.left.begin(), frames, 0.0f);
        std::fill_n(lane.right.begin(), frames, 0.0f);
        // The sends of an effect that is off stay zero from the start.
        float* const reverbLane = options.reverb ? lane.reverb.data() : nullptr;
        float* const chorusLane = options.chorus ? lane.chorus.data() : nullptr;
        if (reverbLane != nullptr) {
            std::fill_n(reverbLane, frames, 0.0f);
        }
        if (chorusLane != nullptr) {
            std::fill_n(chorusLane, frames, 0.0f);
        }
        for (int p = 0; p < batchPeriods; ++p) {
            bool any = false;
            const int offset = p * kControlPeriod;
            // Every voice's control point first, then every voice's samples: the control
            // points are chains of dependent arithmetic that overlap only when several are
            // in flight side by side.
            for (std::size_t i = static_cast<std::size_t>(laneIndex); i < liveEnd;
                 i += static_cast<std::size_t>(kLanes)) {
                Voice& v = voices[i];
                if (v.active()) {
                    any = true;
                    v.control(kControlPeriod);
                }
            }
            for (std::size_t i = static_cast<std::size_t>(laneIndex); i < liveEnd;
                 i += static_cast<std::size_t>(kLanes)) {
                Voice& v = voices[i];
                if (v.active()) {
                    v.render(offset, kControlPeriod, lane.left.data(), lane.right.data(),
                             reverbLane, chorusLane);
                }
            }
            lane.hadVoices[static_cast<std::size_t>(p)] = any;
        }
    }

    // Where the current period's frames lie in the batch's buses.
    std::size_t periodBase() const noexcept {
        return static_cast<std::size_t>(period * kControlPeriod);
    }

    float* reverbBus() noexcept { return options.reverb ? sendReverb.data() : nullptr; }
    float* chorusBus() noexcept { return options.chorus ? sendChorus.data() : nullptr; }

    // A voice started at the current time: inside a begun period it renders the period's
    // rest now; at a period's end it waits for beginPeriod().
    void launch(Voice& v) noexcept {
        if (consumed < kControlPeriod) {
            periodHasVoices[static_cast<std::size_t>(period)] = true;
            v.control(kControlPeriod - consumed);
            if (v.active()) {
                const auto base = static_cast<int>(periodBase());
                v.render(base + consumed, kControlPeriod - consumed, mixLeft.data(),
                         mixRight.data(), reverbBus(), chorusBus());
            }
        }
    }

    float outputGain() const noexcept { return kHeadroom * options.gain * masterVolume; }

    // The effects, the master gain and the watch for silence over `count` frames of the mix
    // and sends. The only part of rendering that touches the effects and the silence count.
    void effectStage(const float* reverbSend, const float* chorusSend, float* left, float* right,
                     std::size_t count, float gain, bool hadVoices, float* outLeft,
                     float* outRight) noexcept {
        if (options.reverb) {
            reverb.process(reverbSend, left, right, count);
        }
        if (options.chorus) {
            chorus.process(chorusSend, left, right, count);
        }
        for (std::size_t i = 0; i < count; ++i) {
            outLeft[i] = left[i] * gain;
            outRight[i] = right[i] * gain;
        }
        if (hadVoices) {
            quietSamples = 0;  // isAudible() holds anyway while voices sound
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const bool quiet =
                    std::abs(outLeft[i]) < kSilence && std::abs(outRight[i]) < kSilence;
                quietSamples = quiet ? std::min(quietSamples + 1, kQuietSamplesForSilence) : 0;
            }
        }
    }

    // Renders the caller's next `frames`, handing each piece of the mix to take(done, count)
    // as it is complete.
    template <class Take>
    void advance(std::size_t frames, Take&& take) noexcept {
        std::size_t done = 0;
        while (done < frames) {
            if (consumed == kControlPeriod) {
                if (period + 1 < batchPeriods) {
                    ++period;
                    consumed = 0;
                } else {
                    // Whole periods up to the one holding this call's last frame.
                    const std::size_t ahead = (frames - done + kControlPeriod - 1) / kControlPeriod;
                    beginBatch(static_cast<int>(std::min<std::size_t>(ahead, kBatchPeriods)));
                }
            }
            const std::size_t count =
                std::min(frames - done, static_cast<std::size_t>(kControlPeriod - consumed));
            take(done, count);
            consumed += static_cast<int>(count);
            time += count;
            done += count;
        }
    }

    void output(float* left, float* right, std::size_t count) noexcept {
        const auto at = periodBase() + static_cast<std::size_t>(consumed);
        effectStage(sendReverb.data() + at, sendChorus.data() + at, mixLeft.data() + at,
                    mixRight.data() + at, count, outputGain(),
                    periodHasVoices[static_cast<std::size_t>(period)], left, right);
    }

    // A slot of the two-stage rendering: the mix and sends of the frames rendered into it, with
    // the gain and the voices' presence the output stage applies to each frame.
    struct StageSlot {
        std::vector<float> left, right, reverb, chorus, gain;
        std::vector<std::uint8_t> hadVoices;
        std::size_t frames = 0;
    };
    std::array<StageSlot, 2> stages;

    void stash(StageSlot& slot, std::size_t count) noexcept {
        const auto at = periodBase() + static_cast<std::size_t>(consumed);
        const std::size_t to = slot.frames;
        std::copy_n(mixLeft.data() + at, count, slot.left.data() + to);
        std::copy_n(mixRight.data() + at, count, slot.right.data() + to);
        if (options.reverb) {
            std::copy_n(sendReverb.data() + at, count, slot.reverb.data() + to);
        }
        if (options.chorus) {
            std::copy_n(sendChorus.data() + at, count, slot.chorus.data() + to);
        }
        std::fill_n(slot.gain.data() + to, count, outputGain());
        std::fill_n(slot.hadVoices.data() + to, count,
                    periodHasVoices[static_cast<std::size_t>(period)] ? 1 : 0);
        slot.frames += count;
    }
};

Synthesizer::Synthesizer(std::vector<std::shared_ptr<const sf2::SoundFont>> soundFonts,
                         const SynthOptions& options)
    : m_impl(std::make_unique<Impl>(std::move(soundFonts), options)) {}

Synthesizer::~Synthesizer() = default;

void Synthesizer::shortMessage(std::uint8_t status, std::uint8_t data1,
                               std::uint8_t data2) noexcept {
    const int channel = status & 0x0F;
    const int key = data1 & 0x7F;
    const int value = data2 & 0x7F;
    Impl& s = *m_impl;
    ChannelState& ch = s.channels[static_cast<std::size_t>(channel)];
    switch (status & 0xF0) {
        case 0x80:
            s.noteOff(channel, key);
            break;
        case 0x90:
            if (value == 0) {
                s.noteOff(channel, key);
            } else {
                s.noteOn(channel, key, value);
            }
            break;
        case 0xA0:
            ch.keyPressure[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(value);
            s.updateVoices(channel, modulatorSource(sf2::source::kPolyPressure));
            break;
        case 0xB0:
            s.controlChange(channel, key, value);
            break;
        case 0xC0:
            ch.program = key;
            // The sound-card filter settings belong to the program they were made for.
            ch.genOverride.fill(std::numeric_limits<float>::quiet_NaN());
            s.resolvePreset(ch);
            break;
        case 0xD0:
            ch.channelPressure = static_cast<std::uint8_t>(key);
            s.updateVoices(channel, modulatorSource(sf2::source::kChannelPressure));
            break;
        case 0xE0:
            ch.pitchWheel = static_cast<std::uint16_t>(key | (value << 7));
            s.updateVoices(channel, modulatorSource(sf2::source::kPitchWheel));
            break;
        default:
            break;
    }
}

void Synthesizer::sysEx(std::span<const std::uint8_t> data) noexcept {
    m_impl->sysEx(data);
}

void Synthesizer::render(float* left, float* right, std::size_t frames) noexcept {
    const FlushDenormals flush;
    Impl& s = *m_impl;
    s.advance(frames, [&](std::size_t done, std::size_t count) {
        s.output(left + done, right + done, count);
    });
}

void Synthesizer::prepareStages(std::size_t framesPerSlot) {
    for (Impl::StageSlot& slot : m_impl->stages) {
        for (auto* bus : {&slot.left, &slot.right, &slot.reverb, &slot.chorus, &slot.gain}) {
            bus->assign(framesPerSlot, 0.0f);
        }
        slot.hadVoices.assign(framesPerSlot, 0);
        slot.frames = 0;
    }
}

void Synthesizer::renderVoices(int slot, std::size_t frames) noexcept {
    const FlushDenormals flush;
    Impl& s = *m_impl;
    Impl::StageSlot& stage = s.stages[static_cast<std::size_t>(slot & 1)];
    frames = std::min(frames, stage.left.size() - stage.frames);
    s.advance(frames, [&](std::size_t, std::size_t count) { s.stash(stage, count); });
}

std::size_t Synthesizer::renderEffects(int slot, float* left, float* right) noexcept {
    const FlushDenormals flush;
    Impl& s = *m_impl;
    Impl::StageSlot& stage = s.stages[static_cast<std::size_t>(slot & 1)];
    // Runs of frames that share their gain and the voices' presence, as output() sees them.
    for (std::size_t i = 0; i < stage.frames;) {
        std::size_t n = 1;
        while (i + n < stage.frames && stage.gain[i + n] == stage.gain[i] &&
               stage.hadVoices[i + n] == stage.hadVoices[i]) {
            ++n;
        }
        s.effectStage(stage.reverb.data() + i, stage.chorus.data() + i, stage.left.data() + i,
                      stage.right.data() + i, n, stage.gain[i], stage.hadVoices[i] != 0, left + i,
                      right + i);
        i += n;
    }
    return std::exchange(stage.frames, 0);
}

int Synthesizer::threads() const noexcept {
    return m_impl->workers.threads();
}

void Synthesizer::runBeside(void (*job)(void*), void* context) noexcept {
    m_impl->workers.post(job, context);
}

void Synthesizer::waitBeside() noexcept {
    m_impl->workers.waitPosted();
}

static_assert(Synthesizer::kControlPeriodFrames == kControlPeriod);

bool Synthesizer::isRhythmChannel(int channel) const noexcept {
    return channel >= 0 && channel < 16 && m_impl->channels[static_cast<std::size_t>(channel)].drum;
}

bool Synthesizer::isAudible() const noexcept {
    return activeVoiceCount() > 0 || m_impl->quietSamples < kQuietSamplesForSilence;
}

std::uint64_t Synthesizer::droppedNotes() const noexcept {
    return m_impl->droppedNotes;
}

int Synthesizer::activeVoiceCount() const noexcept {
    int count = 0;
    for (const Voice& v : std::span(m_impl->voices).first(m_impl->liveEnd)) {
        count += v.active() ? 1 : 0;
    }
    return count;
}

}  // namespace engine::synth
