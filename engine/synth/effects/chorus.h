// Our chorus: the mono send read back from a delay line at two slowly swept taps, a quarter
// cycle apart, one per side. The sweep advances per sample, independent of the block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::synth {

class Chorus {
  public:
    explicit Chorus(double sampleRateHz);

    // Adds the chorused `input` (a mono send) to `left` and `right`.
    void process(const float* input, float* left, float* right, std::size_t frames) noexcept;

  private:
    float tap(double delaySamples) const noexcept;

    std::vector<float> m_line;
    std::size_t m_mask;
    std::size_t m_write = 0;
    std::size_t m_silentRun = 0;
    double m_baseDelay;
    double m_depth;
    // The sweep: a unit phasor turned by a fixed rotation each sample (no trig per sample).
    double m_cos = 1;
    double m_sin = 0;
    double m_rotCos;
    double m_rotSin;
};

}  // namespace engine::synth
