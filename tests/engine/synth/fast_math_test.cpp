// The voices' cheap functions against the exact ones over the whole range they are used on.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/fast_math.h"
#include "synth/lowpass.h"

namespace {

using engine::synth::CutoffTable;
using engine::synth::fastExp2;

// Pitch ratios (cents over 1200 within +-100000 cents) and gains (down to -1440 cB and up by
// 960 cB): relative error under 2e-9 everywhere, far below a hundredth of a cent.
TEST(FastMath, Exp2OverItsRange) {
    double worst = 0;
    for (double x = -90.0; x <= 90.0; x += 0.000731) {
        worst = std::max(worst, std::abs(fastExp2(x) / std::exp2(x) - 1.0));
    }
    EXPECT_LT(worst, 2e-9);
    EXPECT_EQ(fastExp2(0.0), 1.0);
    EXPECT_EQ(fastExp2(10.0), 1024.0);
}

// The table's coefficients equal the exact filter's at every whole cent, at the rates the
// engine renders at, for no resonance and for a strong one.
TEST(FastMath, CutoffTableGivesTheExactFilter) {
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const CutoffTable table(rate);
        float worst = 0;
        for (int cents = CutoffTable::kLowestCents; cents <= CutoffTable::kHighestCents; ++cents) {
            for (const double q : {0.7071, 20.0}) {
                float cosW = 0, sinW = 0;
                table.lookup(static_cast<float>(cents), cosW, sinW);
                const auto fast = engine::synth::lowpassFrom(cosW, sinW, q, 0.5);
                const double hz = std::min(engine::common::absoluteCentsToHz(cents), 0.45 * rate);
                const auto exact = engine::synth::lowpass(hz, q, rate, 0.5);
                for (const auto& [a, b] : {std::pair{fast.b0, exact.b0},
                                           {fast.b1, exact.b1},
                                           {fast.a1, exact.a1},
                                           {fast.a2, exact.a2}}) {
                    worst = std::max(worst, std::abs(a - b));
                }
            }
        }
        EXPECT_LT(worst, 1e-6f);
    }
}

}  // namespace
