// The MIDI control change numbers the synthesizer acts on, and a channel's controller values
// indexed by them. Every other number is still stored and may feed a SoundFont's modulators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine::synth {

enum class Controller : std::uint8_t {
    BankSelect = 0,
    Modulation = 1,
    Breath = 2,
    Foot = 4,
    PortamentoTime = 5,
    DataEntry = 6,
    Volume = 7,
    Pan = 10,
    Expression = 11,
    BankSelectLsb = 32,
    PortamentoTimeLsb = 37,
    DataEntryLsb = 38,
    Sustain = 64,
    Portamento = 65,
    Sostenuto = 66,
    Soft = 67,
    Legato = 68,
    Hold2 = 69,
    // Sound controllers 1-10 (71-75 move generators); 70 is the variation, left alone.
    Resonance = 71,
    ReleaseTime = 72,
    AttackTime = 73,
    Brightness = 74,
    DecayTime = 75,
    LastSoundController = 79,
    PortamentoControl = 84,
    ReverbSend = 91,
    DataIncrement = 96,
    DataDecrement = 97,
    NrpnLsb = 98,
    NrpnMsb = 99,
    RpnLsb = 100,
    RpnMsb = 101,
    AllSoundOff = 120,
    ResetAllControllers = 121,
    AllNotesOff = 123,
    OmniOff = 124,
    OmniOn = 125,
    MonoOn = 126,
    PolyOn = 127,
};

// A channel's 128 controller values, read by number (as modulators name them) or by name.
struct ControllerValues {
    std::array<std::uint8_t, 128> values{};

    std::uint8_t& operator[](std::size_t number) noexcept { return values[number]; }
    std::uint8_t operator[](std::size_t number) const noexcept { return values[number]; }
    std::uint8_t& operator[](Controller c) noexcept { return values[static_cast<std::size_t>(c)]; }
    std::uint8_t operator[](Controller c) const noexcept {
        return values[static_cast<std::size_t>(c)];
    }
    void fill(std::uint8_t value) noexcept { values.fill(value); }
};

}  // namespace engine::synth
