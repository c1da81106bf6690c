// Rounding without a library call, for loops that round every sample.
#pragma once

namespace engine::common {

// x rounded to an integer, halves to even, as nearbyint() rounds in the default rounding
// mode but without a library call: adding and taking away 1.5 x 2^52 leaves no fraction
// bits. For |x| < 2^51.
inline double roundToInteger(double x) noexcept {
    constexpr double kShift = 0x1.8p52;
    return (x + kShift) - kShift;
}

}  // namespace engine::common
