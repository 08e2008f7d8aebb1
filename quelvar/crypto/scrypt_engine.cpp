#include "quelvar/crypto/scrypt_engine.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "quelvar/crypto/memory_limits.hpp"
#include "quelvar/crypto/scrypt_engine_kernels.hpp"
#include "quelvar/crypto/scrypt_engine_region.hpp"
#include "quelvar/parallel.hpp"

namespace quelvar::crypto::scrypt_engine {

namespace crypto = quelvar::crypto;
using detail::HUGE_PAGE;
using detail::Lane;
using detail::Layout;
using detail::PAGE;
using detail::Path;
using detail::Region;
using detail::RegionLayout;
using detail::whole_mib;

namespace {

// The regions of all workers, kept for the whole process and wiped at the end of every
// derive_all call. Its lock is held for a whole call; its destructor unmaps everything at exit.
struct Pool {
    std::mutex mutex;
    std::vector<Region> regions;
    int kept = 0;  // KeptMemory scopes alive: the regions are wiped when the last one ends

    std::uint64_t mapped() const {
        std::uint64_t total = 0;
        for (const auto& region : regions) total += region.size();
        return total;
    }
};

Pool& pool() {
    static Pool instance;
    return instance;
}

// Wipes every region (and unmaps them when `unmap`), the regions side by side on the machine's
// cores: gigabytes of working memory take a fraction of a second per core. Should no thread be
// had, whatever is left is done here; a region done twice costs nothing the second time.
void wipe_regions(std::vector<Region>& regions, bool unmap) noexcept {
    const auto one = [&](std::size_t k) {
        if (unmap) {
            regions[k].release();
        } else {
            regions[k].wipe();
        }
    };
    try {
        parallel::for_each(regions.size(), one);
    } catch (...) {
        for (std::size_t k = 0; k < regions.size(); ++k) one(k);
    }
    if (unmap) regions.clear();
}

using Kernel = void (*)(const Lane*, std::size_t, std::uint64_t, std::uint64_t, std::atomic<std::uint64_t>*) noexcept;

Kernel kernel_of(Path path) {
    switch (path) {
        case Path::neon:
            return detail::romix_neon;
        case Path::avx512:
            return detail::romix_avx512;
        case Path::avx2:
            return detail::romix_avx2;
        case Path::portable:
            break;
    }
    return detail::romix_portable;
}

// One 128 * r byte block of B into lane order (see Lane), and back.
void to_lane(const std::uint8_t* bytes, std::uint32_t* words, std::uint64_t r) noexcept {
    for (std::uint64_t block = 0; block < 2 * r; ++block) {
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t* w = bytes + block * 64 + 4 * ((5 * i) % 16);
            words[block * 16 + i] = static_cast<std::uint32_t>(w[0]) | static_cast<std::uint32_t>(w[1]) << 8 |
                                    static_cast<std::uint32_t>(w[2]) << 16 | static_cast<std::uint32_t>(w[3]) << 24;
        }
    }
}

void from_lane(const std::uint32_t* words, std::uint8_t* bytes, std::uint64_t r) noexcept {
    for (std::uint64_t block = 0; block < 2 * r; ++block) {
        for (std::size_t i = 0; i < 16; ++i) {
            std::uint8_t* w = bytes + block * 64 + 4 * ((5 * i) % 16);
            const std::uint32_t word = words[block * 16 + i];
            for (std::size_t k = 0; k < 4; ++k) w[k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
}

struct Unit {
    std::size_t job;
    std::uint64_t block;
};

// The shared state of one call: the jobs in order, the queue of their ROMix units, the per-job
// buffers, the keys, and the first failure.
class Work {
public:
    // on_done hears of each job.
    Work(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done)
        : on_done_(on_done), jobs_(jobs), states_(jobs.size()), keys_(jobs.size()), stop_at_(jobs.size()) {
        for (std::size_t k = 0; k < jobs.size(); ++k) states_[k].remaining = jobs[k].p;
    }

    // Up to `lanes` units that share n and r, taken in job order; false when nothing is left
    // below the first failing job. `units` holds the worker's last units, done. Near the end
    // the units left are shared out between the workers that are free, so that one does not
    // take them all while another has nothing.
    bool take(std::vector<Unit>& units, std::size_t lanes, std::size_t workers) {
        std::unique_lock lock(queue_mutex_);
        if (!units.empty()) --busy_;
        units.clear();
        const std::size_t end = std::min(stop_at_.load(), jobs_.size());
        if (cursor_ >= end) return false;
        const std::size_t free = workers > busy_ ? workers - busy_ : 1;
        const std::size_t limit = std::min(lanes, std::max<std::size_t>(1, (end - cursor_ + free - 1) / free));
        while (cursor_ < stop_at_.load() && units.size() < limit) {
            const auto& job = jobs_[cursor_];
            if (!units.empty() && (job.n != jobs_[units.front().job].n || job.r != jobs_[units.front().job].r)) break;
            auto& state = states_[cursor_];
            if (state.next == 0) {
                try {
                    state.b = crypto::detail::pbkdf2_raw(crypto::Hash::sha256, job.password, job.salt, 1,
                                                         128 * job.r * job.p);
                } catch (...) {
                    const std::size_t failed = cursor_;
                    lock.unlock();
                    fail(failed, std::current_exception());
                    units.clear();
                    return false;
                }
            }
            const std::uint64_t count = std::min<std::uint64_t>(limit - units.size(), job.p - state.next);
            for (std::uint64_t i = 0; i < count; ++i) units.push_back({cursor_, state.next + i});
            state.next += count;
            if (state.next == job.p) ++cursor_;
        }
        if (!units.empty()) ++busy_;
        return !units.empty();
    }

    const crypto::ScryptParams& job(std::size_t k) const { return jobs_[k]; }
    std::uint8_t* block(const Unit& unit) { return states_[unit.job].b.data() + unit.block * 128 * jobs_[unit.job].r; }

    // Counts the units as done and ends every job that has all its blocks.
    void finish(const std::vector<Unit>& units) {
        std::vector<std::size_t> complete;
        {
            std::lock_guard lock(queue_mutex_);
            for (const auto& unit : units) {
                if (--states_[unit.job].remaining == 0) complete.push_back(unit.job);
            }
        }
        for (const std::size_t k : complete) {
            try {
                const auto& job = jobs_[k];
                keys_[k] = crypto::detail::pbkdf2_raw(crypto::Hash::sha256, job.password, states_[k].b, 1, job.dklen);
                states_[k].b = crypto::SecretBytes{};
                if (on_done_) {
                    std::lock_guard lock(done_mutex_);
                    on_done_(k);
                }
            } catch (...) {
                fail(k, std::current_exception());
            }
        }
    }

    // Records a failure of job k (or of the setup, before every job, when k is absent): no job
    // from k on is started any more, and every job before it still runs to its end.
    void fail(std::optional<std::size_t> k, std::exception_ptr error) {
        std::lock_guard lock(error_mutex_);
        const std::size_t at = k.value_or(0);
        if (!error_ || at < error_at_ || (at == error_at_ && !k)) {
            error_ = std::move(error);
            error_at_ = at;
        }
        std::size_t current = stop_at_.load();
        while (at < current && !stop_at_.compare_exchange_weak(current, at)) {
        }
    }

    // The keys before the first failing job, and its error.
    Derived result() {
        Derived derived;
        derived.error = error_;
        const std::size_t complete = error_ ? error_at_ : keys_.size();
        derived.keys.reserve(complete);
        for (std::size_t k = 0; k < complete; ++k) derived.keys.push_back(std::move(keys_[k]));
        return derived;
    }

    // ROMix steps done, summed over the lanes; the kernels' progress.
    std::atomic<std::uint64_t> steps{0};

private:
    struct JobState {
        crypto::SecretBytes b;  // PBKDF2's 128 * r * p bytes, then the ROMix results
        std::uint64_t next = 0;
        std::uint64_t remaining = 0;
    };

    const OnDone& on_done_;
    std::span<const crypto::ScryptParams> jobs_;
    std::vector<JobState> states_;
    std::vector<crypto::SecretBytes> keys_;
    std::mutex queue_mutex_, done_mutex_, error_mutex_;
    std::size_t cursor_ = 0;
    std::size_t busy_ = 0;              // workers that hold units
    std::atomic<std::size_t> stop_at_;  // jobs from here on are not started
    std::exception_ptr error_;
    std::size_t error_at_ = 0;
};

// Faults in a freshly mapped region, all of it, unless `populate_beside` says that another task
// faults in all but its first huge page while this worker already computes there.
void fault_in(Region& region, bool populate_beside) noexcept {
    if (!(populate_beside && region.populate(0, HUGE_PAGE))) region.prefault();
}

void run_worker(Work& work, Region& region, std::size_t lanes, std::size_t workers, Kernel kernel) noexcept {
    std::vector<Unit> units;
    std::vector<Lane> set;
    try {
        units.reserve(lanes);
        set.reserve(lanes);
    } catch (...) {
        work.fail(std::nullopt, std::current_exception());
        return;
    }
    try {
        while (work.take(units, lanes, workers)) {
            const auto& first = work.job(units.front().job);
            const std::uint64_t n = first.n, r = first.r;
            const RegionLayout layout(units.size(), n, r);
            region.use(layout.total);
            set.clear();
            for (std::size_t l = 0; l < units.size(); ++l) {
                set.push_back(layout.lane(region.data(), l, r));
                to_lane(work.block(units[l]), set.back().x, r);
            }
            // The kernel adds its steps to the run's count as it goes, 2 * n per lane in all.
            kernel(set.data(), set.size(), n, r, &work.steps);
            for (std::size_t l = 0; l < units.size(); ++l) from_lane(set[l].x, work.block(units[l]), r);
            work.finish(units);
        }
    } catch (...) {
        work.fail(units.empty() ? std::nullopt : std::optional(units.front().job), std::current_exception());
    }
}

// The first job that the checks refuse, with its error; every job when all pass. `shape_only`
// keeps only the checks that any derivation needs.
std::pair<std::size_t, std::exception_ptr> checked_jobs(std::span<const crypto::ScryptParams> jobs, bool shape_only) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        try {
            if (shape_only) {
                crypto::detail::check_scrypt_shape(jobs[k]);
            } else {
                crypto::detail::check_scrypt_params(jobs[k]);
            }
        } catch (...) {
            return {k, std::current_exception()};
        }
    }
    return {jobs.size(), nullptr};
}

// Plans the workers and lanes of `work` for `units` ROMix computations of `bytes_per_lane`
// each (or takes the forced layout), maps or reuses the regions, and runs it to its end.
// Failures are recorded in `work`.
void execute(Work& work, std::uint64_t units, std::uint64_t bytes_per_lane, std::uint64_t total_steps,
             const OnProgress& on_progress, const std::optional<Layout>& forced) {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    Path path = detail::best_path();
    detail::Plan plan{};
    try {
        if (forced) {
            const auto paths = detail::available_paths();
            if (std::find(paths.begin(), paths.end(), forced->path) == paths.end()) {
                throw std::invalid_argument("scrypt_engine: this processor cannot run the " +
                                            std::string(detail::path_name(forced->path)) + " path");
            }
            path = forced->path;
            plan = {.workers = std::max<std::size_t>(forced->workers, 1),
                    .lanes = std::max<std::size_t>(forced->lanes, 1)};
        } else {
            plan = detail::plan(units, bytes_per_lane, parallel::worker_count(),
                                memory_limits::budget(memory_limits::current(), shared.mapped()),
                                detail::path_lanes(path));
        }
    } catch (...) {
        work.fail(std::nullopt, std::current_exception());
        return;
    }

    // Keep the regions when every worker's is big enough; otherwise start afresh, so that the
    // memory in use never exceeds what the plan allowed.
    const std::uint64_t region_bytes = plan.lanes * bytes_per_lane;
    const bool reuse = shared.regions.size() >= plan.workers &&
                       std::all_of(shared.regions.begin(), shared.regions.begin() + static_cast<long>(plan.workers),
                                   [&](const Region& region) { return region.size() >= region_bytes; });
    if (!reuse) {
        wipe_regions(shared.regions, true);
        shared.regions.resize(plan.workers);
    }

    // No password-derived block outlives the call, whatever way it ends, unless a KeptMemory
    // scope keeps the regions for the next call: the next call overwrites every block it reads.
    struct WipeOnExit {
        Pool& pool;
        ~WipeOnExit() {
            if (pool.kept == 0) wipe_regions(pool.regions, false);
        }
    } wipe_on_exit{shared};

    const Kernel kernel = kernel_of(path);
    // Mapping is cheap and done here; faulting in is not, and each worker does it for its own
    // region. On a spare core, a fresh first region is faulted in beside its worker, which
    // starts computing after its first huge page.
    std::vector<char> fresh(plan.workers, 0);
    try {
        for (std::size_t w = 0; w < plan.workers; ++w) {
            if (shared.regions[w].size() >= region_bytes) continue;
            shared.regions[w].map(region_bytes);
            fresh[w] = 1;
        }
    } catch (...) {
        work.fail(std::nullopt, std::current_exception());
    }
    const bool populate_beside = fresh[0] != 0 && plan.workers < parallel::worker_count();
    Region& first = shared.regions[0];
    parallel::Tick tick;
    if (on_progress) tick.call = [&] { on_progress(work.steps.load(std::memory_order_relaxed), total_steps); };
    try {
        parallel::for_each(
            plan.workers + (populate_beside ? 1 : 0),
            [&](std::size_t task) {
                if (task == plan.workers) {
                    first.populate(HUGE_PAGE, first.size());
                    return;
                }
                Region& region = shared.regions[task];
                if (region.size() < region_bytes) return;  // its mapping failed
                if (fresh[task] != 0) fault_in(region, task == 0 && populate_beside);
                run_worker(work, region, plan.lanes, plan.workers, kernel);
            },
            {}, tick);
    } catch (...) {
        work.fail(std::nullopt, std::current_exception());
    }
    // The last word: every step of the call, or as far as it came before it stopped.
    if (on_progress) on_progress(work.steps.load(std::memory_order_relaxed), total_steps);
}

Derived run(std::span<const crypto::ScryptParams> all_jobs, const OnDone& on_done, const OnProgress& on_progress,
            const std::optional<Layout>& forced) {
    auto [accepted, refusal] = checked_jobs(all_jobs, forced.has_value());
    const auto jobs = all_jobs.first(accepted);
    Derived derived;
    derived.error = refusal;
    if (jobs.empty()) return derived;

    std::uint64_t units = 0, bytes_per_lane = 0, total_steps = 0;
    for (const auto& job : jobs) {
        units += job.p;
        bytes_per_lane = std::max(bytes_per_lane, lane_bytes(job.n, job.r));
        total_steps += 2 * job.n * job.p;
    }
    Work work(jobs, on_done);
    execute(work, units, bytes_per_lane, total_steps, on_progress, forced);
    Derived result = work.result();
    if (!result.error) result.error = refusal;
    return result;
}

}  // namespace

}  // namespace quelvar::crypto::scrypt_engine

