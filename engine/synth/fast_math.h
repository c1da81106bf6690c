// Cheap replacements for the functions the voices evaluate at every control point. Their
// errors are far below audibility and below the 16-bit floor: fastExp2's relative error is
// under 2e-9 (a pitch error under 0.000004 cents, a gain error under -170 dB), and the
// cutoff table gives the exact filter at whole cents, a cent being the step at which the
// voice recomputes its filter anyway.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/rounding.h"

namespace engine::synth {

// 2^x for |x| < 1000: 2^round(x) times a polynomial for 2^f, |f| <= 0.5.
inline double fastExp2(double x) noexcept {
    const double whole = common::roundToInteger(x);
    const double f = (x - whole) * 0.6931471805599453;  // f ln 2, |f| <= 0.347
    // e^f by its Taylor series to the 8th power: the first term left out is under 2e-9.
    // Summed in independent pieces (Estrin's scheme) rather than term after term, so that the
    // chain of dependent steps is less than half as long as nine multiply-adds in a row:
    // the voices call this at every control point, one after another.
    const double f2 = f * f;
    const double f4 = f2 * f2;
    const double low = (1.0 + f) + f2 * (0.5 + f * (1.0 / 6.0));
    const double high = (1.0 / 24.0 + f * (1.0 / 120.0)) +
                        f2 * ((1.0 / 720.0 + f * (1.0 / 5040.0)) + f2 * (1.0 / 40320.0));
    const double p = low + f4 * high;
    const auto exponent = static_cast<std::int64_t>(whole) + 1023;
    const std::uint64_t bits =
        static_cast<std::uint64_t>(exponent < 1 ? 1 : (exponent > 2046 ? 2046 : exponent)) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// cos and sin of the filter's normalised cutoff at each whole cent of its range (1500 to
// 13500 absolute cents), for one output rate; cutoffs above 0.45 of the rate sit there.
class CutoffTable {
  public:
    static constexpr int kLowestCents = 1500;
    static constexpr int kHighestCents = 13500;

    explicit CutoffTable(double sampleRateHz);

    double sampleRateHz() const noexcept { return m_rateHz; }
    // `cents` clamped to the range and rounded to a whole cent.
    void lookup(float cents, float& cosW, float& sinW) const noexcept {
        // Written so that a value that is not a number takes the lowest cutoff.
        const float clamped = cents >= kLowestCents
                                  ? (cents <= kHighestCents ? cents : kHighestCents)
                                  : static_cast<float>(kLowestCents);
        // Positive and at least 1500, where adding a half is exact: rounds halves up, as
        // lround() does.
        const auto i = static_cast<std::size_t>(static_cast<int>(clamped + 0.5f) - kLowestCents);
        cosW = m_cos[i];
        sinW = m_sin[i];
    }

  private:
    double m_rateHz;
    std::vector<float> m_cos;
    std::vector<float> m_sin;
};

}  // namespace engine::synth
