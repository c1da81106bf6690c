// SoundFont 2.04 generators: numbering, defaults and valid ranges, and which of them a preset
// zone may add to. Zones are clamped with this table when they are built, so the synthesizer
// never sees a value outside its range.
#pragma once

#include <array>
#include <cstdint>

namespace engine::sf2 {

// SoundFont 2.04, section 8.1.2.
enum class Gen : std::uint8_t {
    StartAddrsOffset = 0,
    EndAddrsOffset = 1,
    StartloopAddrsOffset = 2,
    EndloopAddrsOffset = 3,
    StartAddrsCoarseOffset = 4,
    ModLfoToPitch = 5,
    VibLfoToPitch = 6,
    ModEnvToPitch = 7,
    InitialFilterFc = 8,
    InitialFilterQ = 9,
    ModLfoToFilterFc = 10,
    ModEnvToFilterFc = 11,
    EndAddrsCoarseOffset = 12,
    ModLfoToVolume = 13,
    ChorusEffectsSend = 15,
    ReverbEffectsSend = 16,
    Pan = 17,
    DelayModLfo = 21,
    FreqModLfo = 22,
    DelayVibLfo = 23,
    FreqVibLfo = 24,
    DelayModEnv = 25,
    AttackModEnv = 26,
    HoldModEnv = 27,
    DecayModEnv = 28,
    SustainModEnv = 29,
    ReleaseModEnv = 30,
    KeynumToModEnvHold = 31,
    KeynumToModEnvDecay = 32,
    DelayVolEnv = 33,
    AttackVolEnv = 34,
    HoldVolEnv = 35,
    DecayVolEnv = 36,
    SustainVolEnv = 37,
    ReleaseVolEnv = 38,
    KeynumToVolEnvHold = 39,
    KeynumToVolEnvDecay = 40,
    Instrument = 41,
    KeyRange = 43,
    VelRange = 44,
    StartloopAddrsCoarseOffset = 45,
    Keynum = 46,
    Velocity = 47,
    InitialAttenuation = 48,
    EndloopAddrsCoarseOffset = 50,
    CoarseTune = 51,
    FineTune = 52,
    SampleId = 53,
    SampleModes = 54,
    ScaleTuning = 56,
    ExclusiveClass = 57,
    OverridingRootKey = 58,
};

inline constexpr int kGenCount = 61;

constexpr int index(Gen gen) noexcept {
    return static_cast<int>(gen);
}

struct GenInfo {
    std::int32_t defaultValue;
    std::int32_t min;
    std::int32_t max;
    bool used;        // a real generator (not unused/reserved/terminal)
    bool presetAdds;  // a preset zone's value is added to the instrument's
};

// Indexed by generator number; 0..60.
const std::array<GenInfo, kGenCount>& genTable() noexcept;

std::int32_t clampGen(int gen, std::int64_t value) noexcept;

// A zone's full set of generator values, starting at the defaults.
using GenValues = std::array<std::int32_t, kGenCount>;
GenValues defaultGenValues() noexcept;

}  // namespace engine::sf2
