#include "synth/midi_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace engine::synth {

namespace {

// What a data entry changed when it changed nothing a voice uses.
constexpr int kNothing = -3;

// The registered parameters data entry sets (RPN MSB 0).
enum class Registered : std::uint8_t {
    PitchBendRange = 0,
    FineTuning = 1,
    CoarseTuning = 2,
    ModulationDepth = 5,
};

Registered registeredSelected(const ChannelState& ch) noexcept {
    return static_cast<Registered>(ch.cc[Controller::RpnLsb]);
}

// The registered parameter selected, as its 14-bit data entry value.
int registeredValue(const ChannelState& ch) noexcept {
    switch (registeredSelected(ch)) {
        case Registered::PitchBendRange: {
            const float semitones = std::floor(ch.bendRangeSemitones);
            return static_cast<int>(semitones) << 7 |
                   static_cast<int>(std::lround((ch.bendRangeSemitones - semitones) * 100.0f));
        }
        case Registered::FineTuning:
            return static_cast<int>(std::lround(ch.fineTuningCents / 100.0f * 8192.0f)) + 8192;
        case Registered::CoarseTuning:
            return static_cast<int>(ch.coarseTuningSemitones + 64.0f) << 7;
        case Registered::ModulationDepth: {
            const float semitones = std::floor(ch.modulationDepthCents / 100.0f);
            return static_cast<int>(semitones) << 7 |
                   static_cast<int>(
                       std::lround((ch.modulationDepthCents / 100.0f - semitones) * 128.0f));
        }
        default:
            return 0;
    }
}

// The channels a MIDI Tuning Standard message names: three bytes, channels 15-16, 8-14 and
// 1-7, lowest bit first.
std::array<bool, 16> tuningChannels(std::span<const std::uint8_t> mask) noexcept {
    std::array<bool, 16> on{};
    for (int c = 0; c < 16; ++c) {
        const std::uint8_t byte = c < 7 ? mask[2] : (c < 14 ? mask[1] : mask[0]);
        const int bit = c < 7 ? c : (c < 14 ? c - 7 : c - 14);
        on[static_cast<std::size_t>(c)] = (byte >> bit & 1) != 0;
    }
    return on;
}

// GS parts: block 0 is part 10, blocks 1-9 parts 1-9, blocks 10-15 parts 11-16.
int gsPartChannel(int block) noexcept {
    return block == 0 ? 9 : (block <= 9 ? block - 1 : block);
}

}  // namespace

MidiState::MidiState(std::vector<std::shared_ptr<const sf2::SoundFont>> soundFonts,
                     VoicePool& voices)
    : m_soundFonts(std::move(soundFonts)), m_voices(voices) {
    resetAll();
}

// A reset message: every channel to its defaults in `newMode`, sounding notes ended.
void MidiState::resetAll(MidiMode newMode) noexcept {
    m_mode = newMode;
    m_masterVolume = 1.0f;
    m_masterFineCents = 0.0f;
    m_masterCoarseCents = 0.0f;
    for (std::size_t c = 0; c < m_channels.size(); ++c) {
        const int channel = static_cast<int>(c);
        m_channels[c].reset(channel == 9, defaultBankMsb(m_mode, channel));
        m_channels[c].masterTuningCents = 0.0f;
        resolvePreset(m_channels[c]);
    }
    for (Voice& v : m_voices.live()) {
        if (v.active()) {
            m_voices.fadeOut(v);
        }
    }
}

const sf2::Preset* MidiState::find(int bank, int program,
                                   const sf2::SoundFont*& font) const noexcept {
    for (const auto& sf : m_soundFonts) {
        if (const sf2::Preset* p = sf->findPreset(bank, program)) {
            font = sf.get();
            return p;
        }
    }
    return nullptr;
}

