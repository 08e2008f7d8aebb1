/*
 * Runs small jobs through the parallel helpers under a pinned worker count and checks what comes
 * back, on which thread, and what a failure stops. Tests that start work hold a ScopedWorkerCount
 * for the scope and pass lambdas that record into captured locals. Recorders touched by the work
 * lambdas are atomics or sit behind a mutex, because several workers may run them at once. Those
 * touched only by the done or tick callback are plain, which relies on these callbacks running on
 * the calling thread. Sleeps shape the timing, so overlap is asserted as a bound, not an exact
 * count.
 */
#include "quelvar/parallel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parallel = quelvar::parallel;
using parallel::detail::ScopedWorkerCount;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The expected outcome of mapping k to k * k: empty for n = 0, and {0, 1, 4, 9, 16} for n = 5,
// which is also the prefix expected when position 5 fails.
std::vector<std::size_t> squares(std::size_t n) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(k * k);
    return out;
}

// Later positions finish first, so the completion order is far from the position order.
void stagger(std::size_t k, std::size_t n) { std::this_thread::sleep_for(std::chrono::microseconds(200 * (n - k))); }

}  // namespace

TEST(Parallel, WorkerCountFollowsTheSeam) {
    EXPECT_GE(parallel::worker_count(), 1u);
    // Read at run time instead of written as a number, so the last check can tell that leaving the
    // scopes restores whatever count applied before.
    const std::size_t cpus = parallel::worker_count();
    {
        const ScopedWorkerCount one(1);
        EXPECT_EQ(parallel::worker_count(), 1u);
        {
            // Overrides nest: the end of this one must bring back 1, not the default, so each has
            // to restore the value it replaced.
            const ScopedWorkerCount four(4);
            EXPECT_EQ(parallel::worker_count(), 4u);
        }
        EXPECT_EQ(parallel::worker_count(), 1u);
    }
    EXPECT_EQ(parallel::worker_count(), cpus);
}

// Results by position, every position done once and reported once, on the calling thread.
TEST(Parallel, ResultsInPositionOrderAndEveryPositionReported) {
    for (const std::size_t workers : {1u, 2u, 4u, 7u}) {
        // With the worker counts above, this covers no work at all, fewer positions than workers
        // (3 against 4 or 7) and many more (40).
        for (const std::size_t n : {0u, 1u, 3u, 40u}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(n) + " positions");
            const ScopedWorkerCount count(workers);
            std::atomic<std::size_t> calls{0};
            // Neither this vector nor the set below is locked; that holds only while the done
            // callback stays on the calling thread, which the thread check further down confirms.
            std::vector<std::size_t> reported;
            std::set<std::thread::id> reporting_threads;
            const auto results = parallel::map(
                n,
                [&](std::size_t k) {
                    ++calls;
                    // For n = 40, position 0 sleeps 8000 microseconds and position 39 only 200, so
                    // results must be placed by position and not by arrival.
                    stagger(k, n);
                    return k * k;
                },
                [&](std::size_t k) {
                    reported.push_back(k);
                    reporting_threads.insert(std::this_thread::get_id());
                });
            EXPECT_THAT(results, ElementsAreArray(squares(n)));
            EXPECT_EQ(calls.load(), n);
            // A multiset sorts the reports but keeps duplicates: 2, 0, 1 matches 0, 1, 2, while a
            // position reported twice still fails. A plain set would hide it.
            std::multiset<std::size_t> once(reported.begin(), reported.end());
            std::vector<std::size_t> all;
            for (std::size_t k = 0; k < n; ++k) all.push_back(k);
            EXPECT_THAT(once, ElementsAreArray(all));
            // With no positions the callback never runs and the set stays empty, so it could not
            // equal the caller's id.
            if (n > 0) {
                EXPECT_EQ(reporting_threads, std::set<std::thread::id>{std::this_thread::get_id()});
            }
            if (workers == 1) {
                EXPECT_EQ(reported, all);
            }
        }
    }
}

