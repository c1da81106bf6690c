// Runs the parts of one job on several threads at once and waits for all of them. Each thread
// first takes its own share of the parts, the same in every run (so the voices and buses of a
// part stay in one core's cache from run to run), then whatever is left: a helper that the system
// has not scheduled yet never holds the caller up, the caller then does the parts itself. Made for
// jobs of a few microseconds repeated many thousand times a second: helpers spin briefly before
// they sleep, and a run allocates and locks nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace engine::synth {

class WorkerPool {
  public:
    using Job = void (*)(void* context, int part);
    static constexpr int kMaxParts = 16;

    // `threads` in all, the caller's included; 1 or less starts no helper.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const noexcept { return static_cast<int>(m_helpers.size()) + 1; }
    // Calls job(context, part) once for every part from 0 to parts - 1 (at most kMaxParts) and
    // returns when all have returned; with `alone`, on the caller's thread only (work too small
    // to share).
    void run(Job job, void* context, int parts, bool alone = false) noexcept;

    // Hands `job(context)` to a helper that has nothing else to do, for work that may run
    // beside the caller's (writing out the previous block while this one renders). One at a
    // time: post again only after waitPosted(), which returns once the job has run, on the
    // caller's thread if no helper took it. Without helpers, post() runs the job at once.
    using PostedJob = void (*)(void* context);
    void post(PostedJob job, void* context) noexcept;
    void waitPosted() noexcept;

  private:
    void helperLoop(int thread) noexcept;
    // Claims and runs parts of the run that `run` describes until none is left, this thread's
    // own share first.
    void work(std::uint64_t run, int thread) noexcept;
    void wakeHelpers() noexcept;
    // Runs the posted job if no thread has taken it yet.
    void takePosted() noexcept;

    // The number of the run that last claimed a part; a part is free for run r while it holds
    // less than r. Each on a cache line of its own, as threads claim them side by side.
    struct alignas(64) Claim {
        std::atomic<std::uint64_t> run{0};
    };

    std::vector<std::thread> m_helpers;
    Job m_job = nullptr;
    void* m_context = nullptr;
    std::array<Claim, kMaxParts> m_claims;
    // The current run's number (counting from 1) shifted up by 16 bits, its parts below.
    std::atomic<std::uint64_t> m_run{0};
    std::atomic<int> m_done{0};
    enum Posted : int { kNone, kWaiting, kRunning, kDone };
    PostedJob m_postedJob = nullptr;
    void* m_postedContext = nullptr;
    std::atomic<int> m_posted{kNone};
    // Counts runs and posts, for helpers to sleep on.
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
};

}  // namespace engine::synth
