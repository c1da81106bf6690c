// The synthesizer's scheduling: notes started at their sample, voices rendered in batches of
// control periods (on threads, in lanes), then the effects and the output. render() splits its
// frames at control points (multiples of kControlPeriod in absolute samples), so the output is
// the same whatever block sizes the caller uses. Messages other than note-on go to MidiState;
// VoicePool chooses the voices.
#include "synth/synthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/vector_clones.h"
#include "synth/effects/chorus.h"
#include "synth/effects/reverb.h"
#include "synth/midi_state.h"
#include "synth/voice.h"
#include "synth/voice_pool.h"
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
// Voices are rendered in this many lanes (voice slot modulo the count), each into buses of its
// own that are then summed in lane order: the sum is the same whichever thread renders
// which lane, so the output does not depend on the number of threads.
constexpr int kLanes = 4;
static_assert(kLanes <= WorkerPool::kMaxParts);
// Control periods rendered ahead at most, when the caller renders that far without a message.
constexpr int kBatchPeriods = 16;
// Voice slots times periods below which a batch is rendered on one thread.
constexpr std::size_t kSharedVoicePeriods = 48;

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
        : options(opts),
          pool(opts.polyphony),
          midi(std::move(fonts), pool),
          cutoffs(opts.sampleRateHz),
          sinc(opts.interpolation != Interpolation::Cubic ? &kernels::SincTables::instance()
                                                          : nullptr),
          workers(std::clamp(opts.threads > 0
                                 ? opts.threads
                                 : static_cast<int>(std::thread::hardware_concurrency()),
                             1, kLanes)),
          reverb(opts.sampleRateHz),
          chorus(opts.sampleRateHz) {}

    SynthOptions options;
    VoicePool pool;
    MidiState midi;
    // Voices started in the current control period, and notes not started for want of them.
    std::uint64_t startsPeriod = ~std::uint64_t{0};
    std::size_t startsInPeriod = 0;
    std::uint64_t droppedNotes = 0;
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
    int quietSamples = kQuietSamplesForSilence;
    std::array<float, kBatchFrames> mixLeft{}, mixRight{}, sendReverb{}, sendChorus{};
    std::array<LaneBuses, kLanes> lanes{};

    float silenceGain() const noexcept {
        const float outputGain = kHeadroom * options.gain * midi.masterVolume();
        return outputGain > 0.0f ? kVoiceSilence / outputGain : 1.0e30f;
    }

    void noteOn(int channel, int key, int velocity) noexcept {
        ChannelState& ch = midi.channel(channel);
        if (ch.preset == nullptr) {
            return;
        }
        // More voices starting in one control period than there are slots would only take
        // each other's slots: a storm of notes at one instant costs no more than that.
        if (const std::uint64_t now = time / kControlPeriod; now != startsPeriod) {
            startsPeriod = now;
            startsInPeriod = 0;
        }
        if (startsInPeriod >= pool.slots()) {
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
        std::array<const sf2::Region*, VoicePool::kMaxVoicesPerNote> matched{};
        int count = 0;
        for (const sf2::Region& region : ch.font->regions(*ch.preset)) {
            if (region.matches(zoneKey, velocity) && count < VoicePool::kMaxVoicesPerNote) {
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
        std::array<Voice*, VoicePool::kMaxVoicesPerNote> noteVoices{};
        std::size_t startedVoices = 0;
        for (int i = 0; i < count; ++i) {
            const sf2::Region& region = *matched[static_cast<std::size_t>(i)];
            const int exclusive = region.gens[sf2::index(sf2::Gen::ExclusiveClass)];
            if (exclusive != 0) {
                // SoundFont 2.04, section 8.1.2: a new note ends the other notes of the same
                // exclusive class in its preset (here: on its channel).
                for (Voice& v : pool.live()) {
                    if (v.active() && v.channel == channel && v.preset == ch.preset &&
                        v.exclusiveClass == exclusive && v.noteId != noteId) {
                        pool.fadeOut(v);
                    }
                }
            }
            VoiceStart start;
            start.font = ch.font;
            start.region = &region;
            start.preset = ch.preset;
            start.cutoffs = &cutoffs;
            start.sinc = sinc;
            start.sincWhenSlower = options.interpolation == Interpolation::Sinc;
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
            Voice& voice = pool.allocate(noteId);
            voice.start(start, ch, options.sampleRateHz);
            launch(voice);
            pool.started(voice);
            noteVoices[startedVoices++] = &voice;
        }
        pool.listNote(std::span(noteVoices).first(startedVoices));
        startsInPeriod += startedVoices;
        midi.keyStarted(channel, key);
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

    // Voices render whole control periods into the buses ahead of the output: as many as the
    // caller's render covers (no message can arrive in between), in lanes that threads share.
    // A note that starts inside a period renders the rest of it at its note-on; messages reach
    // sounding voices at the next control point. The effects and the output then take the
    // buses sample by sample, so no caller's block size can change a single sample.
    void beginBatch(int periods) noexcept {
        batchPeriods = periods;
        period = 0;
        consumed = 0;
        // Sharing costs a wake-up and the buses' trip between cores: worth it only once a batch
        // holds more than a few periods' worth of voices.
        workers.run([](void* self, int lane) { static_cast<Impl*>(self)->renderLane(lane); }, this,
                    kLanes,
                    static_cast<std::size_t>(periods) * pool.live().size() < kSharedVoicePeriods);
        const auto frames = static_cast<std::size_t>(periods * kControlPeriod);
        sumLanes(lanes, frames, mixLeft.data(), mixRight.data(), sendReverb.data(),
                 sendChorus.data());
        for (std::size_t p = 0; p < static_cast<std::size_t>(periods); ++p) {
            periodHasVoices[p] = false;
            for (const LaneBuses& lane : lanes) {
                periodHasVoices[p] = periodHasVoices[p] || lane.hadVoices[p];
            }
        }
        pool.settle();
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
        const std::span<Voice> voices = pool.live();
        for (int p = 0; p < batchPeriods; ++p) {
            bool any = false;
            const int offset = p * kControlPeriod;
            // Every voice's control point first, then every voice's samples: the control
            // points are chains of dependent arithmetic that overlap only when several are
            // in flight side by side.
            for (std::size_t i = static_cast<std::size_t>(laneIndex); i < voices.size();
                 i += static_cast<std::size_t>(kLanes)) {
                Voice& v = voices[i];
                if (v.active()) {
                    any = true;
                    v.control(kControlPeriod);
                }
            }
            for (std::size_t i = static_cast<std::size_t>(laneIndex); i < voices.size();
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
    // rest now; at a period's end, the next batch renders it.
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

    float outputGain() const noexcept { return kHeadroom * options.gain * midi.masterVolume(); }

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
    switch (status & 0xF0) {
        case 0x80:
            s.midi.noteOff(channel, key);
            break;
        case 0x90:
            if (value == 0) {
                s.midi.noteOff(channel, key);
            } else {
                s.noteOn(channel, key, value);
            }
            break;
        case 0xA0:
            s.midi.keyPressure(channel, key, value);
            break;
        case 0xB0:
            s.midi.controlChange(channel, key, value);
            break;
        case 0xC0:
            s.midi.programChange(channel, key);
            break;
        case 0xD0:
            s.midi.channelPressure(channel, key);
            break;
        case 0xE0:
            s.midi.pitchWheel(channel, key | (value << 7));
            break;
        default:
            break;
    }
}

void Synthesizer::sysEx(std::span<const std::uint8_t> data) noexcept {
    m_impl->midi.sysEx(data);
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
    return channel >= 0 && channel < 16 && m_impl->midi.channel(channel).drum;
}

bool Synthesizer::isAudible() const noexcept {
    return activeVoiceCount() > 0 || m_impl->quietSamples < kQuietSamplesForSilence;
}

std::uint64_t Synthesizer::droppedNotes() const noexcept {
    return m_impl->droppedNotes;
}

int Synthesizer::activeVoiceCount() const noexcept {
    return m_impl->pool.activeCount();
}

}  // namespace engine::synth