TEST(Parallel, WorkRunsOnSeveralThreads) {
    const ScopedWorkerCount count(3);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    parallel::for_each(12, [&](std::size_t) {
        // The incremented value counts this worker too, so 2 or more means that two positions
        // overlapped.
        const int now = ++inside;
        int seen = most_inside.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once the value is stored or another worker has recorded at least as much: with now = 3
        // and seen = 2, a rival storing 3 first makes seen 3 and ends it.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        // Keeps the position occupied long enough for other workers to enter; with no pause one
        // worker could finish all twelve alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --inside;
        // Taken only after the sleep, so that the mutex does not serialise the very overlap being
        // measured.
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_GT(most_inside.load(), 1);
}

// The exception of the lowest failing position reaches the caller, whatever finished first,
// and once a position has failed, positions above it that had not started are not started.
TEST(Parallel, LowestFailingPositionDecides) {
    struct Case {
        std::vector<std::size_t> failing;
        std::size_t expected;
    };
    // `expected` is the lowest failing position, not the first listed: {9, 3} gives 3. {39} fails
    // at the last position, so everything before it must have run.
    const Case cases[] = {{{5}, 5}, {{9, 3}, 3}, {{0, 1, 2}, 0}, {{39}, 39}};
    for (const std::size_t workers : {1u, 2u, 5u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, first failure " + std::to_string(c.expected));
            const ScopedWorkerCount count(workers);
            std::mutex mutex;
            std::set<std::size_t> started;
            std::size_t started_after_failure = 0;  // above the failing position
            // Set by the expected position alone. With {9, 3}, position 9 may fail while 3 is
            // still running, and starts made between the two failures must not be counted.
            bool failed = false;
            std::vector<std::size_t> reported;
            const auto run = [&] {
                parallel::for_each(
                    40,
                    [&](std::size_t k) {
                        {
                            // The inner block releases the lock before the sleep; otherwise the
                            // workers would run one at a time.
                            const std::lock_guard lock(mutex);
                            started.insert(k);
                            if (failed && k > c.expected) ++started_after_failure;
                        }
                        stagger(k, 40);
                        if (std::find(c.failing.begin(), c.failing.end(), k) != c.failing.end()) {
                            const std::lock_guard lock(mutex);
                            if (k == c.expected) failed = true;
                            throw std::runtime_error("failed at " + std::to_string(k));
                        }
                    },
                    [&](std::size_t k) { reported.push_back(k); });
            };
            EXPECT_THAT(run, ThrowsMessage<std::runtime_error>(StrEq("failed at " + std::to_string(c.expected))));
            // Every position below the failure ran and was reported; the failure was not.
            for (std::size_t k = 0; k < c.expected; ++k) {
                EXPECT_EQ(started.count(k), 1u) << k;
                EXPECT_EQ(std::count(reported.begin(), reported.end(), k), 1) << k;
            }
            EXPECT_EQ(std::count(reported.begin(), reported.end(), c.expected), 0);
            // Only a worker that claimed a position in the instant before the failure was
            // recorded can still start one.
            EXPECT_LT(started_after_failure, workers);
            // A single worker goes in order and stops at the failure: for {5} it starts positions
            // 0 to 5, six in all.
            if (workers == 1) {
                EXPECT_EQ(started.size(), c.expected + 1);
            }
        }
    }
}

// The prefix form hands the outcome back: the results before the lowest failing position and
// its error, or every result and no error.
TEST(Parallel, MapPrefixKeepsWhatCameBeforeTheFirstFailure) {
    constexpr std::size_t n = 12;
    for (const std::size_t workers : {1U, 4U}) {
        SCOPED_TRACE(workers);
        const ScopedWorkerCount count(workers);
        const auto whole = parallel::map_prefix(n, [](std::size_t k) {
            stagger(k, n);
            return k * k;
        });
        EXPECT_THAT(whole.results, ElementsAreArray(squares(n)));
        EXPECT_FALSE(whole.error);

        const auto failed = parallel::map_prefix(n, [](std::size_t k) {
            stagger(k, n);
            // Two positions can fail, but the outcome must be that of 5, with results 0 to 4 kept,
            // whether or not 9 ever ran.
            if (k == 5 || k == 9) throw std::runtime_error("position " + std::to_string(k));
            return k * k;
        });
        EXPECT_THAT(failed.results, ElementsAreArray(squares(5)));
        // Has to be fatal: rethrowing a null exception_ptr below would be undefined behaviour.
        ASSERT_TRUE(failed.error);
        EXPECT_THAT([&] { std::rethrow_exception(failed.error); },
                    ThrowsMessage<std::runtime_error>(StrEq("position 5")));
    }
}

// A tick runs on the calling thread while the workers work, even when one worker does it all,
// and an exception from it stops the work and reaches the caller.
TEST(Parallel, TickRunsOnTheCallingThreadWhileTheWorkersWork) {
    const ScopedWorkerCount one(1);
    const auto caller = std::this_thread::get_id();
    // Starts true and can only be cleared, so one position run on the calling thread is enough to
    // fail the check.
    std::atomic<bool> worked_elsewhere = true;
    int ticks = 0;
    bool ticked_elsewhere = false;
    parallel::for_each(2,
                       [&](std::size_t) {
                           if (std::this_thread::get_id() == caller) worked_elsewhere = false;
                           std::this_thread::sleep_for(std::chrono::milliseconds(60));
                       },
                       {}, {.every = std::chrono::milliseconds(10), .call = [&] {
                                ++ticks;
                                ticked_elsewhere = ticked_elsewhere || std::this_thread::get_id() != caller;
                            }});
    EXPECT_TRUE(worked_elsewhere);
    // Two positions of 60 ms on one worker last at least 120 ms, room for about twelve ticks of 10
    // ms; asking for three leaves slack for a busy machine.
    EXPECT_GE(ticks, 3);
    EXPECT_FALSE(ticked_elsewhere);

    std::atomic<int> started = 0;
    EXPECT_THAT(
        [&] {
            // Unstopped, 50 positions of 20 ms on one worker would take a second, while the first
            // tick, due after 5 ms, already throws.
            parallel::for_each(
                50,
                [&](std::size_t) {
                    ++started;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                },
                {}, {.every = std::chrono::milliseconds(5), .call = [] { throw std::runtime_error("tick failed"); }});
        },
        ThrowsMessage<std::runtime_error>(StrEq("tick failed")));
    EXPECT_LT(started.load(), 50);
}

TEST(Parallel, ExceptionFromTheDoneCallbackStopsTheWork) {
    for (const std::size_t workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        const ScopedWorkerCount count(workers);
        std::atomic<std::size_t> calls{0};
        std::size_t reports = 0;
        EXPECT_THAT(
            [&] {
                parallel::for_each(
                    200,
                    [&](std::size_t) {
                        ++calls;
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                    },
                    [&](std::size_t) {
                        if (++reports == 2) throw std::logic_error("display failed");
                    });
            },
            ThrowsMessage<std::logic_error>(StrEq("display failed")));
        // Exactly two: once the callback has thrown it must not be called again, even for
        // positions that finish later.
        EXPECT_EQ(reports, 2u);
        // Only a bound, since workers may go on claiming positions until the stop reaches them.
        EXPECT_LT(calls.load(), 200u);
    }
}

TEST(Parallel, CompletedPrefixGrowsOnlyFromTheStart) {
    parallel::CompletedPrefix prefix(5);
    // Each pair is the position marked and the growth expected. 2 and 1 add nothing while 0 is
    // missing; 0 then joins them for a growth of 3. 4 waits in the same way until 3 adds 2, which
    // makes the full length 5.
    const std::pair<std::size_t, std::size_t> steps[] = {{2, 0}, {1, 0}, {0, 3}, {4, 0}, {3, 2}};
    std::size_t total = 0;
    for (const auto& [k, grown] : steps) {
        SCOPED_TRACE(k);
        EXPECT_EQ(prefix.mark(k), grown);
        total += grown;
        EXPECT_EQ(prefix.length(), total);
    }
    // Marking a position again adds nothing, and 5 is already one past the last of five positions.
    EXPECT_EQ(prefix.mark(4), 0u);
    EXPECT_THROW(prefix.mark(5), std::out_of_range);
}
