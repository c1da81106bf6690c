// Conversions between SoundFont units and audio units, in one place (SoundFont 2.04,
// section 8.1.1): timecents, absolute cents, centibels of attenuation.
#pragma once

#include <cmath>

namespace engine::common {

// Absolute cents: 0 is 8.176 Hz, the frequency of MIDI key 0.
inline constexpr double kKeyZeroHz = 8.175798915643707;

inline double timecentsToSeconds(double timecents) noexcept {
    return std::exp2(timecents / 1200.0);
}

inline double absoluteCentsToHz(double cents) noexcept {
    return kKeyZeroHz * std::exp2(cents / 1200.0);
}

inline double centsToRatio(double cents) noexcept {
    return std::exp2(cents / 1200.0);
}

// Attenuation in centibels to a linear amplitude factor.
inline double centibelsToGain(double attenuationCentibels) noexcept {
    return std::pow(10.0, -attenuationCentibels / 200.0);
}

}  // namespace engine::common
