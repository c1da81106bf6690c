// The effects on their own: what skipping silence must not change.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/effects/chorus.h"

namespace {

// A chorus skips a silent input: a burst after a long gap must come out exactly as from a
// chorus that never saw silence (its gap held a signal far below any output's resolution).
TEST(Chorus, SkippingSilenceKeepsTheSweep) {
    constexpr double kRate = 44100.0;
    constexpr std::size_t kTotal = 60000;
    std::vector<float> silent(kTotal, 0.0f);
    for (std::size_t n = 0; n < kTotal; ++n) {
        const bool burst = n < 3000 || (n >= 40033 && n < 50000);  // resumes mid-anchor
        if (burst) {
            silent[n] = static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
        }
    }
    std::vector<float> faint = silent;
    for (float& x : faint) {
        x = x == 0.0f ? 1e-30f : x;
    }
    engine::synth::Chorus skipping(kRate), unbroken(kRate);
    std::vector<float> left(kTotal), right(kTotal), refLeft(kTotal), refRight(kTotal);
    // Uneven blocks, so that skips begin and end anywhere.
    for (std::size_t done = 0, k = 0; done < kTotal; ++k) {
        const std::size_t frames = std::min<std::size_t>(kTotal - done, 1 + (k * 37) % 500);
        skipping.process(silent.data() + done, left.data() + done, right.data() + done, frames);
        done += frames;
    }
    unbroken.process(faint.data(), refLeft.data(), refRight.data(), kTotal);
    double energy = 0.0;
    for (std::size_t n = 40033; n < 50000; ++n) {
        ASSERT_NEAR(left[n], refLeft[n], 1e-6f) << n;
        ASSERT_NEAR(right[n], refRight[n], 1e-6f) << n;
        energy += static_cast<double>(left[n]) * left[n];
    }
    EXPECT_GT(energy, 100.0);  // the chorus did sound in the second burst
}

}  // namespace
