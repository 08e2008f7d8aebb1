#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// Many independent scrypt derivations at once, spread over the machine's cores.
namespace quelvar::crypto {

// scrypt (RFC 7914) of one derivation after the security checks; throws ArgumentError. Runs on
// the engine, whose working memory stays mapped for the next derivation.
SecretBytes scrypt(const ScryptParams& params);

}  // namespace quelvar::crypto

namespace quelvar::crypto::scrypt_engine {

// Called once per job as it finishes, with the job's position; never from two threads at once.
// It must not call derive_all (or crypto::scrypt) itself: the call in progress holds the memory.
using OnDone = std::function<void(std::size_t)>;
// Called on the calling thread, about every quarter of a second while a call works and once at
// its end, with the ROMix steps done so far and the steps of the whole call (2 * n * p per job).
using OnProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The keys of the jobs before the first that failed, in job order, and that job's error (null
// when every job succeeded).
struct Derived {
    std::vector<SecretBytes> keys;
    std::exception_ptr error;
};

// The keys of `jobs` as an in-order run would leave them: every job is checked as
// crypto::scrypt checks it, and the first job that is refused or fails ends the keys and gives
// the error; every job before it is derived. A failure of the whole call (too little memory,
// memory that cannot be mapped) is the error of the first job. Never throws for a job's sake.
Derived derive_prefix(std::span<const ScryptParams> jobs, const OnDone& on_done = {},
                      const OnProgress& on_progress = {});

// The derived key of every job, in job order; each equals scrypt (RFC 7914) of its parameters.
// Every job is checked as crypto::scrypt checks it, in order, before any work starts
// (ArgumentError). The passwords and salts must stay alive until the call returns.
// Throws std::runtime_error when not even one derivation fits in half of the available memory
// or the working memory cannot be mapped; an exception from a job (on_done included) reaches
// the caller, the one of the first failing job in job order. Calls from several threads run
// one after another: the working memory is kept for the whole process and reused.
std::vector<crypto::SecretBytes> derive_all(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done = {});

// How many derivations with these n and r one derive_all call runs side by side on this machine
// now (workers times lanes, at least 1): a batch cut into pieces of this size loses no speed.
std::size_t concurrent_jobs(std::uint64_t n, std::uint64_t r);

// The working memory of one lane for n and r: ROMix's 128 * r * n bytes and its scratch.
std::uint64_t lane_bytes(std::uint64_t n, std::uint64_t r);

// Keeps the engine's working memory from one call to the next for its lifetime: without it the
// memory is wiped at the end of every call; with it, once, when the last KeptMemory goes, before
// it is unmapped. A run holds one from its first derivation to its last, so that memory is
// faulted in once and never wiped in between (each call overwrites every block it reads).
class KeptMemory {
public:
    KeptMemory();
    ~KeptMemory();
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;
};

// Throws the plan's std::runtime_error when not even one derivation with these n and r fits in
// the memory that this process may take now; a run asks before it writes anything.
void require_memory(std::uint64_t n, std::uint64_t r);

namespace detail {

// The ways to run ROMix: plain C++, or several derivations side by side in vector lanes (AVX2
// and AVX-512 on x86-64, NEON on 64-bit Arm).
enum class Path { portable, avx2, avx512, neon };
std::string_view path_name(Path path);
// The paths this processor can run, slowest first; portable is always there.
std::vector<Path> available_paths();
// The fastest of available_paths().
Path best_path();
// How many ROMix computations one worker of `path` runs side by side at most.
std::size_t path_lanes(Path path);

struct Plan {
    std::size_t workers;  // threads, one per core at most
    std::size_t lanes;    // ROMix computations side by side in each worker
};
// Workers and lanes for `units` ROMix computations (p per job) of `bytes_per_lane` working memory
// each, on `cores` cores, using at most `budget` bytes (see memory_limits::budget). Throws
// std::runtime_error "Not enough memory for the key derivation: it needs <lane> MiB, and <budget>
// MiB are available." when not even one lane fits.
Plan plan(std::uint64_t units, std::uint64_t bytes_per_lane, std::size_t cores, std::uint64_t budget,
          std::size_t max_lanes);

// For tests and benchmarks: derive_all with a fixed layout and path and without the security
// guards (the shape checks of crypto::detail::check_scrypt_shape still apply).
struct Layout {
    std::size_t workers, lanes;
    Path path;
};
std::vector<crypto::SecretBytes> derive_all_with(std::span<const crypto::ScryptParams> jobs, const Layout& layout,
                                                 const OnDone& on_done = {});
// derive_prefix with the same layout and checks as derive_all_with.
Derived derive_prefix_with(std::span<const crypto::ScryptParams> jobs, const Layout& layout,
                           const OnDone& on_done = {});

// Wipes and unmaps the kept working memory now, as process exit would; the next call maps afresh.
void release_working_memory();
// Whether a KeptMemory scope is alive.
bool memory_is_kept();
// The bytes of the working memory that may hold password-derived blocks now.
std::uint64_t unwiped_bytes();

}  // namespace detail

}  // namespace quelvar::crypto::scrypt_engine
