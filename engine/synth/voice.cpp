#include "synth/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "common/units.h"
#include "synth/cpu_features.h"
#include "synth/kernels/filter.h"
#include "synth/kernels/interpolation.h"
#include "synth/kernels/mix.h"

namespace engine::synth {

namespace {

using kernels::lagrange;
using sf2::Gen;

constexpr int idx(Gen gen) {
    return sf2::index(gen);
}

// Exclusive class and all-sound-off end a voice this fast: quick, but not a click.
constexpr double kQuickReleaseSeconds = 0.01;
// The volume envelope counts as finished 96 dB down (the 16-bit noise floor).
constexpr float kSilentFall = 0.96f;
constexpr float kLog2Of10 = 3.32192809f;
// A filter state or a gain beyond these has run away (full scale is 32768 or 2^23 before
// the gain, and a gain of 1 leaves a sample as it is).
constexpr float kRunawayLevel = 1.0e12f;
constexpr float kRunawayGain = 1.0e6f;
// The loudest a voice may be over a full-scale sample: its gain 12 dB, and with its filter's
// resonance peak 24 dB. Within the generators' ranges a zone may ask for 96 dB of tremolo and a
// peak 48 dB over unity; Debian's GM banks stay under 12 dB of tremolo and 13 dB for both.
constexpr float kMaxVoiceGain = 4.0f;
constexpr float kMaxVoicePeak = 16.0f;
// Loops at most this long are unrolled (see Voice::m_unrolledPcm), for voices stepping under
// four samples at a time: a period's outputs from anywhere in the loop then stay inside.
constexpr std::int64_t kMaxUnrolledLoop = kUnrolledFrames - 4 * kControlPeriod - 8;
constexpr std::uint64_t kMaxUnrolledIncrement = std::uint64_t{4} << 32;
// One stored frame an output: the sample read at its own rate.
constexpr std::uint64_t kWholeStep = std::uint64_t{1} << 32;
// How far modulators may move the fine tune: the pitch wheel at its widest bend range.
constexpr double kMaxModulatedTuneCents = 12800.0;

// The modulation envelope's attack rises on the convex curve of SoundFont 2.04, section
// 8.1.2 (the mirror of the 96 dB concave curve): fast at first, then settling into the peak.
float convexAttack(float linear) noexcept {
    if (linear <= 0.0f) {
        return 0.0f;
    }
    return std::max(0.0f, 1.0f + (40.0f / 96.0f) * std::log10(std::min(linear, 1.0f)));
}

float samplesOf(float timecents, double rateHz) {
    return static_cast<float>(common::timecentsToSeconds(static_cast<double>(timecents)) * rateHz);
}

inline float load16(const std::uint8_t* pcm, std::int64_t i) noexcept {
    std::int16_t v;
    std::memcpy(&v, pcm + 2 * i, 2);
    return static_cast<float>(v);
}

template <bool k24>
inline float loadFrame(const std::uint8_t* pcm, const std::uint8_t* lsb, std::int64_t i) noexcept {
    if constexpr (k24) {
        return load16(pcm, i) * 256.0f + static_cast<float>(lsb[i]);
    } else {
        return load16(pcm, i);
    }
}

}  // namespace

void Voice::start(const VoiceStart& start, const ChannelState& channelState,
                  double outputRateHz) noexcept {
    const auto& g = start.region->gens;
    const auto mods = start.font->modulators(*start.region);
    m_mods = mods.data();
    m_modCount = std::min(mods.size(), kMaxVoiceModulators);
    m_outputRateHz = outputRateHz;
    m_cutoffs = start.cutoffs;
    m_sincTables = start.sinc;
    m_sincWhenSlower = start.sincWhenSlower;
    m_sincLoop = kernels::sincLoop();
#if defined(ORVALIN_AVX2_PATHS)
    m_windows = kernels::windowLoop();
    m_wideFilter = kernels::wideFilterLoop();
#endif

    channel = start.channel;
    key = start.key;
    noteId = start.noteId;
    exclusiveClass = g[idx(Gen::ExclusiveClass)];
    preset = start.preset;
    m_glideCents = start.glideCents;
    m_glideSamples = std::max(1.0, start.glideSeconds * outputRateHz);
    m_glideLeft = start.glideCents != 0.0 ? m_glideSamples : 0.0;
    keyDown = true;
    sustained = false;
    sostenuto = false;
    m_noteKey = g[idx(Gen::Keynum)] >= 0 ? g[idx(Gen::Keynum)] : start.zoneKey;
    m_noteVelocity = g[idx(Gen::Velocity)] >= 0 ? g[idx(Gen::Velocity)] : start.velocity;
    m_soft = channelState.soft();

    for (int i = 0; i < sf2::kGenCount; ++i) {
        m_base[i] = static_cast<float>(g[static_cast<std::size_t>(i)]);
    }
    m_base[idx(Gen::InitialAttenuation)] *= start.attenuationScale;
    // The pitch: this zone's, or that of the right half this left half plays with.
    const sf2::Region& pitchRegion =
        start.pitchRegion != nullptr ? *start.pitchRegion : *start.region;
    const sf2::SampleView& pitchSample =
        start.pitchRegion != nullptr ? start.pitchSample : start.sample;
    for (const Gen tuning : {Gen::ScaleTuning, Gen::CoarseTune, Gen::FineTune}) {
        m_base[idx(tuning)] =
            static_cast<float>(pitchRegion.gens[static_cast<std::size_t>(idx(tuning))]);
    }
    const int rootOverride =
        pitchRegion.gens[static_cast<std::size_t>(idx(Gen::OverridingRootKey))];
    m_rootKey = rootOverride >= 0 ? rootOverride : pitchSample.originalKey;
    m_correctionCents = pitchSample.correctionCents;
    m_sampleRatio = pitchSample.sampleRateHz / outputRateHz;

    std::fill(std::begin(m_sourceMask), std::end(m_sourceMask), 0);
    for (std::size_t m = 0; m < m_modCount; ++m) {
        for (const std::uint16_t source : {m_mods[m].source, m_mods[m].amountSource}) {
            const auto bit = static_cast<unsigned>(modulatorSource(source));
            m_sourceMask[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    m_lastPan = std::numeric_limits<float>::quiet_NaN();
    updateModulators(channelState, kAllSources);

    // Sample addressing: fine offsets plus coarse offsets of 32768 frames (SoundFont 2.04,
    // section 8.1.2), the zone's values as the modulators left them at note start (banks move
    // the start by key or velocity), clamped into the sample so playback never reads outside
    // it. A start inside the loop leaves the loop where it is.
    auto offsetFrames = [this](Gen fine, Gen coarse) {
        return std::llround(static_cast<double>(m_gen[idx(fine)])) +
               32768LL * std::llround(static_cast<double>(m_gen[idx(coarse)]));
    };
    const std::int64_t frames = start.sample.frames;
    const std::int64_t startOffset =
        offsetFrames(Gen::StartAddrsOffset, Gen::StartAddrsCoarseOffset);
    const std::int64_t endOffset = offsetFrames(Gen::EndAddrsOffset, Gen::EndAddrsCoarseOffset);
    const std::int64_t loopStartOffset =
        offsetFrames(Gen::StartloopAddrsOffset, Gen::StartloopAddrsCoarseOffset);
    const std::int64_t loopEndOffset =
        offsetFrames(Gen::EndloopAddrsOffset, Gen::EndloopAddrsCoarseOffset);
    m_pcm = start.sample.pcm16;
    m_lsb = start.sample.lsb24;
    m_start = std::clamp<std::int64_t>(startOffset, 0, frames - 1);
    m_end = std::clamp<std::int64_t>(frames + endOffset, m_start + 1, frames);
    m_loopStart = std::clamp<std::int64_t>(start.sample.loopStart + loopStartOffset, 0, m_end);
    m_loopEnd = std::clamp<std::int64_t>(start.sample.loopEnd + loopEndOffset, m_loopStart, m_end);
    m_loopMode = g[idx(Gen::SampleModes)];
    const bool sampleHasLoop = start.sample.loopEnd > start.sample.loopStart;
    if (m_loopMode == 2 || !sampleHasLoop || m_loopEnd - m_loopStart < 2 || m_start >= m_loopEnd) {
        m_loopMode = 0;
    }
    m_wrapped = false;
    unrollLoop();
    m_pos = static_cast<std::uint64_t>(m_start) << 32;
    m_rawScale = m_lsb != nullptr ? 1.0f / 8388608.0f : 1.0f / 32768.0f;

    // Envelope and LFO shapes are fixed at note-on.
    const double rate = outputRateHz;
    const float keyOffset = static_cast<float>(60 - m_noteKey);
    EnvelopeTimes vol;
    vol.delaySamples = samplesOf(m_gen[idx(Gen::DelayVolEnv)], rate);
    vol.attackSamples = samplesOf(m_gen[idx(Gen::AttackVolEnv)], rate);
    vol.holdSamples = samplesOf(
        m_gen[idx(Gen::HoldVolEnv)] + m_gen[idx(Gen::KeynumToVolEnvHold)] * keyOffset, rate);
    vol.decaySamples = samplesOf(
        m_gen[idx(Gen::DecayVolEnv)] + m_gen[idx(Gen::KeynumToVolEnvDecay)] * keyOffset, rate);
    // Sustain is an attenuation in centibels; the envelope's whole range is 1000 cB (100 dB).
    vol.sustainLevel = m_gen[idx(Gen::SustainVolEnv)] / 1000.0f;
    vol.releaseSamples = samplesOf(m_gen[idx(Gen::ReleaseVolEnv)], rate);
    m_volEnv.start(vol);

    EnvelopeTimes mod;
    mod.delaySamples = samplesOf(m_gen[idx(Gen::DelayModEnv)], rate);
    mod.attackSamples = samplesOf(m_gen[idx(Gen::AttackModEnv)], rate);
    mod.holdSamples = samplesOf(
        m_gen[idx(Gen::HoldModEnv)] + m_gen[idx(Gen::KeynumToModEnvHold)] * keyOffset, rate);
    mod.decaySamples = samplesOf(
        m_gen[idx(Gen::DecayModEnv)] + m_gen[idx(Gen::KeynumToModEnvDecay)] * keyOffset, rate);
    mod.sustainLevel = m_gen[idx(Gen::SustainModEnv)] / 1000.0f;
    mod.releaseSamples = samplesOf(m_gen[idx(Gen::ReleaseModEnv)], rate);
    m_modEnv.start(mod);

    m_modLfo.start(
        static_cast<double>(samplesOf(m_gen[idx(Gen::DelayModLfo)], rate)),
        common::absoluteCentsToHz(static_cast<double>(m_gen[idx(Gen::FreqModLfo)])) / rate);
    m_vibLfo.start(
        static_cast<double>(samplesOf(m_gen[idx(Gen::DelayVibLfo)], rate)),
        common::absoluteCentsToHz(static_cast<double>(m_gen[idx(Gen::FreqVibLfo)])) / rate);

    m_phase = Phase::Playing;
    m_filter = {};
    m_ramp = {};
    m_memory = {};
    m_silenceGain = start.silenceGain;
}

double Voice::modulatorValue(const sf2::Modulator& mod, const ChannelState& ch) const noexcept {
    // Normalised controller values, SoundFont 2.04 section 8.2.1: 7-bit values over 128,
    // the pitch wheel over 16384. Velocity is taken over 127, the top of the curves SoundFont
    // 2.04 draws for it, so that a full-velocity note leaves the velocity-to-cutoff
    // and velocity-to-attenuation defaults at zero. The wheel's sensitivity is taken over 127
    // so that the default modulator's 12700 cents give exactly 100 cents per semitone of bend
    // range.
    auto value = [&](std::uint16_t src) -> double {
        const std::uint16_t i = sf2::source::index(src);
        if (sf2::source::isCc(src)) {
            return ch.cc[i] / 128.0;
        }
        switch (i) {
            case sf2::source::kVelocity:
                return m_noteVelocity / 127.0;
            case sf2::source::kKey:
                return m_noteKey / 128.0;
            case sf2::source::kPolyPressure:
                return ch.keyPressure[static_cast<std::size_t>(std::clamp(key, 0, 127))] / 128.0;
            case sf2::source::kChannelPressure:
                return ch.channelPressure / 128.0;
            case sf2::source::kPitchWheel:
                return ch.pitchWheel / 16384.0;
            case sf2::source::kPitchWheelSensitivity:
                return static_cast<double>(ch.bendRangeSemitones) / 127.0;
            default:
                return 1.0;  // no controller
        }
    };
    double v = mod.amount * sf2::mapSource(mod.source, value(mod.source));
    // The modulation wheel's vibrato depth follows the channel's modulation depth range
    // (registered parameter 5), whose default is the default modulator's 50 cents.
    if (mod.source == (sf2::source::kCc | 1) &&
        mod.destination == static_cast<std::uint16_t>(idx(Gen::VibLfoToPitch))) {
        v *= static_cast<double>(ch.modulationDepthCents) / 50.0;
    }
    if (sf2::source::index(mod.amountSource) != sf2::source::kNone ||
        sf2::source::isCc(mod.amountSource)) {
        v *= sf2::mapSource(mod.amountSource, value(mod.amountSource));
    }
    if (mod.transform == sf2::kTransformAbsolute) {
        v = std::abs(v);
    }
    return v;
}

void Voice::updateModulators(const ChannelState& ch, int controller) noexcept {
    if (controller == kAllSources) {
        std::fill(std::begin(m_modSum), std::end(m_modSum), 0.0);
        for (std::size_t m = 0; m < m_modCount; ++m) {
            m_modValue[m] = modulatorValue(m_mods[m], ch);
            m_modSum[m_mods[m].destination] += m_modValue[m];
        }
    } else if (controller >= 0) {
        // Only the modulators this controller feeds: a file full of controller messages
        // costs one mask test per voice for controllers no modulator listens to.
        const auto bit = static_cast<unsigned>(controller);
        if ((m_sourceMask[bit / 64] >> (bit % 64) & 1U) == 0) {
            return;
        }
        std::uint64_t changed = 0;
        for (std::size_t m = 0; m < m_modCount; ++m) {
            const sf2::Modulator& mod = m_mods[m];
            if (modulatorSource(mod.source) == controller ||
                modulatorSource(mod.amountSource) == controller) {
                const double value = modulatorValue(mod, ch);
                m_modSum[mod.destination] += value - m_modValue[m];
                m_modValue[m] = value;
                changed |= std::uint64_t{1} << mod.destination;
            }
        }
        settleGenerators(ch, changed);
        return;
    }
    settleGenerators(ch, ~std::uint64_t{0});
}

static_assert(sf2::kGenCount <= 64, "one bit per generator");

void Voice::settleGenerators(const ChannelState& ch, std::uint64_t which) noexcept {
    // Modulated values are clamped to each generator's range, so no stack of modulators can
    // drive a rate, a gain or a step to infinity. Fine tune is the exception: the pitch wheel
    // reaches the pitch through it and must not be limited to a semitone.
    const auto& table = sf2::genTable();
    for (int i = 0; i < sf2::kGenCount; ++i) {
        if ((which >> i & 1U) == 0) {
            continue;
        }
        const auto gi = static_cast<std::size_t>(i);
        const sf2::GenInfo& info = table[gi];
        const float base = std::isnan(ch.genOverride[gi]) ? m_base[i] : ch.genOverride[gi];
        const double sum =
            static_cast<double>(base) + static_cast<double>(ch.genOffset[gi]) + m_modSum[i];
        const double lo = i == idx(Gen::FineTune) ? -kMaxModulatedTuneCents : info.min;
        const double hi = i == idx(Gen::FineTune) ? kMaxModulatedTuneCents : info.max;
        m_gen[i] = std::isfinite(sum) ? static_cast<float>(std::clamp(sum, lo, hi))
                                      : static_cast<float>(info.defaultValue);
    }
    computeDerived(ch);
}

void Voice::computeDerived(const ChannelState& ch) noexcept {
    // The soft pedal plays new notes 4 dB quieter and an octave darker.
    const float softCentibels = m_soft ? 40.0f : 0.0f;
    const DrumKeyTone* tone =
        ch.drum ? &ch.drumKeys[static_cast<std::size_t>(std::clamp(key, 0, 127))] : nullptr;
    const float attenuation = m_gen[idx(Gen::InitialAttenuation)] + softCentibels +
                              (tone != nullptr ? tone->attenuationCentibels : 0.0f);
    // 10^(-cB/200) as a power of two.
    m_attenuationGain = static_cast<float>(
        fastExp2(static_cast<double>(attenuation) * (-3.321928094887362 / 200.0)));

    const float pan =
        std::clamp(m_gen[idx(Gen::Pan)] + (tone != nullptr ? tone->pan : 0.0f), -500.0f, 500.0f);
    if (pan != m_lastPan) {  // controllers that leave the pan alone skip the trigonometry
        const double angle = static_cast<double>(pan + 500.0f) / 1000.0 * std::numbers::pi / 2.0;
        m_gainLeft = static_cast<float>(std::cos(angle));
        m_gainRight = static_cast<float>(std::sin(angle));
        m_lastPan = pan;
    }
    m_reverbSend =
        m_gen[idx(Gen::ReverbEffectsSend)] / 1000.0f * (tone != nullptr ? tone->reverbScale : 1.0f);
    m_chorusSend =
        m_gen[idx(Gen::ChorusEffectsSend)] / 1000.0f * (tone != nullptr ? tone->chorusScale : 1.0f);

    m_pitchCents = (m_noteKey - m_rootKey) * static_cast<double>(m_gen[idx(Gen::ScaleTuning)]) +
                   static_cast<double>(m_gen[idx(Gen::CoarseTune)]) * 100.0 +
                   static_cast<double>(m_gen[idx(Gen::FineTune)]) + m_correctionCents +
                   static_cast<double>(ch.tuningCents()) +
                   static_cast<double>(ch.scaleTuningCents[static_cast<std::size_t>(key % 12)]) +
                   (tone != nullptr ? 100.0 * static_cast<double>(tone->pitchSemitones) : 0.0);
    m_fcCents = m_gen[idx(Gen::InitialFilterFc)] - (m_soft ? 1200.0f : 0.0f);
    m_qCentibels = m_gen[idx(Gen::InitialFilterQ)];
    // The resonance peak rises half the resonance above unity.
    m_resonancePeak =
        static_cast<float>(fastExp2(static_cast<double>(m_qCentibels) / 400.0 * 3.321928094887362));
}

void Voice::endLoopOnRelease() noexcept {
    // Loop mode 3 loops while the key is held, then plays on through the end of the sample.
    if (m_loopMode == 3) {
        m_loopMode = 0;
    }
}

void Voice::quickRelease() noexcept {
    if (m_phase == Phase::Off) {
        return;
    }
    const bool lastPeriod = m_phase == Phase::LastPeriod || m_phase == Phase::LastPeriodFading;
    m_phase = lastPeriod ? Phase::LastPeriodFading : Phase::Fading;
    const auto quick = static_cast<float>(kQuickReleaseSeconds * m_outputRateHz);
    m_volEnv.release(quick, [](float a) { return a > 0 ? -std::log10(a) / 5.0f : 1.0f; });
    m_modEnv.release(quick, [](float a) { return 1.0f - convexAttack(a); });
    endLoopOnRelease();
}

void Voice::control(int samples) noexcept {
    if (m_phase == Phase::LastPeriod || m_phase == Phase::LastPeriodFading) {
        m_phase = Phase::Off;
        return;
    }
    if (m_phase == Phase::ReleaseDue) {
        m_phase = Phase::Released;
        endLoopOnRelease();
        m_volEnv.release(samplesOf(m_gen[idx(Gen::ReleaseVolEnv)], m_outputRateHz),
                         [](float a) { return a > 0 ? -std::log10(a) / 5.0f : 1.0f; });
        m_modEnv.release(samplesOf(m_gen[idx(Gen::ReleaseModEnv)], m_outputRateHz),
                         [](float a) { return 1.0f - convexAttack(a); });
    }
    const auto n = static_cast<float>(samples);
    m_volEnv.advance(n, kSilentFall);
    m_modEnv.advance(n, 1.0f);
    m_modLfo.advance(samples);
    m_vibLfo.advance(samples);

    const Envelope::Stage stage = m_volEnv.stage();
    // Through sustain the level holds for many periods: keep the last conversion.
    if (!m_volEnv.inAttackPart() && m_volEnv.fallen() != m_memory.fallen) {
        m_memory.fallen = m_volEnv.fallen();
        m_memory.fallenGain =
            static_cast<float>(fastExp2(static_cast<double>(kLog2Of10 * -5.0f * m_memory.fallen)));
    }
    const float volume = m_volEnv.inAttackPart() ? m_volEnv.attackLevel() : m_memory.fallenGain;
    // A releasing voice below the output's last bit no longer counts; nor does a sustain
    // level beyond the envelope's range.
    const bool silent =
        stage == Envelope::Stage::Done ||
        (stage == Envelope::Stage::Release && volume * m_attenuationGain < m_silenceGain) ||
        (stage == Envelope::Stage::Sustain && m_volEnv.fallen() >= kSilentFall);
    const float modEnv = m_modEnv.inAttackPart() ? convexAttack(m_modEnv.attackLevel())
                                                 : std::max(0.0f, 1.0f - m_modEnv.fallen());
    const float modLfo = m_modLfo.value();
    const float vibLfo = m_vibLfo.value();

    float tremolo = 1.0f;
    if (m_gen[idx(Gen::ModLfoToVolume)] != 0.0f) {
        // A positive amount raises the volume on the LFO's positive excursion.
        tremolo = static_cast<float>(fastExp2(
            static_cast<double>(kLog2Of10 * (modLfo * m_gen[idx(Gen::ModLfoToVolume)]) / 200.0f)));
    }
    const float gain = std::min(std::min(volume * m_attenuationGain * tremolo, kMaxVoiceGain),
                                kMaxVoicePeak / m_resonancePeak);
    // A voice held below the output's last bit (by its volume, expression or attenuation)
    // only keeps its place in the sample until it rises again.
    const float level = gain * m_resonancePeak;
    m_memory.dormant = !silent && level < m_silenceGain && m_memory.level < m_silenceGain;
    m_memory.level = level;
    const float target = silent ? 0.0f : gain * m_rawScale;
    if (!(target < kRunawayGain)) {
        m_phase = Phase::Off;  // not finite: nothing a bank can ask for
        return;
    }
    m_ramp.start = m_ramp.end;
    m_ramp.step = (target - m_ramp.end) / n;
    m_ramp.end = target;
    if (silent) {
        m_phase = fading() ? Phase::LastPeriodFading : Phase::LastPeriod;
    }

    double glide = 0.0;
    if (m_glideLeft > 0.0) {
        glide = m_glideCents * m_glideLeft / m_glideSamples;
        m_glideLeft = std::max(0.0, m_glideLeft - static_cast<double>(samples));
    }
    const double cents = m_pitchCents + glide +
                         static_cast<double>(modEnv * m_gen[idx(Gen::ModEnvToPitch)] +
                                             modLfo * m_gen[idx(Gen::ModLfoToPitch)] +
                                             vibLfo * m_gen[idx(Gen::VibLfoToPitch)]);
    if (cents != m_memory.pitchCents) {
        const double ratio =
            std::clamp(fastExp2(std::clamp(cents, -1.0e5, 1.0e5) * (1.0 / 1200.0)) * m_sampleRatio,
                       1e-6, 512.0);
        m_inc = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(ratio * 4294967296.0));
        m_memory.pitchCents = cents;
        if (m_sincTables != nullptr) {
            m_sincBand = &m_sincTables->band(m_inc);
        }
    }

    const float fc = std::clamp(m_fcCents + modEnv * m_gen[idx(Gen::ModEnvToFilterFc)] +
                                    modLfo * m_gen[idx(Gen::ModLfoToFilterFc)],
                                1500.0f, 13500.0f);
    // Fully open and without resonance the filter is inaudible: skip it.
    const bool on = fc < 13500.0f || m_qCentibels > 0.0f;
    // Cutoff steps under a cent are inaudible; skipping them saves the trigonometry.
    if (on && (std::abs(fc - m_filter.fcCents) >= 1.0f || m_qCentibels != m_filter.qCentibels)) {
        if (m_qCentibels != m_filter.qCentibels) {
            m_filter.q = resonanceQ(static_cast<double>(m_qCentibels));
            m_filter.passBandGain = resonanceDcGain(static_cast<double>(m_qCentibels));
        }
        float cosW = 1.0f;
        float sinW = 0.0f;
        m_cutoffs->lookup(fc, cosW, sinW);
        m_filter.coef = lowpassFrom(static_cast<double>(cosW), static_cast<double>(sinW),
                                    m_filter.q, m_filter.passBandGain);
        kernels::prepareFilterTable(m_filter.coef, m_wideFilter != nullptr, m_filter.table);
        m_filter.wideTable.ready = false;
        m_filter.fcCents = fc;
        m_filter.qCentibels = m_qCentibels;
    } else if (on && m_wideFilter != nullptr && !m_filter.wideTable.ready) {
        kernels::buildWideFilterTable(m_filter.coef, m_filter.wideTable);
    }
    if (on && !m_filter.on) {
        // Switched on mid-note (near the top of its range, where it passes nearly everything):
        // start from the signal it would have seen, not from silence, or it clicks.
        m_filter.state.x1 = m_filter.state.y1 = m_filter.lastIn1;
        m_filter.state.x2 = m_filter.state.y2 = m_filter.lastIn2;
    }
    m_filter.on = on;
}

float Voice::fetch(std::int64_t index, bool looping) const noexcept {
    if (looping && index >= m_loopEnd) {
        index -= m_loopEnd - m_loopStart;
    } else if (m_wrapped && index < m_loopStart) {
        index += m_loopEnd - m_loopStart;  // just after a wrap the taps behind come from the end
    }
    if (index < 0 || index >= m_end) {
        return 0.0f;
    }
    return m_lsb != nullptr ? loadFrame<true>(m_pcm, m_lsb, index)
                            : loadFrame<false>(m_pcm, m_lsb, index);
}

void Voice::interpolateRun(const std::uint8_t* pcm, std::int64_t end, std::uint64_t& pos,
                           float* out, int frames) const noexcept {
    const std::uint64_t inc = m_inc;
    int done = 0;
#if defined(ORVALIN_AVX2_PATHS)
    if (inc < kernels::kWindowedIncrement && m_windows != nullptr) {
        done = m_windows(pcm, pos, inc, end, out, frames);
        pos += static_cast<std::uint64_t>(done) * inc;
    }
#else
    (void)end;
#endif
    // Gather the four taps of each output with one 8-byte copy, then interpolate the rest in
    // vector form.
    alignas(32) std::int16_t taps[4 * kControlPeriod];
    const auto firstFraction = static_cast<std::uint32_t>(pos);
    for (int j = done; j < frames; ++j) {
        std::memcpy(taps + 4 * (j - done), pcm + 2 * (pos >> 32) - 2, 8);
        pos += inc;
    }
    if (done < frames) {
        kernels::lagrangeBlock(taps, firstFraction, static_cast<std::uint32_t>(inc), out + done,
                               frames - done);
    }
}

void Voice::unrollLoop() noexcept {
    const std::int64_t length = m_loopEnd - m_loopStart;
    m_unrolled = m_loopMode != 0 && m_lsb == nullptr && m_loopStart >= 1 && length >= 2 &&
                 length <= kMaxUnrolledLoop;
    if (!m_unrolled) {
        return;
    }
    // Index 0: the loop's last sample, as a wrapped voice hears before the loop's start; then
    // the loop over and over.
    std::memcpy(m_unrolledPcm, m_pcm + 2 * (m_loopEnd - 1), 2);
    for (std::int64_t at = 1; at < kUnrolledFrames; at += length) {
        const std::int64_t count = std::min<std::int64_t>(length, kUnrolledFrames - at);
        std::memcpy(m_unrolledPcm + 2 * at, m_pcm + 2 * m_loopStart,
                    2 * static_cast<std::size_t>(count));
    }
}

template <bool k24>
int Voice::interpolate(float* out, int frames) noexcept {
    const bool looping = m_loopMode != 0;
    const std::int64_t limit = looping ? m_loopEnd : m_end;
    const std::uint64_t inc = m_inc;
    int k = 0;
    while (k < frames) {
        const auto index = static_cast<std::int64_t>(m_pos >> 32);
        if constexpr (!k24) {
            if (m_unrolled && looping && index >= m_loopStart + (m_wrapped ? 0 : 1) &&
                index < m_loopEnd && inc < kMaxUnrolledIncrement) {
                // The rest of the period from the unrolled loop, whose index 0 is the sample
                // before the loop's start; then back into the loop.
                const std::uint64_t origin = static_cast<std::uint64_t>(m_loopStart - 1) << 32;
                std::uint64_t pos = m_pos - origin;
                interpolateRun(m_unrolledPcm, kUnrolledFrames, pos, out + k, frames - k);
                const std::int64_t length = m_loopEnd - m_loopStart;
                const auto reached = static_cast<std::int64_t>((pos + origin) >> 32);
                const std::int64_t wrapped =
                    reached < m_loopEnd ? reached : m_loopStart + (reached - m_loopStart) % length;
                m_pos = (static_cast<std::uint64_t>(wrapped) << 32) | (pos & 0xFFFFFFFFu);
                m_wrapped = m_wrapped || reached >= m_loopEnd;
                return frames;
            }
        }
        const std::int64_t first = m_wrapped ? m_loopStart + 1 : 1;
        if (index >= first && index + 2 < limit) {
            // Fast run: every tap lies inside the sample (and inside the loop when looping).
            const std::uint64_t maxPos =
                (static_cast<std::uint64_t>(limit - 3) << 32) | 0xFFFFFFFFu;
            // Usually the whole rest fits; the division is needed only when it does not.
            const auto rest = static_cast<std::uint64_t>(frames - k);
            const int run =
                static_cast<int>((rest - 1) * inc <= maxPos - m_pos
                                     ? rest
                                     : std::min<std::uint64_t>((maxPos - m_pos) / inc + 1, rest));
            std::uint64_t pos = m_pos;
            if constexpr (k24) {
                for (int j = 0; j < run; ++j) {
                    const auto i = static_cast<std::int64_t>(pos >> 32);
                    const float t =
                        static_cast<float>(static_cast<std::uint32_t>(pos) >> 8) * 0x1p-24f;
                    out[k + j] = lagrange(loadFrame<true>(m_pcm, m_lsb, i - 1),
                                          loadFrame<true>(m_pcm, m_lsb, i),
                                          loadFrame<true>(m_pcm, m_lsb, i + 1),
                                          loadFrame<true>(m_pcm, m_lsb, i + 2), t);
                    pos += inc;
                }
            } else {
                interpolateRun(m_pcm, m_end, pos, out + k, run);
            }
            m_pos = pos;
            k += run;
            continue;
        }
        if (looping && index >= m_loopEnd) {
            const std::int64_t length = m_loopEnd - m_loopStart;
            const std::int64_t wrapped = m_loopStart + (index - m_loopStart) % length;
            m_pos = (static_cast<std::uint64_t>(wrapped) << 32) | (m_pos & 0xFFFFFFFFu);
            m_wrapped = true;
            continue;
        }
        if (!looping && index >= m_end) {
            std::fill(out + k, out + frames, 0.0f);
            return k;
        }
        const float t = static_cast<float>(static_cast<std::uint32_t>(m_pos) >> 8) * 0x1p-24f;
        out[k++] = lagrange(fetch(index - 1, looping), fetch(index, looping),
                            fetch(index + 1, looping), fetch(index + 2, looping), t);
        m_pos += inc;
    }
    return frames;
}

void Voice::fillTaps(std::int64_t first, int count, float* out) const noexcept {
    const bool looping = m_loopMode != 0;
    const std::int64_t length = m_loopEnd - m_loopStart;
    std::int64_t v = first;
    while (count > 0) {
        // Where tap v is read from, and how many after it follow on in the sample.
        std::int64_t at = v;
        std::int64_t run = count;
        if (looping && v >= m_loopEnd) {
            at = m_loopStart + (v - m_loopStart) % length;
            run = m_loopEnd - at;
        } else if (m_wrapped && v < m_loopStart) {
            at = m_loopEnd - 1 - (m_loopStart - 1 - v) % length;
            run = std::min(m_loopEnd - at, m_loopStart - v);
        } else if (v < 0) {
            run = -v;
        } else if (v < m_end) {
            run = (looping ? m_loopEnd : m_end) - v;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(run, count));
        if (at < 0 || at >= m_end) {
            std::fill(out, out + n, 0.0f);
        } else {
            kernels::widenSamples(m_pcm, m_lsb, at, n, out);
        }
        out += n;
        v += n;
        count -= n;
    }
}

void Voice::wrapIntoLoop() noexcept {
    const auto index = static_cast<std::int64_t>(m_pos >> 32);
    if (index >= m_loopEnd) {
        const std::int64_t wrapped =
            m_loopStart + (index - m_loopStart) % (m_loopEnd - m_loopStart);
        m_pos = (static_cast<std::uint64_t>(wrapped) << 32) | (m_pos & 0xFFFFFFFFu);
        m_wrapped = true;
    }
}

int Voice::interpolateSinc(float* out, int frames) noexcept {
    const kernels::SincBand& band = *m_sincBand;
    const std::uint64_t inc = m_inc;
    int count = frames;
    if (m_loopMode == 0) {
        // Outputs from the end of the sample on are silence, and end the voice.
        const std::uint64_t endPos = static_cast<std::uint64_t>(m_end) << 32;
        count = m_pos >= endPos
                    ? 0
                    : static_cast<int>(std::min<std::uint64_t>((endPos - m_pos - 1) / inc + 1,
                                                               static_cast<std::uint64_t>(frames)));
    }
    alignas(32) float taps[kSincTapCapacity];
    int done = 0;
    while (done < count) {
        const bool looping = m_loopMode != 0;
        if (looping) {
            wrapIntoLoop();
        }
        auto n = static_cast<std::uint64_t>(count - done);
        if (looping && !m_wrapped) {
            // Up to the first crossing of the loop's end: taps behind the outputs after it come
            // from the loop, not from what precedes it.
            const std::uint64_t endPos = static_cast<std::uint64_t>(m_loopEnd) << 32;
            n = std::min(n, (endPos - m_pos - 1) / inc + 1);
        }
        // As many as the taps fit.
        const std::uint64_t fraction = m_pos & 0xFFFFFFFFu;
        const auto room = static_cast<std::uint64_t>(kSincTapCapacity - band.taps + 1) << 32;
        if (fraction + (n - 1) * inc >= room) {
            n = (room - 1 - fraction) / inc + 1;
        }
        if (inc == kWholeStep && fraction == 0) {
            // Read at the stored rate, on the stored frames: the sample itself, as recorded.
            fillTaps(static_cast<std::int64_t>(m_pos >> 32), static_cast<int>(n), out + done);
        } else {
            const auto span = static_cast<int>((fraction + (n - 1) * inc) >> 32) + band.taps;
            fillTaps(static_cast<std::int64_t>(m_pos >> 32) - (band.taps / 2 - 1), span, taps);
            m_sincLoop(band, taps, fraction, inc, out + done, static_cast<int>(n));
        }
        m_pos += n * inc;
        done += static_cast<int>(n);
    }
    if (m_loopMode != 0) {
        wrapIntoLoop();
    }
    std::fill(out + count, out + frames, 0.0f);
    return count;
}

void Voice::skip(int frames) noexcept {
    const bool looping = m_loopMode != 0;
    std::uint64_t pos = m_pos + m_inc * static_cast<std::uint64_t>(frames);
    const auto index = static_cast<std::int64_t>(pos >> 32);
    if (looping && index >= m_loopEnd) {
        const std::int64_t length = m_loopEnd - m_loopStart;
        const std::int64_t wrapped = m_loopStart + (index - m_loopStart) % length;
        pos = (static_cast<std::uint64_t>(wrapped) << 32) | (pos & 0xFFFFFFFFu);
        m_wrapped = true;
    } else if (!looping && index >= m_end) {
        m_phase = Phase::Off;  // the sample has ended
    }
    m_pos = pos;
}

void Voice::render(int offset, int frames, float* left, float* right, float* reverb,
                   float* chorus) noexcept {
    if (m_memory.dormant) {
        skip(frames);
        return;
    }
    alignas(32) float buffer[kControlPeriod];
    const bool bandLimited = m_sincTables != nullptr && (m_sincWhenSlower || m_inc > kWholeStep);
    const int got = bandLimited        ? interpolateSinc(buffer, frames)
                    : m_lsb != nullptr ? interpolate<true>(buffer, frames)
                                       : interpolate<false>(buffer, frames);
    if (m_filter.on) {
        int done = 0;
#if defined(ORVALIN_AVX2_PATHS)
        if (m_filter.wideTable.ready) {
            done = m_wideFilter(m_filter.wideTable, m_filter.state, buffer, got);
        }
#endif
        if (done < got) {
            kernels::filterBlock(m_filter.coef, m_filter.table, m_filter.state, buffer + done,
                                 got - done);
        }
    } else if (got >= 2) {
        m_filter.lastIn1 = buffer[got - 1];
        m_filter.lastIn2 = buffer[got - 2];
    }
    // Samples come from 16 or 24-bit data, so only the filter can run away: a voice whose
    // filter went non-finite ends here instead of poisoning the buses and, through the
    // reverb's feedback, every later note.
    if (m_filter.on &&
        !(std::abs(m_filter.state.y1) + std::abs(m_filter.state.y2) < kRunawayLevel)) {
        m_phase = Phase::Off;
        return;
    }
    const bool toReverb = reverb != nullptr && m_reverbSend > 0.0f;
    const bool toChorus = chorus != nullptr && m_chorusSend > 0.0f;
    const kernels::MixLoop mix = kernels::mixLoop(toReverb, toChorus);
    mix(buffer, got, m_ramp.start, m_ramp.step, m_gainLeft, m_gainRight, m_reverbSend, m_chorusSend,
        left + offset, right + offset, toReverb ? reverb + offset : nullptr,
        toChorus ? chorus + offset : nullptr);
    if (got < frames) {
        m_phase = Phase::Off;  // the sample has ended
    }
}

float Voice::loudness() const noexcept {
    // A voice in its last period has no amplitude left, released or not.
    const bool released = m_phase != Phase::Playing && m_phase != Phase::ReleaseDue;
    return m_ramp.end / m_rawScale * (released ? 0.5f : 1.0f);
}

}  // namespace engine::synth
