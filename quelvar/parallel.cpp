#include "quelvar/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quelvar::parallel {

namespace {

// 0: the CPU count decides.
std::atomic<std::size_t> forced_worker_count{0};

std::size_t cpus_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned hint = std::thread::hardware_concurrency();
    return hint > 0 ? hint : 1;
}

// What the workers and the calling thread share. Every member the mutex guards is written only
// under it; `finished` is reserved for all n positions up front, so a worker never allocates.
struct Shared {
    Shared(std::size_t n_, const std::function<void(std::size_t)>& fn_) : n(n_), fn(fn_), stop_at(n_) {
        finished.reserve(n_);
    }

    const std::size_t n;
    const std::function<void(std::size_t)>& fn;
    std::atomic<std::size_t> next{0};
    // Positions at or above it are not started: n, then the lowest failing position so far.
    std::atomic<std::size_t> stop_at;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> finished;  // returned, not yet reported
    std::exception_ptr error;           // of the lowest failing position
    std::size_t error_at = 0;
    std::size_t running = 0;

    void lower_stop(std::size_t k) {
        std::size_t current = stop_at.load();
        while (k < current && !stop_at.compare_exchange_weak(current, k)) {
        }
    }
};

// Positions are claimed in ascending order, so when position k fails every lower position has
// already been claimed and still runs to its end.
void work(Shared& shared) {
    for (;;) {
        const std::size_t k = shared.next.fetch_add(1);
        if (k >= shared.stop_at.load()) break;
        std::exception_ptr failure;
        try {
            shared.fn(k);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(shared.mutex);
            if (!failure) {
                shared.finished.push_back(k);
            } else if (!shared.error || k < shared.error_at) {
                shared.error = failure;
                shared.error_at = k;
                shared.lower_stop(k);
            }
        }
        shared.changed.notify_one();
    }
    {
        const std::lock_guard lock(shared.mutex);
        --shared.running;
    }
    shared.changed.notify_one();
}

}  // namespace

std::size_t worker_count() {
    const std::size_t forced = forced_worker_count.load();
    return forced > 0 ? forced : cpus_allowed();
}

void for_each(std::size_t n, const std::function<void(std::size_t)>& fn, const OnDone& on_done, const Tick& tick) {
    const std::size_t workers = std::min(worker_count(), n);
    // A tick needs the calling thread free: then even one worker gets a thread of its own.
    if (workers <= 1 && !(tick.call && n > 0)) {
        for (std::size_t k = 0; k < n; ++k) {
            fn(k);
            if (on_done) on_done(k);
        }
        return;
    }

    Shared shared(n, fn);
    std::vector<std::size_t> reported;
    reported.reserve(n);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // Joins on every way out, so no thread object is ever destroyed while joinable.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (auto& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } joiner{threads};

    for (std::size_t i = 0; i < workers; ++i) {
        {
            const std::lock_guard lock(shared.mutex);
            ++shared.running;
        }
        try {
            threads.emplace_back(work, std::ref(shared));
        } catch (const std::system_error&) {
            // No more threads to be had: those already running do all the work.
            const std::lock_guard lock(shared.mutex);
            --shared.running;
            break;
        }
    }
    if (threads.empty()) {
        {
            const std::lock_guard lock(shared.mutex);
            ++shared.running;
        }
        work(shared);
    }

    std::exception_ptr done_error;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        const auto ready = [&] { return !shared.finished.empty() || shared.running == 0; };
        if (!tick.call) {
            shared.changed.wait(lock, ready);
        } else if (!shared.changed.wait_for(lock, tick.every, ready)) {
            lock.unlock();
            if (!done_error) {
                try {
                    tick.call();
                } catch (...) {
                    done_error = std::current_exception();
                    shared.lower_stop(0);
                }
            }
            lock.lock();
            continue;
        }
        reported.assign(shared.finished.begin(), shared.finished.end());
        shared.finished.clear();
        const bool last = shared.running == 0;
        lock.unlock();
        for (const std::size_t k : reported) {
            if (!on_done || done_error) break;
            try {
                on_done(k);
            } catch (...) {
                done_error = std::current_exception();
                shared.lower_stop(0);
            }
        }
        lock.lock();
        if (last) break;
    }
    lock.unlock();
    for (auto& thread : threads) thread.join();

    if (done_error) std::rethrow_exception(done_error);
    if (shared.error) std::rethrow_exception(shared.error);
}

std::size_t CompletedPrefix::mark(std::size_t k) {
    finished_.at(k) = true;
    const std::size_t before = length_;
    while (length_ < finished_.size() && finished_[length_]) ++length_;
    return length_ - before;
}

detail::ScopedWorkerCount::ScopedWorkerCount(std::size_t count) : previous_(forced_worker_count.exchange(count)) {}

detail::ScopedWorkerCount::~ScopedWorkerCount() { forced_worker_count.store(previous_); }

}  // namespace quelvar::parallel
