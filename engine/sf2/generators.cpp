#include "sf2/generators.h"

#include <algorithm>
#include <limits>

namespace engine::sf2 {

namespace {

constexpr std::int32_t kBig = std::numeric_limits<std::int32_t>::max() / 4;

constexpr GenInfo unused() {
    return {0, 0, 0, false, false};
}
// Sample offsets are only bounded by the sample; the voice clamps them to it.
constexpr GenInfo offset() {
    return {0, -kBig, kBig, true, false};
}
constexpr GenInfo additive(std::int32_t def, std::int32_t lo, std::int32_t hi) {
    return {def, lo, hi, true, true};
}
constexpr GenInfo instrumentOnly(std::int32_t def, std::int32_t lo, std::int32_t hi) {
    return {def, lo, hi, true, false};
}

// SoundFont 2.04, section 8.1.3 (generator summary).
constexpr std::array<GenInfo, kGenCount> kTable = {{
    offset(),                        // 0 startAddrsOffset
    offset(),                        // 1 endAddrsOffset
    offset(),                        // 2 startloopAddrsOffset
    offset(),                        // 3 endloopAddrsOffset
    offset(),                        // 4 startAddrsCoarseOffset
    additive(0, -12000, 12000),      // 5 modLfoToPitch
    additive(0, -12000, 12000),      // 6 vibLfoToPitch
    additive(0, -12000, 12000),      // 7 modEnvToPitch
    additive(13500, 1500, 13500),    // 8 initialFilterFc
    additive(0, 0, 960),             // 9 initialFilterQ
    additive(0, -12000, 12000),      // 10 modLfoToFilterFc
    additive(0, -12000, 12000),      // 11 modEnvToFilterFc
    offset(),                        // 12 endAddrsCoarseOffset
    additive(0, -960, 960),          // 13 modLfoToVolume
    unused(),                        // 14
    additive(0, 0, 1000),            // 15 chorusEffectsSend
    additive(0, 0, 1000),            // 16 reverbEffectsSend
    additive(0, -500, 500),          // 17 pan
    unused(),                        // 18
    unused(),                        // 19
    unused(),                        // 20
    additive(-12000, -12000, 5000),  // 21 delayModLFO
    additive(0, -16000, 4500),       // 22 freqModLFO
    additive(-12000, -12000, 5000),  // 23 delayVibLFO
    additive(0, -16000, 4500),       // 24 freqVibLFO
    additive(-12000, -12000, 5000),  // 25 delayModEnv
    additive(-12000, -12000, 8000),  // 26 attackModEnv
    additive(-12000, -12000, 5000),  // 27 holdModEnv
    additive(-12000, -12000, 8000),  // 28 decayModEnv
    additive(0, 0, 1000),            // 29 sustainModEnv
    additive(-12000, -12000, 8000),  // 30 releaseModEnv
    additive(0, -1200, 1200),        // 31 keynumToModEnvHold
    additive(0, -1200, 1200),        // 32 keynumToModEnvDecay
    additive(-12000, -12000, 5000),  // 33 delayVolEnv
    additive(-12000, -12000, 8000),  // 34 attackVolEnv
    additive(-12000, -12000, 5000),  // 35 holdVolEnv
    additive(-12000, -12000, 8000),  // 36 decayVolEnv
    additive(0, 0, 1440),            // 37 sustainVolEnv
    additive(-12000, -12000, 8000),  // 38 releaseVolEnv
    additive(0, -1200, 1200),        // 39 keynumToVolEnvHold
    additive(0, -1200, 1200),        // 40 keynumToVolEnvDecay
    unused(),                        // 41 instrument (a link, not a value)
    unused(),                        // 42
    unused(),                        // 43 keyRange (kept apart)
    unused(),                        // 44 velRange (kept apart)
    offset(),                        // 45 startloopAddrsCoarseOffset
    instrumentOnly(-1, -1, 127),     // 46 keynum
    instrumentOnly(-1, -1, 127),     // 47 velocity
    additive(0, 0, 1440),            // 48 initialAttenuation
    unused(),                        // 49
    offset(),                        // 50 endloopAddrsCoarseOffset
    additive(0, -120, 120),          // 51 coarseTune
    additive(0, -99, 99),            // 52 fineTune
    unused(),                        // 53 sampleID (a link, not a value)
    instrumentOnly(0, 0, 3),         // 54 sampleModes
    unused(),                        // 55
    additive(100, 0, 1200),          // 56 scaleTuning
    instrumentOnly(0, 0, 127),       // 57 exclusiveClass
    instrumentOnly(-1, -1, 127),     // 58 overridingRootKey
    unused(),                        // 59
    unused(),                        // 60 endOper
}};

}  // namespace

const std::array<GenInfo, kGenCount>& genTable() noexcept {
    return kTable;
}

std::int32_t clampGen(int gen, std::int64_t value) noexcept {
    const GenInfo& info = kTable[static_cast<std::size_t>(gen)];
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, info.min, info.max));
}

GenValues defaultGenValues() noexcept {
    GenValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = kTable[i].defaultValue;
    }
    return values;
}

}  // namespace engine::sf2
