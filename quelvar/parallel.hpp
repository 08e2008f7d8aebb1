#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The one place that starts threads: independent pieces of work spread over one worker per
// core, with the results, the errors and the progress reported as an in-order run would report
// them. Everything else in the program hands its concurrent work to these functions.
namespace quelvar::parallel {

// Called once for each position whose work returned, on the calling thread, one call at a time.
using OnDone = std::function<void(std::size_t)>;

// The number of CPUs this process may run on; at least 1.
std::size_t worker_count();

// Work for the calling thread while it waits for the workers: `call` runs there every `every`
// (and not at all when it is empty), so that it can show how far the workers are.
struct Tick {
    std::chrono::milliseconds every{250};
    std::function<void()> call = nullptr;
};

// Runs fn(k) for every k in [0, n) on up to worker_count() threads and returns when all have
// stopped. After fn(k) throws, positions above k are no longer started; once every worker has
// stopped, the exception of the lowest failing position is rethrown here. An exception from
// on_done or from the tick stops the work as well and is rethrown once the workers have
// stopped. With one worker and no tick everything runs on the calling thread in ascending order.
void for_each(std::size_t n, const std::function<void(std::size_t)>& fn, const OnDone& on_done = {},
              const Tick& tick = {});

// The results of the positions before the first that failed, in position order, and that
// position's error; a null error when every position succeeded.
template <class T>
struct Prefix {
    std::vector<T> results;
    std::exception_ptr error;
};

// fn(0) ... fn(n - 1) computed as for_each computes them, the outcome handed back as a Prefix
// instead of thrown. An exception from on_done ends the results where the work stopped.
template <class Fn>
auto map_prefix(std::size_t n, Fn&& fn, const OnDone& on_done = {}) {
    using Result = std::invoke_result_t<Fn&, std::size_t>;
    std::vector<std::optional<Result>> slots(n);
    Prefix<Result> prefix;
    try {
        for_each(
            n, [&](std::size_t k) { slots[k].emplace(fn(k)); }, on_done);
    } catch (...) {
        prefix.error = std::current_exception();
    }
    prefix.results.reserve(n);
    for (auto& slot : slots) {
        if (!slot) break;
        prefix.results.push_back(std::move(*slot));
    }
    return prefix;
}

// The results of fn(0) ... fn(n - 1) in position order, computed and thrown as for_each does.
template <class Fn>
auto map(std::size_t n, Fn&& fn, const OnDone& on_done = {}) {
    auto prefix = map_prefix(n, std::forward<Fn>(fn), on_done);
    if (prefix.error) std::rethrow_exception(prefix.error);
    return std::move(prefix.results);
}

// The length of the run of finished positions that starts at 0: what an in-order run would
// have finished by now. Progress shown this way ends where an in-order run stops at a failure.
class CompletedPrefix {
public:
    explicit CompletedPrefix(std::size_t n) : finished_(n, false) {}
    // Marks position k finished; returns how many positions the prefix grew by.
    std::size_t mark(std::size_t k);
    std::size_t length() const { return length_; }

private:
    std::vector<bool> finished_;
    std::size_t length_ = 0;
};

namespace detail {
// While it lives, worker_count() answers `count` instead of the CPU count: tests compare a
// one-worker run with a parallel one this way.
class ScopedWorkerCount {
public:
    explicit ScopedWorkerCount(std::size_t count);
    ~ScopedWorkerCount();
    ScopedWorkerCount(const ScopedWorkerCount&) = delete;
    ScopedWorkerCount& operator=(const ScopedWorkerCount&) = delete;

private:
    std::size_t previous_;
};
}  // namespace detail

}  // namespace quelvar::parallel
