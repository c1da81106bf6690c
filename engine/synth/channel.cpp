#include "synth/channel.h"

#include <algorithm>
#include <cmath>

#include "common/units.h"

namespace engine::synth {

namespace {

using sf2::Gen;

constexpr std::size_t at(Gen gen) {
    return static_cast<std::size_t>(sf2::index(gen));
}

// Sound controllers and GS/XG tone parameters are -64..+63 around a centre of 64. One step
// is 37.5 timecents or cents (the full swing a factor of 4 either way) for times, rates and
// the cutoff, 2 cB for resonance and 2 cents for vibrato depth.
constexpr float kTimeStep = 37.5f;
constexpr float kResonanceStep = 2.0f;
constexpr float kVibratoDepthStep = 2.0f;

float centred(int value) {
    return static_cast<float>(value - 64);
}

}  // namespace

void ChannelState::updateOffsets() noexcept {
    genOffset = nrpnOffset;
    genOffset[at(Gen::InitialFilterQ)] += centred(cc[Controller::Resonance]) * kResonanceStep;
    genOffset[at(Gen::ReleaseVolEnv)] += centred(cc[Controller::ReleaseTime]) * kTimeStep;
    genOffset[at(Gen::AttackVolEnv)] += centred(cc[Controller::AttackTime]) * kTimeStep;
    genOffset[at(Gen::InitialFilterFc)] += centred(cc[Controller::Brightness]) * kTimeStep;
    genOffset[at(Gen::DecayVolEnv)] += centred(cc[Controller::DecayTime]) * kTimeStep;
}

bool ChannelState::applyNrpn() noexcept {
    if (!nrpnSelected) {
        return false;
    }
    const int msb = cc[Controller::NrpnMsb];
    const int lsb = cc[Controller::NrpnLsb];
    const int value = cc[Controller::DataEntry];
    const int value14 = cc[Controller::DataEntry] << 7 | cc[Controller::DataEntryLsb];
    switch (msb) {
        case 1:  // GS and XG tone parameters
            switch (lsb) {
                case 0x08:
                    nrpnOffset[at(Gen::FreqVibLfo)] = centred(value) * kTimeStep;
                    break;
                case 0x09:
                    nrpnOffset[at(Gen::VibLfoToPitch)] = centred(value) * kVibratoDepthStep;
                    break;
                case 0x0A:
                    nrpnOffset[at(Gen::DelayVibLfo)] = centred(value) * kTimeStep;
                    break;
                case 0x20:
                    nrpnOffset[at(Gen::InitialFilterFc)] = centred(value) * kTimeStep;
                    break;
                case 0x21:
                    nrpnOffset[at(Gen::InitialFilterQ)] = centred(value) * kResonanceStep;
                    break;
                case 0x63:
                    nrpnOffset[at(Gen::AttackVolEnv)] = centred(value) * kTimeStep;
                    break;
                case 0x64:
                    nrpnOffset[at(Gen::DecayVolEnv)] = centred(value) * kTimeStep;
                    break;
                case 0x66:
                    nrpnOffset[at(Gen::ReleaseVolEnv)] = centred(value) * kTimeStep;
                    break;
                default:
                    return false;
            }
            updateOffsets();
            return true;
        case 0x18:  // rhythm key pitch, level, pan, reverb and chorus (LSB: the key)
        case 0x1A:
        case 0x1C:
        case 0x1D:
        case 0x1E: {
            DrumKeyTone& tone = drumKeys[static_cast<std::size_t>(lsb)];
            if (msb == 0x18) {
                tone.pitchSemitones = centred(value);
            } else if (msb == 0x1A) {
                // Level on the 40 log10 law of the volume controllers.
                tone.attenuationCentibels =
                    value == 0 ? 1440.0f : static_cast<float>(400.0 * std::log10(127.0 / value));
            } else if (msb == 0x1C) {
                tone.pan = value == 0 ? 0.0f : centred(value) / 63.0f * 500.0f;  // 0: random
            } else if (msb == 0x1D) {
                tone.reverbScale = static_cast<float>(value) / 127.0f;
            } else {
                tone.chorusScale = static_cast<float>(value) / 127.0f;
            }
            return true;
        }
        case 120: {
            // SoundFont 2.01 NRPN: LSB 100, 101 and 102 add 100, 1000 and 10000 to the
            // generator number, below 100 completes it. Data is an offset in the generator's
            // own units around 8192.
            if (lsb >= 100) {
                return false;
            }
            const std::int64_t number = std::int64_t{soundFontNrpnBase} + lsb;
            if (number < 0 || number >= sf2::kGenCount) {
                return false;
            }
            const auto gen = static_cast<std::size_t>(number);
            if (!sf2::genTable()[gen].used || !sf2::genTable()[gen].presetAdds) {
                return false;
            }
            nrpnOffset[gen] = static_cast<float>(value14 - 8192);
            updateOffsets();
            return true;
        }
        case 127: {
            // Sound-card filter parameters, 0 to 127: a 14-bit value around 8192, or a data
            // LSB sent alone. The cutoff rises from 100 Hz by 7646 cents x data / 127 (the
            // hardware's law, up to 8.3 kHz); the resonance rises evenly to 200 cB.
            const int data =
                std::clamp(dataMsbEntered ? value14 - 8192 : cc[Controller::DataEntryLsb], 0, 127);
            if (lsb == 21) {
                genOverride[at(Gen::InitialFilterFc)] = static_cast<float>(
                    1200.0 * std::log2(100.0 / common::kKeyZeroHz) + 7646.0 * data / 127.0);
                return true;
            }
            if (lsb == 22) {
                genOverride[at(Gen::InitialFilterQ)] = static_cast<float>(data * 200.0 / 127.0);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace engine::synth
