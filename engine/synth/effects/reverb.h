// Our reverb: a Schroeder network of eight damped feedback combs in parallel, shared by both
// sides, followed by four allpass filters in series per side, the right side's slightly
// longer for stereo width. Every sample's arithmetic is the same however the input is split
// into blocks, so its output never depends on the block size.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace engine::synth {

class Reverb {
  public:
    explicit Reverb(double sampleRateHz);

    // Adds the reverberated `input` (a mono send) to `left` and `right`.
    void process(const float* input, float* left, float* right, std::size_t frames) noexcept;

  private:
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;
    // Longest run processed stage by stage; runs are also kept shorter than every delay.
    static constexpr std::size_t kMaxRun = 64;

    // A run in which no delay line's reads or writes wrap around.
    void processRun(const float* input, float* left, float* right, std::size_t frames) noexcept;

    // All delay lines share one write position and power-of-two sizes, so reads and writes
    // wrap with a mask instead of a branch.
    std::vector<float> m_combLines;                    // kCombs lines of m_size floats
    std::array<std::vector<float>, 2> m_allpassLines;  // per side, kAllpasses lines
    std::array<std::size_t, kCombs> m_combDelay{};
    std::array<std::array<std::size_t, kAllpasses>, 2> m_allpassDelay{};
    std::array<float, kCombs> m_store{};
    std::size_t m_size = 0;
    std::size_t m_mask = 0;
    std::size_t m_write = 0;
    std::size_t m_maxRun = 1;
    float m_feedback;
    float m_damp;
};

}  // namespace engine::synth