// The preset the channel's bank select and program name in the current mode, or the first
// fallback the bank has (see presetCandidates()).
void MidiState::resolvePreset(ChannelState& ch) noexcept {
    const PresetCandidates candidates =
        presetCandidates(m_mode, ch.bankMsb(), ch.bankLsb(), ch.program, ch.rhythmPart);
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

void MidiState::setMasterTuning(float fineCents, float coarseCents) noexcept {
    m_masterFineCents = fineCents;
    m_masterCoarseCents = coarseCents;
    for (std::size_t c = 0; c < m_channels.size(); ++c) {
        m_channels[c].masterTuningCents = fineCents + coarseCents;
        updateVoices(static_cast<int>(c), kTuningOnly);
    }
}

void MidiState::setScaleTuning(int channel, const std::array<float, 12>& cents) noexcept {
    m_channels[static_cast<std::size_t>(channel)].scaleTuningCents = cents;
    updateVoices(channel, kTuningOnly);
}

// Re-evaluates what `controller` (a modulator source number, kAllSources or kTuningOnly) feeds
// in the channel's voices.
void MidiState::updateVoices(int channel, int controller) noexcept {
    if (controller == kNothing) {
        return;
    }
    const ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    for (Voice& v : m_voices.live()) {
        if (v.active() && v.channel == channel) {
            v.updateModulators(ch, controller);
        }
    }
}

void MidiState::noteOff(int channel, int key) noexcept {
    // A storm of note-offs for keys nothing holds costs a look each, not one at every voice.
    const auto held = static_cast<std::size_t>(channel * 128 + key);
    if (!m_keyHeld[held]) {
        return;
    }
    m_keyHeld[held] = false;
    const ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    for (Voice& v : m_voices.live()) {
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

void MidiState::keyPressure(int channel, int key, int value) noexcept {
    m_channels[static_cast<std::size_t>(channel)].keyPressure[static_cast<std::size_t>(key)] =
        static_cast<std::uint8_t>(value);
    updateVoices(channel, modulatorSource(sf2::source::kPolyPressure));
}

void MidiState::programChange(int channel, int program) noexcept {
    ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    ch.program = program;
    // The sound-card filter settings belong to the program they were made for.
    ch.genOverride.fill(std::numeric_limits<float>::quiet_NaN());
    resolvePreset(ch);
}

void MidiState::channelPressure(int channel, int value) noexcept {
    m_channels[static_cast<std::size_t>(channel)].channelPressure =
        static_cast<std::uint8_t>(value);
    updateVoices(channel, modulatorSource(sf2::source::kChannelPressure));
}

void MidiState::pitchWheel(int channel, int value) noexcept {
    m_channels[static_cast<std::size_t>(channel)].pitchWheel = static_cast<std::uint16_t>(value);
    updateVoices(channel, modulatorSource(sf2::source::kPitchWheel));
}

// Applies data entry to the registered parameter selected; returns what it changed for
// updateVoices().
int MidiState::dataEntry(ChannelState& ch) noexcept {
    if (!ch.rpnSelected || ch.cc[Controller::RpnMsb] != 0) {
        return kNothing;
    }
    const int msb = ch.cc[Controller::DataEntry];
    const int lsb = ch.cc[Controller::DataEntryLsb];
    switch (registeredSelected(ch)) {
        case Registered::PitchBendRange:  // semitones and cents
            ch.bendRangeSemitones = static_cast<float>(msb) + static_cast<float>(lsb) / 100.0f;
            return modulatorSource(sf2::source::kPitchWheelSensitivity);
        case Registered::FineTuning:  // 100 cents either side of 8192
            ch.fineTuningCents = static_cast<float>((msb << 7 | lsb) - 8192) / 8192.0f * 100.0f;
            return kTuningOnly;
        case Registered::CoarseTuning:  // semitones around 64
            ch.coarseTuningSemitones = static_cast<float>(msb - 64);
            return kTuningOnly;
        case Registered::ModulationDepth:  // semitones and 128ths of one
            ch.modulationDepthCents =
                static_cast<float>(msb) * 100.0f + static_cast<float>(lsb) * 100.0f / 128.0f;
            return modulatorSource(sf2::source::kCc |
                                   static_cast<std::uint16_t>(Controller::Modulation));
        default:
            return kNothing;
    }
}

// Data increment and decrement step the selected registered parameter's value by one (the
// coarse tuning by a semitone).
int MidiState::stepRegistered(ChannelState& ch, int direction) noexcept {
    if (!ch.rpnSelected || ch.cc[Controller::RpnMsb] != 0) {
        return kNothing;
    }
    const int step = registeredSelected(ch) == Registered::CoarseTuning ? 128 : 1;
    const int value = std::clamp(registeredValue(ch) + direction * step, 0, 16383);
    ch.cc[Controller::DataEntry] = static_cast<std::uint8_t>(value >> 7);
    ch.cc[Controller::DataEntryLsb] = static_cast<std::uint8_t>(value & 0x7F);
    return dataEntry(ch);
}

// Data entry for whichever parameter is selected: registered, or non-registered.
void MidiState::enterData(int channel) noexcept {
    ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    if (ch.rpnSelected) {
        updateVoices(channel, dataEntry(ch));
    } else if (ch.applyNrpn()) {
        updateVoices(channel, kTuningOnly);
    }
}

// Releases what the sustain and sostenuto pedals held when they went up.
void MidiState::pedalsChanged(int channel, bool sustainWas, bool sostenutoWas) noexcept {
    const ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    if (sustainWas && !ch.sustain()) {
        for (Voice& v : m_voices.live()) {
            if (v.active() && v.channel == channel && v.sustained) {
                v.sustained = false;
                if (!v.sostenuto) {
                    v.release();
                }
            }
        }
    }
    if (!sostenutoWas && ch.sostenuto()) {
        for (Voice& v : m_voices.live()) {
            if (v.active() && v.channel == channel && v.keyDown) {
                v.sostenuto = true;
            }
        }
    } else if (sostenutoWas && !ch.sostenuto()) {
        for (Voice& v : m_voices.live()) {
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

void MidiState::controlChange(int channel, int number, int value) noexcept {
    ChannelState& ch = m_channels[static_cast<std::size_t>(channel)];
    const bool sustainWas = ch.sustain();
    const bool sostenutoWas = ch.sostenuto();
    const auto controller = static_cast<Controller>(number);
    ch.cc[controller] = static_cast<std::uint8_t>(value);
    switch (controller) {
        case Controller::NrpnLsb:
        case Controller::NrpnMsb:
        case Controller::RpnLsb:
        case Controller::RpnMsb:
            ch.dataMsbEntered = false;  // a parameter selected anew waits for its own data
            break;
        default:
            break;
    }
    switch (controller) {
        case Controller::BankSelect:
        case Controller::BankSelectLsb:
            return;  // bank select takes effect at the next program change
        case Controller::DataEntry:
            // A new MSB starts the value afresh: an earlier parameter's LSB must not stick.
            ch.cc[Controller::DataEntryLsb] = 0;
            ch.dataMsbEntered = true;
            enterData(channel);
            return;
        case Controller::DataEntryLsb:
            enterData(channel);
            return;
        case Controller::Sustain:
        case Controller::Sostenuto:
            pedalsChanged(channel, sustainWas, sostenutoWas);
            return;
        case Controller::Resonance:
        case Controller::ReleaseTime:
        case Controller::AttackTime:
        case Controller::Brightness:
        case Controller::DecayTime:
            // Sound controllers move generators (and may feed the bank's own modulators).
            ch.updateOffsets();
            updateVoices(channel, number);
            updateVoices(channel, kTuningOnly);
            return;
        case Controller::PortamentoControl:
            ch.portamentoSourceKey = value;
            return;
        case Controller::DataIncrement:
        case Controller::DataDecrement:
            if (ch.rpnSelected) {
                updateVoices(channel,
                             stepRegistered(ch, controller == Controller::DataIncrement ? 1 : -1));
            }
            return;
        case Controller::NrpnLsb:
            // SoundFont NRPN selections count up the generator number in steps of 100, 1000
            // and 10000 before the final LSB.
            if (ch.cc[Controller::NrpnMsb] == 120 && value >= 100 && value <= 102) {
                ch.countSoundFontNrpn(value == 100 ? 100 : (value == 101 ? 1000 : 10000));
                ch.cc[Controller::NrpnLsb] = 127;
            }
            ch.nrpnSelected = true;
            ch.rpnSelected = false;
            ch.cc[Controller::DataEntryLsb] = 0;
            return;
        case Controller::NrpnMsb:
            ch.soundFontNrpnBase = 0;
            ch.nrpnSelected = true;
            ch.rpnSelected = false;
            ch.cc[Controller::DataEntryLsb] = 0;
            return;
        case Controller::RpnLsb:
        case Controller::RpnMsb:
            ch.rpnSelected =
                !(ch.cc[Controller::RpnMsb] == 127 && ch.cc[Controller::RpnLsb] == 127);
            ch.nrpnSelected = false;
            ch.cc[Controller::DataEntryLsb] = 0;
            return;
        case Controller::AllSoundOff:
            for (Voice& v : m_voices.live()) {
                if (v.active() && v.channel == channel) {
                    m_voices.fadeOut(v);
                }
            }
            return;
        case Controller::ResetAllControllers:
            // Pedals reset here release what they held, as a pedal-up does.
            ch.resetControllers();
            pedalsChanged(channel, sustainWas, sostenutoWas);
            updateVoices(channel, kAllSources);
            return;
        case Controller::AllNotesOff:  // and the mode messages that imply it
        case Controller::OmniOff:
        case Controller::OmniOn:
        case Controller::MonoOn:
        case Controller::PolyOn:
            for (Voice& v : m_voices.live()) {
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

void MidiState::sysEx(std::span<const std::uint8_t> d) noexcept {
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
            m_masterVolume = static_cast<float>(value) / 16383.0f;
        } else if (d[3] == 0x03) {  // master fine tuning: 100 cents either side of 8192
            setMasterTuning(static_cast<float>(value - 8192) / 8192.0f * 100.0f,
                            m_masterCoarseCents);
        } else if (d[3] == 0x04) {  // master coarse tuning: semitones around 64 (MSB)
            setMasterTuning(m_masterFineCents, static_cast<float>(d[5] - 64) * 100.0f);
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
            cents[k] = twoBytes ? static_cast<float>((d[7 + 2 * k] << 7 | d[8 + 2 * k]) - 8192) /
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
            ChannelState& ch = m_channels[static_cast<std::size_t>(gsPartChannel(d[5] & 0x0F))];
            ch.rhythmPart = d[7] != 0;
            resolvePreset(ch);
        } else if (d[4] == 0x40 && (d[5] & 0xF0) == 0x10 && d[6] >= 0x40 && d[6] <= 0x4B) {
            // GS scale tuning of a part: one byte of cents around 64 per pitch class at
            // 40 1x 40 (C) to 4B (B). A message may write any run of them from its address,
            // as it may any other block of parameters; the rest keep their values. The last
            // byte is the checksum.
            const int channel = gsPartChannel(d[5] & 0x0F);
            std::array<float, 12> cents =
                m_channels[static_cast<std::size_t>(channel)].scaleTuningCents;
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

}  // namespace engine::synth
