// Runs the parts of one job on several threads at once and waits for all of them. Parts are
// claimed one at a time by whichever thread is free, the caller's included, so a helper that
// the system has not scheduled yet never holds the caller up: the caller then does the parts
// itself. Made for jobs of a few microseconds repeated many thousand times a second: helpers
// spin briefly before they sleep, and a run allocates and locks nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace engine::synth {

class WorkerPool {
  public:
    using Job = void (*)(void* context, int part);

    // `threads` in all, the caller's included; 1 or less starts no helper.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const noexcept { return static_cast<int>(m_helpers.size()) + 1; }
    // Calls job(context, part) once for every part from 0 to parts - 1 (fewer than 2^16) and
    // returns when all have returned; with `alone`, on the caller's thread only (work too small to
    // share).
    void run(Job job, void* context, int parts, bool alone = false) noexcept;

  private:
    void helperLoop() noexcept;
    // Claims and runs parts of run `generation` until none is left.
    void work(std::uint32_t generation) noexcept;

    std::vector<std::thread> m_helpers;
    Job m_job = nullptr;
    void* m_context = nullptr;
    // The run's generation in the high half, its number of parts and the next part to claim
    // in the low half (16 bits each).
    std::atomic<std::uint64_t> m_claim{0};
    std::atomic<int> m_done{0};
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
};

}  // namespace engine::synth
