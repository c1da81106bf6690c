// The resonant two-pole low-pass filter of SoundFont 2.04 (generators 8 and 9): cutoff in
// absolute cents, resonance in centibels of peak above the DC gain.
#pragma once

#include <cmath>
#include <numbers>

#include "common/units.h"

namespace engine::synth {

struct LowpassCoefficients {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The filter's Q for a resonance peak in centibels: zero gives the flat Butterworth response
// (Q = 1/sqrt 2, no peak).
inline double resonanceQ(double resonanceCentibels) noexcept {
    return std::pow(10.0, (resonanceCentibels / 10.0 - 3.0103) / 20.0);
}

// The pass band's gain for a resonance in centibels: SoundFont 2.04 (generator 9) lowers the
// DC gain by half the resonance, so the peak rises only the other half above unity.
inline double resonanceDcGain(double resonanceCentibels) noexcept {
    return std::pow(10.0, -resonanceCentibels / 400.0);
}

// The coefficients from the cutoff's cos and sin (of 2 pi f / rate): the voices take those
// from a table.
inline LowpassCoefficients lowpassFrom(double cosW, double sinW, double q,
                                       double passBandGain) noexcept {
    const double alpha = sinW / (2.0 * q);
    const double inverse = 1.0 / (1.0 + alpha);
    const double b1 = (1.0 - cosW) * inverse * passBandGain;
    LowpassCoefficients c;
    c.b0 = static_cast<float>(b1 * 0.5);
    c.b1 = static_cast<float>(b1);
    c.b2 = c.b0;
    c.a1 = static_cast<float>(-2.0 * cosW * inverse);
    c.a2 = static_cast<float>((1.0 - alpha) * inverse);
    return c;
}

inline LowpassCoefficients lowpass(double cutoffHz, double q, double sampleRateHz,
                                   double passBandGain = 1.0) noexcept {
    const double w0 = 2.0 * std::numbers::pi * cutoffHz / sampleRateHz;
    return lowpassFrom(std::cos(w0), std::sin(w0), q, passBandGain);
}

}  // namespace engine::synth