namespace quelvar::crypto {

SecretBytes scrypt(const ScryptParams& params) {
    auto keys = scrypt_engine::derive_all(std::span(&params, 1));
    return std::move(keys.front());
}

}  // namespace quelvar::crypto

namespace quelvar::crypto::scrypt_engine {

Derived derive_prefix(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done,
                      const OnProgress& on_progress) {
    return run(jobs, on_done, on_progress, std::nullopt);
}

std::vector<crypto::SecretBytes> derive_all(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done) {
    for (const auto& job : jobs) crypto::detail::check_scrypt_params(job);
    Derived derived = run(jobs, on_done, {}, std::nullopt);
    if (derived.error) std::rethrow_exception(derived.error);
    return std::move(derived.keys);
}

std::size_t concurrent_jobs(std::uint64_t n, std::uint64_t r) {
    const std::uint64_t bytes_per_lane = lane_bytes(n, r);
    const detail::Path path = detail::best_path();
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    try {
        const auto plan =
            detail::plan(std::numeric_limits<std::uint32_t>::max(), bytes_per_lane, parallel::worker_count(),
                         memory_limits::budget(memory_limits::current(), shared.mapped()), detail::path_lanes(path));
        return plan.workers * plan.lanes;
    } catch (const std::runtime_error&) {
        return 1;
    }
}

std::uint64_t lane_bytes(std::uint64_t n, std::uint64_t r) {
    const RegionLayout one(1, n, r);
    return one.v_stride + one.scratch_stride + PAGE;
}

KeptMemory::KeptMemory() {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    ++shared.kept;
}

KeptMemory::~KeptMemory() {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    if (--shared.kept == 0) wipe_regions(shared.regions, true);
}

void require_memory(std::uint64_t n, std::uint64_t r) {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    (void)detail::plan(1, lane_bytes(n, r), 1, memory_limits::budget(memory_limits::current(), shared.mapped()), 1);
}

namespace detail {

std::string_view path_name(Path path) {
    switch (path) {
        case Path::neon:
            return "neon";
        case Path::avx512:
            return "avx512";
        case Path::avx2:
            return "avx2";
        case Path::portable:
            break;
    }
    return "portable";
}

std::vector<Path> available_paths() {
    std::vector<Path> paths{Path::portable};
    if (avx2_supported()) paths.push_back(Path::avx2);
    if (avx512_supported()) paths.push_back(Path::avx512);
    if (neon_supported()) paths.push_back(Path::neon);
    return paths;
}

Path best_path() { return available_paths().back(); }

std::size_t path_lanes(Path path) {
    switch (path) {
        case Path::neon:
            return 4;
        case Path::avx512:
            return 16;
        case Path::avx2:
            return 8;
        case Path::portable:
            break;
    }
    return 1;
}

Plan plan(std::uint64_t units, std::uint64_t bytes_per_lane, std::size_t cores, std::uint64_t budget,
          std::size_t max_lanes) {
    const std::uint64_t fit = bytes_per_lane == 0 ? std::numeric_limits<std::uint64_t>::max() : budget / bytes_per_lane;
    if (fit == 0) {
        throw std::runtime_error("Not enough memory for the key derivation: it needs " +
                                 whole_mib(bytes_per_lane, true) + " MiB, and " + whole_mib(budget, false) +
                                 " MiB are available.");
    }
    const std::uint64_t workers =
        std::min<std::uint64_t>({std::max<std::size_t>(cores, 1), std::max<std::uint64_t>(units, 1), fit});
    const std::uint64_t share = (std::max<std::uint64_t>(units, 1) + workers - 1) / workers;
    const std::uint64_t lanes = std::min<std::uint64_t>({std::max<std::size_t>(max_lanes, 1), share, fit / workers});
    return {.workers = static_cast<std::size_t>(workers), .lanes = static_cast<std::size_t>(lanes)};
}

void release_working_memory() {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    wipe_regions(shared.regions, true);
}

std::uint64_t unwiped_bytes() {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    std::uint64_t total = 0;
    for (const auto& region : shared.regions) total += region.used();
    return total;
}

bool memory_is_kept() {
    auto& shared = pool();
    std::lock_guard lock(shared.mutex);
    return shared.kept > 0;
}

Derived derive_prefix_with(std::span<const crypto::ScryptParams> jobs, const Layout& layout, const OnDone& on_done) {
    return run(jobs, on_done, {}, layout);
}

std::vector<crypto::SecretBytes> derive_all_with(std::span<const crypto::ScryptParams> jobs, const Layout& layout,
                                                 const OnDone& on_done) {
    for (const auto& job : jobs) crypto::detail::check_scrypt_shape(job);
    Derived derived = run(jobs, on_done, {}, layout);
    if (derived.error) std::rethrow_exception(derived.error);
    return std::move(derived.keys);
}

}  // namespace detail

}  // namespace quelvar::crypto::scrypt_engine
