#include "synth/fast_math.h"

#include <algorithm>
#include <numbers>

#include "common/units.h"

namespace engine::synth {

CutoffTable::CutoffTable(double sampleRateHz) : m_rateHz(sampleRateHz) {
    const auto count = static_cast<std::size_t>(kHighestCents - kLowestCents + 1);
    m_cos.resize(count);
    m_sin.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double hz = std::min(
            common::absoluteCentsToHz(static_cast<double>(kLowestCents) + static_cast<double>(i)),
            0.45 * sampleRateHz);
        const double w0 = 2.0 * std::numbers::pi * hz / sampleRateHz;
        m_cos[i] = static_cast<float>(std::cos(w0));
        m_sin[i] = static_cast<float>(std::sin(w0));
    }
}

}  // namespace engine::synth
