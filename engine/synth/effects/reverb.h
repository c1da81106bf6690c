// Our reverb: a Schroeder network of eight damped feedback combs in parallel and four allpass
// filters in series per side, the right side's delays slightly longer for stereo width.
// Processes sample by sample, so its output never depends on the block size.
#pragma once

#include <cstddef>
#include <vector>

namespace engine::synth {

class Reverb {
  public:
    explicit Reverb(double sampleRateHz);

    // Adds the reverberated `input` (a mono send) to `left` and `right`.
    void process(const float* input, float* left, float* right, std::size_t frames) noexcept;

  private:
    struct Comb {
        std::vector<float> buffer;
        std::size_t index = 0;
        float store = 0;
    };
    struct Allpass {
        std::vector<float> buffer;
        std::size_t index = 0;
    };

    Comb m_combs[2][8];
    Allpass m_allpasses[2][4];
    float m_feedback;
    float m_damp;
};

}  // namespace engine::synth
