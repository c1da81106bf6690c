// One MIDI channel's state: controllers, pressure, pitch wheel, registered parameters
// (pitch-bend range, tunings, modulation depth), the sound controllers and non-registered
// parameters that offset the SoundFont's generators, tuning by pitch class, portamento, bank,
// program, rhythm setting and the preset they resolve to.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sf2/soundfont.h"
#include "synth/bank_select.h"
#include "synth/controller.h"

namespace engine::synth {

// What GS and XG let a file change per key of a rhythm kit.
struct DrumKeyTone {
    float pitchSemitones = 0;
    float attenuationCentibels = 0;
    float pan = 0;  // added to the zone's, in the generator's units (-500..500)
    float reverbScale = 1;
    float chorusScale = 1;
};

struct ChannelState {
    ControllerValues cc{};
    std::array<std::uint8_t, 128> keyPressure{};
    std::uint8_t channelPressure = 0;
    std::uint16_t pitchWheel = 8192;
    float bendRangeSemitones = 2.0f;
    float fineTuningCents = 0.0f;
    float coarseTuningSemitones = 0.0f;
    float masterTuningCents = 0.0f;  // the synthesizer's, kept here for the voices
    float modulationDepthCents = 50.0f;
    std::array<float, 12> scaleTuningCents{};  // by pitch class, C first
    int program = 0;
    bool rhythmPart = false;  // channel 10, or a GS part switched to rhythm
    bool drum = false;        // the preset in use is a rhythm kit
    const sf2::SoundFont* font = nullptr;
    const sf2::Preset* preset = nullptr;
    // The preset's keys for the file's, where the kit the file asks for is laid out otherwise.
    const KeyMap* presetKeys = nullptr;

    // Generator offsets from the sound controllers (71-75) and non-registered parameters,
    // summed; and the values some parameters set outright (NaN: none).
    std::array<float, sf2::kGenCount> genOffset{};
    std::array<float, sf2::kGenCount> nrpnOffset{};
    std::array<float, sf2::kGenCount> genOverride{};
    std::array<DrumKeyTone, 128> drumKeys{};

    // Portamento: the key of the last note-on, and a source key given by controller 84 for
    // the next one.
    int lastKey = -1;
    int portamentoSourceKey = -1;

    // Data entry goes to the parameter selected last; the SoundFont NRPN selection counts
    // its generator number in steps of 100, 1000 and 10000 before the final LSB.
    bool rpnSelected = false;
    bool nrpnSelected = false;
    int soundFontNrpnBase = 0;
    // A data entry MSB came since the parameter was selected: without one, the sound-card
    // filter parameters take a data LSB alone as their value.
    bool dataMsbEntered = false;
    // A file may repeat the steps without end: the count stops where it names no generator
    // anyway, far below where an int would wrap round to a negative number.
    static constexpr int kSoundFontNrpnCeiling = 1 << 20;
    void countSoundFontNrpn(int step) noexcept {
        soundFontNrpnBase = std::min(soundFontNrpnBase, kSoundFontNrpnCeiling - step) + step;
    }

    void reset(bool drumChannel, int bankMsb) noexcept {
        cc.fill(0);
        program = 0;
        rhythmPart = drumChannel;
        bendRangeSemitones = 2.0f;
        fineTuningCents = 0.0f;
        coarseTuningSemitones = 0.0f;
        modulationDepthCents = 50.0f;
        scaleTuningCents.fill(0.0f);
        nrpnOffset.fill(0.0f);
        genOverride.fill(std::numeric_limits<float>::quiet_NaN());
        drumKeys.fill(DrumKeyTone{});
        lastKey = -1;
        portamentoSourceKey = -1;
        cc[Controller::BankSelect] = static_cast<std::uint8_t>(bankMsb);
        cc[Controller::Volume] = 100;
        cc[Controller::Pan] = 64;
        cc[Controller::ReverbSend] = 40;  // the usual GS default reverb level
        for (auto c = static_cast<std::size_t>(Controller::Resonance);
             c <= static_cast<std::size_t>(Controller::LastSoundController); ++c) {
            cc[c] = 64;  // sound controllers: centre, no change
        }
        resetControllers();
        updateOffsets();
    }

    // General MIDI "reset all controllers" (RP-015): leaves volume, pan, bank, program, the
    // sound controllers and the parameters set through data entry.
    void resetControllers() noexcept {
        for (Controller c :
             {Controller::Modulation, Controller::Breath, Controller::Foot,
              Controller::PortamentoTime, Controller::Sustain, Controller::Portamento,
              Controller::Sostenuto, Controller::Soft, Controller::Legato, Controller::Hold2,
              Controller::PortamentoControl}) {
            cc[c] = 0;
        }
        cc[Controller::Expression] = 127;
        cc[Controller::RpnMsb] = 127;
        cc[Controller::RpnLsb] = 127;
        cc[Controller::NrpnMsb] = 127;
        cc[Controller::NrpnLsb] = 127;
        keyPressure.fill(0);
        channelPressure = 0;
        pitchWheel = 8192;
        rpnSelected = false;
        nrpnSelected = false;
        dataMsbEntered = false;
        portamentoSourceKey = -1;
    }

    // Recomputes genOffset after a sound controller or an NRPN changed.
    void updateOffsets() noexcept;
    // Applies data entry (controllers 6 and 38) to the non-registered parameter selected:
    // GS and XG tone and rhythm-key parameters, the SoundFont generator parameters (MSB 120)
    // and the sound-card filter parameters (MSB 127). False when it names none of them.
    bool applyNrpn() noexcept;

    bool sustain() const noexcept { return cc[Controller::Sustain] >= 64; }
    bool sostenuto() const noexcept { return cc[Controller::Sostenuto] >= 64; }
    bool soft() const noexcept { return cc[Controller::Soft] >= 64; }
    bool portamento() const noexcept { return cc[Controller::Portamento] >= 64; }
    int bankMsb() const noexcept { return cc[Controller::BankSelect]; }
    int bankLsb() const noexcept { return cc[Controller::BankSelectLsb]; }
    float tuningCents() const noexcept {
        return coarseTuningSemitones * 100.0f + fineTuningCents + masterTuningCents;
    }
    // Portamento time from controllers 5 and 37: 20 ms plus 10^(4v - 3) s for v from 0 to
    // just under 1, so about 21 ms at 0, 0.12 s at 64 and 10 s at the top. The floor keeps the
    // quickest glide audible, as on sound modules, instead of a 1 ms click.
    double portamentoSeconds() const noexcept {
        const double value =
            (cc[Controller::PortamentoTime] << 7 | cc[Controller::PortamentoTimeLsb]) / 16384.0;
        return kShortestGlideSeconds + std::pow(10.0, 4.0 * value - 3.0);
    }
    static constexpr double kShortestGlideSeconds = 0.02;
};

}  // namespace engine::synth
