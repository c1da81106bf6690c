// The pool that shares a render's voices between threads: every part of every run is done
// exactly once, and the run has finished them all when it returns.
#include <gtest/gtest.h>

#include <array>

#include "synth/worker_pool.h"

namespace {

TEST(WorkerPool, EveryPartOfEveryRunExactlyOnce) {
    for (const int threads : {1, 2, 3, 4}) {
        SCOPED_TRACE(threads);
        engine::synth::WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        struct Counts {
            std::array<int, 6> perPart{};
        } counts;
        int expectedTotal = 0;
        for (int run = 0; run < 20000; ++run) {
            const int parts = 1 + run % 6;
            expectedTotal += parts;
            pool.run(
                [](void* context, int part) {
                    ++static_cast<Counts*>(context)->perPart[static_cast<std::size_t>(part)];
                },
                &counts, parts, run % 7 == 0);
            // Every part done by the time run() returns.
            int total = 0;
            for (const int c : counts.perPart) {
                total += c;
            }
            ASSERT_EQ(total, expectedTotal);
        }
        // Part p runs in every run with more than p parts.
        for (int part = 0; part < 6; ++part) {
            int expected = 0;
            for (int run = 0; run < 20000; ++run) {
                expected += 1 + run % 6 > part ? 1 : 0;
            }
            EXPECT_EQ(counts.perPart[static_cast<std::size_t>(part)], expected);
        }
    }
}

}  // namespace

namespace {

// A posted job runs exactly once whoever takes it, has finished when waitPosted() returns,
// and runs beside runs of parts without disturbing them.
TEST(WorkerPool, PostedJobRunsOnceBesideRuns) {
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        engine::synth::WorkerPool pool(threads);
        struct State {
            int posted = 0;
            std::array<int, 4> parts{};
        } state;
        for (int round = 0; round < 20000; ++round) {
            pool.post([](void* context) { ++static_cast<State*>(context)->posted; }, &state);
            if (round % 3 != 0) {
                pool.run(
                    [](void* context, int part) {
                        ++static_cast<State*>(context)->parts[static_cast<std::size_t>(part)];
                    },
                    &state, 4);
            }
            pool.waitPosted();
            ASSERT_EQ(state.posted, round + 1);
        }
        for (const int count : state.parts) {
            EXPECT_EQ(count, 20000 - (20000 + 2) / 3);
        }
        pool.waitPosted();  // nothing posted: returns at once
        EXPECT_EQ(state.posted, 20000);
    }
}

}  // namespace
