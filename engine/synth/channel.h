// One MIDI channel's state: controllers, pressure, pitch wheel, registered parameters
// (pitch-bend range, fine and coarse tuning), bank, program, drum mode and the preset they
// resolve to.
#pragma once

#include <array>
#include <cstdint>

#include "sf2/soundfont.h"

namespace engine::synth {

struct ChannelState {
    std::array<std::uint8_t, 128> cc{};
    std::array<std::uint8_t, 128> keyPressure{};
    std::uint8_t channelPressure = 0;
    std::uint16_t pitchWheel = 8192;
    float bendRangeSemitones = 2.0f;
    float fineTuningCents = 0.0f;
    float coarseTuningSemitones = 0.0f;
    int program = 0;
    bool drum = false;
    const sf2::SoundFont* font = nullptr;
    const sf2::Preset* preset = nullptr;

    void reset(bool drumChannel) noexcept {
        cc.fill(0);
        program = 0;
        drum = drumChannel;
        bendRangeSemitones = 2.0f;
        fineTuningCents = 0.0f;
        coarseTuningSemitones = 0.0f;
        cc[7] = 100;
        cc[10] = 64;
        cc[91] = 40;  // the usual GS default reverb level
        resetControllers();
    }

    // General MIDI "reset all controllers" (RP-015): leaves volume, pan, bank and program.
    void resetControllers() noexcept {
        for (int c : {1, 2, 4, 5, 64, 65, 66, 67, 68, 69}) {
            cc[static_cast<std::size_t>(c)] = 0;
        }
        cc[11] = 127;
        cc[101] = 127;
        cc[100] = 127;
        cc[99] = 127;
        cc[98] = 127;
        keyPressure.fill(0);
        channelPressure = 0;
        pitchWheel = 8192;
        rpnSelected = false;
    }

    bool sustain() const noexcept { return cc[64] >= 64; }
    bool sostenuto() const noexcept { return cc[66] >= 64; }
    bool soft() const noexcept { return cc[67] >= 64; }
    int bankMsb() const noexcept { return cc[0]; }
    int bankLsb() const noexcept { return cc[32]; }
    float tuningCents() const noexcept { return coarseTuningSemitones * 100.0f + fineTuningCents; }

    // Data entry goes to the registered parameter last selected; an NRPN selection parks it.
    bool rpnSelected = false;
};

}  // namespace engine::synth
