// Our chorus: the mono send read back from a delay line at two slowly swept taps, a quarter
// cycle apart, one per side. The sweep is a function of the sample's index alone, so neither
// the block size nor a skipped silent stretch changes a sample.
#pragma once

#include <array>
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
    // The line read `delaySamples` behind `write`, the position of the sample being made.
    float tap(double delaySamples, std::size_t write) const noexcept;
    // Sets the sweep for the stretch from the anchor at or before m_index to the next.
    void placeSweep() noexcept;
    // The stretch up to the next anchor at once, where the processor allows.
    bool sweepRun(const float* input, float* left, float* right, std::size_t run, double k,
                  const std::array<double, 2>& base, const std::array<double, 2>& slope) noexcept;

    std::vector<float> m_line;
    std::size_t m_mask;
    std::size_t m_write = 0;
    std::size_t m_silentRun = 0;
    bool m_runsAtOnce = false;
    std::uint64_t m_index = 0;  // samples processed so far
    double m_baseDelay;
    double m_depth;
    double m_radiansPerSample;
    // The sweep's sine and cosine at the current anchor and the next; in between they are
    // interpolated (far below a thousandth of a sample's delay off), so no trigonometry per
    // sample and no drift.
    std::uint64_t m_anchor = ~std::uint64_t{0};
    double m_sin0 = 0, m_cos0 = 1, m_sin1 = 0, m_cos1 = 1;
};

}  // namespace engine::synth
