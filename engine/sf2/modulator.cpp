#include "sf2/modulator.h"

#include <algorithm>
#include <cmath>

#include "sf2/generators.h"

namespace engine::sf2 {

namespace {

bool supportedSource(std::uint16_t src, bool allowNone) {
    if (source::curve(src) > 3) {
        return false;
    }
    const std::uint16_t idx = source::index(src);
    if (source::isCc(src)) {
        // Bank select, data entry, the LSB range, RPN/NRPN and mode messages are reserved.
        return !(idx == 0 || idx == 6 || (idx >= 32 && idx <= 63) || (idx >= 98 && idx <= 101) ||
                 idx >= 120);
    }
    switch (idx) {
        case source::kNone:
            return allowNone;
        case source::kVelocity:
        case source::kKey:
        case source::kPolyPressure:
        case source::kChannelPressure:
        case source::kPitchWheel:
        case source::kPitchWheelSensitivity:
            return true;
        default:
            return false;
    }
}

// The concave curve of SoundFont 2.04, section 8.2.3: an amplitude that follows a dB-linear
// law over 96 dB, so 960 cB of attenuation times this curve gives 40 log10(1/x) dB.
double concave(double x) {
    if (x >= 1.0) {
        return 1.0;
    }
    const double value = -(20.0 / 96.0) * std::log10((1.0 - x) * (1.0 - x));
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

bool isSupported(const Modulator& mod) noexcept {
    if (mod.destination >= kGenCount || !genTable()[mod.destination].used) {
        return false;
    }
    if (mod.transform != kTransformLinear && mod.transform != kTransformAbsolute) {
        return false;
    }
    // A modulator with no primary source contributes nothing (SoundFont 2.04, section 8.2.1).
    if (source::index(mod.source) == source::kNone && !source::isCc(mod.source)) {
        return false;
    }
    return supportedSource(mod.source, false) && supportedSource(mod.amountSource, true);
}

double mapSource(std::uint16_t src, double normalized) noexcept {
    double x = std::clamp(normalized, 0.0, 1.0);
    if ((src & source::kNegative) != 0) {
        x = 1.0 - x;
    }
    const bool bipolar = (src & source::kBipolar) != 0;
    switch (source::curve(src)) {
        case 1:
            if (bipolar) {
                return x >= 0.5 ? concave(2.0 * x - 1.0) : -concave(1.0 - 2.0 * x);
            }
            return concave(x);
        case 2:
            if (bipolar) {
                return x >= 0.5 ? 1.0 - concave(2.0 - 2.0 * x) : concave(2.0 * x) - 1.0;
            }
            return 1.0 - concave(1.0 - x);
        case 3:
            if (bipolar) {
                return x >= 0.5 ? 1.0 : -1.0;
            }
            return x >= 0.5 ? 1.0 : 0.0;
        default:
            return bipolar ? 2.0 * x - 1.0 : x;
    }
}

const std::array<Modulator, 10>& defaultModulators() noexcept {
    using namespace source;
    auto gen = [](Gen g) { return static_cast<std::uint16_t>(index(g)); };
    static const std::array<Modulator, 10> mods = {{
        // 8.4.1 note-on velocity to initial attenuation
        {kVelocity | kNegative | kConcave, gen(Gen::InitialAttenuation), 960, kNone, 0},
        // 8.4.2 note-on velocity to filter cutoff
        {kVelocity | kNegative | kLinear, gen(Gen::InitialFilterFc), -2400, kNone, 0},
        // 8.4.3 channel pressure to vibrato LFO pitch depth
        {kChannelPressure, gen(Gen::VibLfoToPitch), 50, kNone, 0},
        // 8.4.4 CC1 (modulation) to vibrato LFO pitch depth
        {kCc | 1, gen(Gen::VibLfoToPitch), 50, kNone, 0},
        // 8.4.5 CC7 (volume) to initial attenuation
        {kCc | 7 | kNegative | kConcave, gen(Gen::InitialAttenuation), 960, kNone, 0},
        // 8.4.6 CC10 (pan) to pan. The format lists 1000, which would reach the sides at
        // CC10 = 32 and 96; 500 spans 0..127 over the whole field, as General MIDI expects.
        {kCc | 10 | kBipolar, gen(Gen::Pan), 500, kNone, 0},
        // 8.4.7 CC11 (expression) to initial attenuation
        {kCc | 11 | kNegative | kConcave, gen(Gen::InitialAttenuation), 960, kNone, 0},
        // 8.4.8 CC91 to reverb send
        {kCc | 91, gen(Gen::ReverbEffectsSend), 200, kNone, 0},
        // 8.4.9 CC93 to chorus send
        {kCc | 93, gen(Gen::ChorusEffectsSend), 200, kNone, 0},
        // 8.4.10 pitch wheel, scaled by its sensitivity, to pitch
        {kPitchWheel | kBipolar, gen(Gen::FineTune), 12700, kPitchWheelSensitivity, 0},
    }};
    return mods;
}

}  // namespace engine::sf2
