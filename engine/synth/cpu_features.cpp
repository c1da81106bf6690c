#include "synth/cpu_features.h"

#include <algorithm>
#include <atomic>

namespace engine::synth {

namespace {

VectorLevel detected() noexcept {
#if defined(ORVALIN_AVX2_PATHS)
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        return VectorLevel::Plain;
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        return VectorLevel::Avx512;
    }
    return VectorLevel::Avx2;
#else
    return VectorLevel::Plain;
#endif
}

std::atomic<VectorLevel> g_limit{VectorLevel::Avx512};

}  // namespace

VectorLevel vectorLevel() noexcept {
    static const VectorLevel processor = detected();
    return std::min(processor, g_limit.load(std::memory_order_relaxed));
}

void limitVectorLevel(VectorLevel level) noexcept {
    g_limit.store(level, std::memory_order_relaxed);
}

}  // namespace engine::synth
