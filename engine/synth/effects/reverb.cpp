#include "synth/effects/reverb.h"

#include <algorithm>
#include <bit>

#include "common/vector_clones.h"
#include "synth/cpu_features.h"

namespace engine::synth {

namespace {

// Mutually prime delays (in samples at 44.1 kHz) keep the combs' echoes from lining up.
constexpr int kCombDelays[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassDelays[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
// The comb bank is shared by both sides: it is summed with twice the weight a per-side bank
// would have had.
constexpr float kWetGain = 1.0f;

std::size_t scaled(int samples, double sampleRateHz) {
    return static_cast<std::size_t>(std::max(1.0, samples * sampleRateHz / 44100.0));
}

#if defined(ORVALIN_AVX2_PATHS)
// Turns eight rows of eight into eight columns.
__attribute__((target("avx2"))) inline void transpose8(__m256 (&m)[8]) noexcept {
    const __m256 a0 = _mm256_unpacklo_ps(m[0], m[1]), a1 = _mm256_unpackhi_ps(m[0], m[1]);
    const __m256 a2 = _mm256_unpacklo_ps(m[2], m[3]), a3 = _mm256_unpackhi_ps(m[2], m[3]);
    const __m256 a4 = _mm256_unpacklo_ps(m[4], m[5]), a5 = _mm256_unpackhi_ps(m[4], m[5]);
    const __m256 a6 = _mm256_unpacklo_ps(m[6], m[7]), a7 = _mm256_unpackhi_ps(m[6], m[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b1 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b3 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b5 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b7 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(3, 2, 3, 2));
    m[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    m[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    m[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    m[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    m[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    m[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    m[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    m[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// The eight combs eight samples at a time: each comb's delayed samples are loaded as a row,
// turned so that a vector holds one sample of every comb for the damping recursion, and the
// lines' new samples turned back into rows. Every sample's arithmetic is the scalar loop's, in
// the same order (no fused multiply-add), so the result is the same to the bit. Returns the
// samples done, a multiple of eight.
__attribute__((target("avx2"))) std::size_t combsEightAtATime(
    const float* const (&read)[8], float* const (&write)[8], float (&store)[8], const float* in,
    float* sum, std::size_t frames, float keep, float damp, float feedback) noexcept {
    __m256 state = _mm256_loadu_ps(store);
    const __m256 vkeep = _mm256_set1_ps(keep), vdamp = _mm256_set1_ps(damp);
    const __m256 vfeedback = _mm256_set1_ps(feedback);
    std::size_t n = 0;
    for (; n + 8 <= frames; n += 8) {
        __m256 rows[8];
        __m256 total = _mm256_loadu_ps(sum + n);
        for (int g = 0; g < 8; ++g) {
            rows[g] = _mm256_loadu_ps(read[g] + n);
            total = _mm256_add_ps(total, rows[g]);
        }
        _mm256_storeu_ps(sum + n, total);
        transpose8(rows);
        for (int k = 0; k < 8; ++k) {
            state = _mm256_add_ps(_mm256_mul_ps(rows[k], vkeep), _mm256_mul_ps(state, vdamp));
            rows[k] = _mm256_add_ps(_mm256_set1_ps(in[n + static_cast<std::size_t>(k)]),
                                    _mm256_mul_ps(state, vfeedback));
        }
        transpose8(rows);
        for (int g = 0; g < 8; ++g) {
            _mm256_storeu_ps(write[g] + n, rows[g]);
        }
    }
    _mm256_storeu_ps(store, state);
    return n;
}
#endif

}  // namespace

Reverb::Reverb(double sampleRateHz) : m_feedback(0.84f), m_damp(0.25f) {
    std::size_t longest = 0;
    for (int i = 0; i < kCombs; ++i) {
        m_combDelay[static_cast<std::size_t>(i)] = scaled(kCombDelays[i], sampleRateHz);
        longest = std::max(longest, m_combDelay[static_cast<std::size_t>(i)]);
    }
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kAllpasses; ++i) {
            const std::size_t delay =
                scaled(kAllpassDelays[i] + side * kStereoSpread, sampleRateHz);
            m_allpassDelay[static_cast<std::size_t>(side)][static_cast<std::size_t>(i)] = delay;
            longest = std::max(longest, delay);
        }
    }
    m_size = std::bit_ceil(longest + 1);
    std::size_t shortest = m_combDelay[0];
    for (const std::size_t delay : m_combDelay) {
        shortest = std::min(shortest, delay);
    }
    for (const auto& delays : m_allpassDelay) {
        for (const std::size_t delay : delays) {
            shortest = std::min(shortest, delay);
        }
    }
    m_maxRun = std::min(kMaxRun, shortest);
    m_mask = m_size - 1;
    m_combLines.assign(m_size * kCombs, 0.0f);
    for (auto& lines : m_allpassLines) {
        lines.assign(m_size * kAllpasses, 0.0f);
    }
}

void Reverb::process(const float* input, float* left, float* right, std::size_t frames) noexcept {
    while (frames > 0) {
        // Cut the block where any line's reads or writes would wrap, so that the run can use
        // plain pointers.
        std::size_t run = std::min({frames, m_maxRun, m_size - m_write});
        for (const std::size_t delay : m_combDelay) {
            run = std::min(run, m_size - ((m_write - delay) & m_mask));
        }
        for (const auto& delays : m_allpassDelay) {
            for (const std::size_t delay : delays) {
                run = std::min(run, m_size - ((m_write - delay) & m_mask));
            }
        }
        processRun(input, left, right, run);
        input += run;
        left += run;
        right += run;
        frames -= run;
        m_write = (m_write + run) & m_mask;
    }
}

// Also built for AVX2 (the same samples): the all-pass and gain loops then take eight samples
// at a time.
ORVALIN_SAME_RESULT_CLONES void Reverb::processRun(const float* input, float* left, float* right,
                                                   std::size_t frames) noexcept {
    // A run is shorter than every delay, so no stage reads what it writes within the run: each
    // stage can take the whole run at once. Only the combs' damping is a per-sample recursion;
    // all combs in one loop keep eight independent chains in flight.
    const float keep = 1.0f - m_damp;
    const float damp = m_damp;
    const float feedback = m_feedback;
    const std::size_t w = m_write;
    float in[kMaxRun];
    float sum[kMaxRun];
    for (std::size_t n = 0; n < frames; ++n) {
        in[n] = input[n] * kInputGain;
        sum[n] = 0.0f;
    }
    constexpr std::size_t kGroup = kCombs;
    for (std::size_t first = 0; first < kCombs; first += kGroup) {
        const float* read[kGroup];
        float* write[kGroup];
        float store[kGroup];
        for (std::size_t g = 0; g < kGroup; ++g) {
            float* line = m_combLines.data() + (first + g) * m_size;
            read[g] = line + ((w - m_combDelay[first + g]) & m_mask);
            write[g] = line + w;
            store[g] = m_store[first + g];
        }
        std::size_t n = 0;
#if defined(ORVALIN_AVX2_PATHS)
        if (hasAvx2()) {
            n = combsEightAtATime(read, write, store, in, sum, frames, keep, damp, feedback);
        }
#endif
        for (; n < frames; ++n) {
            float total = sum[n];
            for (std::size_t g = 0; g < kGroup; ++g) {
                const float delayed = read[g][n];
                store[g] = delayed * keep + store[g] * damp;
                write[g][n] = in[n] + store[g] * feedback;
                total += delayed;
            }
            sum[n] = total;
        }
        for (std::size_t g = 0; g < kGroup; ++g) {
            m_store[first + g] = store[g];
        }
    }
    float* outputs[2] = {left, right};
    for (std::size_t side = 0; side < 2; ++side) {
        float value[kMaxRun];
        std::copy_n(sum, frames, value);
        for (std::size_t a = 0; a < kAllpasses; ++a) {
            float* line = m_allpassLines[side].data() + a * m_size;
            const float* __restrict read = line + ((w - m_allpassDelay[side][a]) & m_mask);
            float* __restrict write = line + w;
            for (std::size_t n = 0; n < frames; ++n) {
                const float delayed = read[n];
                write[n] = value[n] + delayed * kAllpassFeedback;
                value[n] = delayed - value[n];
            }
        }
        float* out = outputs[side];
        for (std::size_t n = 0; n < frames; ++n) {
            out[n] += value[n] * kWetGain;
        }
    }
}

}  // namespace engine::synth
