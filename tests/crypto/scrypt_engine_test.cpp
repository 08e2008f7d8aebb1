#include "quelvar/crypto/scrypt_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quelvar/crypto/memory_limits.hpp"
#include "quelvar/exceptions.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
namespace engine = quelvar::crypto::scrypt_engine;
namespace memory_limits = quelvar::crypto::memory_limits;
using engine::detail::Layout;
using engine::detail::Path;
using quelvar::exceptions::ArgumentError;
using quelvar::tests::hex;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

constexpr std::uint64_t MIB = 1ULL << 20;

// Jobs with their own inputs; the spans in `params` point into `inputs`.
struct JobSet {
    std::vector<crypto::Bytes> inputs;
    std::vector<crypto::ScryptParams> params;

    void add(crypto::Bytes password, crypto::Bytes salt, std::uint64_t n, std::uint64_t r, std::uint64_t p,
             std::uint64_t dklen) {
        inputs.push_back(std::move(password));
        inputs.push_back(std::move(salt));
        params.push_back({.password = {}, .salt = {}, .n = n, .r = r, .p = p, .dklen = dklen});
        for (std::size_t k = 0; k < params.size(); ++k) {
            params[k].password = inputs[2 * k];
            params[k].salt = inputs[2 * k + 1];
        }
    }

    std::vector<std::string> reference() const {
        std::vector<std::string> keys;
        for (const auto& job : params) keys.push_back(hex_of(crypto::detail::scrypt_raw(job)));
        return keys;
    }
};

std::vector<std::string> hexes(const std::vector<crypto::SecretBytes>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys) out.push_back(hex_of(key));
    return out;
}

crypto::Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    crypto::Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Small random jobs with mixed parameters; consecutive jobs often share n and r, so that lanes fill.
JobSet random_jobs(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    JobSet set;
    std::uint64_t n = 16, r = 1;
    for (std::size_t k = 0; k < count; ++k) {
        if (k == 0 || rng() % 3 == 0) {
            n = 2ULL << (rng() % 8);  // 2 .. 256
            r = 1 + rng() % 4;
        }
        const std::uint64_t p = 1 + rng() % 3;
        const std::uint64_t dklen = rng() % 5 == 0 ? 1 + rng() % 300 : 32;
        set.add(random_bytes(rng, rng() % 70), random_bytes(rng, rng() % 70), n, r, p, dklen);
    }
    return set;
}

// Every lane count that picks a different kernel or padding, on every path this machine runs.
std::vector<Layout> layouts(std::initializer_list<std::size_t> lane_counts = {1, 2, 3, 4, 5, 8, 9, 15, 16, 17}) {
    std::vector<Layout> out;
    for (const Path path : engine::detail::available_paths()) {
        for (const std::size_t lanes : lane_counts) {
            for (const std::size_t workers : {1U, 2U})
                out.push_back({.workers = workers, .lanes = lanes, .path = path});
        }
    }
    return out;
}

std::string describe(const Layout& layout) {
    return std::string(engine::detail::path_name(layout.path)) + " workers=" + std::to_string(layout.workers) +
           " lanes=" + std::to_string(layout.lanes);
}

const nlohmann::json& rfc_scrypt() {
    static const nlohmann::json vectors = load_vectors("crypto/crypto/rfc.json")["scrypt"];
    return vectors;
}

TEST(ScryptEngine, PathsOfThisMachine) {
    const auto paths = engine::detail::available_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), Path::portable);
    EXPECT_EQ(engine::detail::best_path(), paths.back());
    std::vector<std::string> names;
    for (const Path path : paths) names.emplace_back(engine::detail::path_name(path));
    // Printed so that a run shows which kernels it covered.
    std::cout << "scrypt kernels on this machine:";
    for (const auto& name : names) std::cout << ' ' << name;
    std::cout << '\n';
    EXPECT_EQ(engine::detail::path_name(Path::avx512), "avx512");
    EXPECT_EQ(engine::detail::path_name(Path::neon), "neon");
    EXPECT_EQ(engine::detail::path_lanes(Path::neon), 4U);
    // Each architecture has its own vector kernels: Advanced SIMD belongs to every 64-bit Arm
    // processor, where the x86 ones never run, and no other architecture has it.
#if defined(__aarch64__)
    EXPECT_THAT(paths, ElementsAre(Path::portable, Path::neon));
#else
    EXPECT_THAT(paths, Not(Contains(Path::neon)));
#endif
}

TEST(ScryptEngine, RfcVectorsOnEveryPathAndLayout) {
    // The RFC's own cases, below the keystore's cost; the keystore case runs in ScryptEngineSlow.
    JobSet set;
    std::vector<std::string> expected;
    for (const auto& c : rfc_scrypt()) {
        if (c["n"].get<std::uint64_t>() > 16384) continue;
        set.add(hex(c["password"]), hex(c["salt"]), c["n"], c["r"], c["p"], c["dklen"]);
        expected.push_back(c["dk"]);
    }
    ASSERT_EQ(expected.size(), 3U);
    for (const auto& layout : layouts({1, 3, 8, 15, 16, 17})) {
        SCOPED_TRACE(describe(layout));
        EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
    }
}

TEST(ScryptEngine, MatchesOpenSslOnRandomJobs) {
    for (const std::uint64_t seed : {1U, 2U, 3U}) {
        const auto set = random_jobs(seed, 12);
        const auto expected = set.reference();
        for (const auto& layout : layouts()) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + describe(layout));
            EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
        }
    }
}

TEST(ScryptEngine, MatchesOpenSslOnEdgeShapes) {
    std::mt19937_64 rng(7);
    JobSet set;
    set.add({}, {}, 2, 1, 1, 1);                                            // smallest n, one byte out
    set.add(random_bytes(rng, 200), {}, 4, 33, 2, 64);                      // odd r, long password
    set.add({}, random_bytes(rng, 129), 8, 1, 11, 1000);                    // p over more lanes than one set
    set.add(random_bytes(rng, 1), random_bytes(rng, 1), 2, 1, 1, 1 << 20);  // longest output
    set.add(random_bytes(rng, 5), random_bytes(rng, 5), 1024, 2, 1, 48);
    set.add(random_bytes(rng, 3), random_bytes(rng, 3), 2, 65, 9, 32);   // r past the wide kernels' own buffer
    set.add(random_bytes(rng, 4), random_bytes(rng, 4), 2, 129, 5, 32);  // r past the four-lane kernel's buffer
    const auto expected = set.reference();
    for (const auto& layout : layouts({1, 2, 5, 9, 16})) {
        SCOPED_TRACE(describe(layout));
        EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
    }
}

TEST(ScryptEngine, SameInputsGiveSameKeysInAnyLane) {
    // Jobs never share state: equal inputs in different lanes and sets give equal keys, and a
    // single changed byte changes only its own job's key.
    JobSet set;
    const crypto::Bytes pw{1, 2, 3}, salt{4, 5, 6};
    for (int k = 0; k < 17; ++k) set.add(pw, salt, 64, 2, 1, 32);
    set.inputs[2 * 4 + 1][0] ^= 1;
    const auto keys = hexes(
        engine::detail::derive_all_with(set.params, {.workers = 2, .lanes = 16, .path = engine::detail::best_path()}));
    const auto expected = set.reference();
    EXPECT_EQ(keys, expected);
    EXPECT_NE(expected[4], expected[0]);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), expected[0]), 16);
}

TEST(ScryptEngine, OnDoneOncePerJob) {
    const auto set = random_jobs(11, 15);
    for (const std::size_t workers : {1U, 2U}) {
        SCOPED_TRACE(workers);
        std::vector<std::size_t> done;
        const auto keys = engine::detail::derive_all_with(
            set.params, {.workers = workers, .lanes = 3, .path = engine::detail::best_path()},
            [&](std::size_t k) { done.push_back(k); });  // unguarded on purpose: calls never overlap
        ASSERT_EQ(keys.size(), 15U);
        std::sort(done.begin(), done.end());
        std::vector<std::size_t> all(15);
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
        EXPECT_EQ(done, all);
    }
}

TEST(ScryptEngine, EmptyJobList) {
    bool called = false;
    EXPECT_THAT(engine::derive_all({}, [&](std::size_t) { called = true; }), IsEmpty());
    EXPECT_FALSE(called);
}

TEST(ScryptEngine, GuardsRunOnEveryJobInOrderBeforeAnyWork) {
    const crypto::Bytes pw{'p', 'w'}, salt{'s'};
    const crypto::ScryptParams keystore{.password = pw, .salt = salt, .n = 262144, .r = 8, .p = 1, .dklen = 32};
    struct Case {
        crypto::ScryptParams bad;
        std::string message;
    };
    const Case cases[] = {
        {{.password = pw, .salt = salt, .n = 1024, .r = 8, .p = 1, .dklen = 32},
         "The Scrypt parameters chosen are not secure."},
        {{.password = pw, .salt = salt, .n = 1 << 20, .r = 1, .p = 1, .dklen = 32},
         "The given `n` should be less than `2**(128 * r / 8)`.\tGot `n=1048576`, r=1, 2**(128 * r / 8)=65536.0"},
        {{.password = pw, .salt = salt, .n = 262145, .r = 8, .p = 1, .dklen = 32},
         "scrypt: `n` must be a power of two greater than 1. Got n=262145."},
        {{.password = pw, .salt = salt, .n = 1ULL << 40, .r = 8, .p = 1, .dklen = 32},
         "scrypt: the parameters n=1099511627776, r=8, p=1 need more than 2 GiB of memory."},
        {{.password = pw, .salt = salt, .n = 262144, .r = 8, .p = 1, .dklen = 0},
         "scrypt: `dklen` should be between 1 and 1048576. Got dklen=0."},
        {{.password = pw, .salt = salt, .n = 262144, .r = 8, .p = 1, .dklen = (1 << 20) + 1},
         "scrypt: `dklen` should be between 1 and 1048576. Got dklen=1048577."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A full-cost job first: had any work started before the checks, it would report done.
        const crypto::ScryptParams jobs[] = {keystore, c.bad, cases[0].bad};
        bool called = false;
        EXPECT_THAT([&] { engine::derive_all(jobs, [&](std::size_t) { called = true; }); },
                    ThrowsMessage<ArgumentError>(StrEq(c.message)));
        EXPECT_FALSE(called);
        EXPECT_THAT([&] { crypto::scrypt(c.bad); }, ThrowsMessage<ArgumentError>(StrEq(c.message)));
    }
}

TEST(ScryptEngine, SeamKeepsTheShapeChecks) {
    const crypto::Bytes pw{'p'};
    struct Case {
        std::uint64_t n, r, p;
        std::string message;
    };
    const Case cases[] = {
        {16, 0, 1, "scrypt: `r` and `p` must be at least 1. Got r=0, p=1."},
        {16, 1, 0, "scrypt: `r` and `p` must be at least 1. Got r=1, p=0."},
        {1, 1, 1, "scrypt: `n` must be a power of two greater than 1. Got n=1."},
        {1 << 24, 1, 1, "scrypt: the parameters n=16777216, r=1, p=1 need more than 2 GiB of memory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const crypto::ScryptParams job{.password = pw, .salt = pw, .n = c.n, .r = c.r, .p = c.p, .dklen = 32};
        EXPECT_THAT(
            [&] {
                engine::detail::derive_all_with(std::span(&job, 1), {.workers = 1, .lanes = 1, .path = Path::portable});
            },
            ThrowsMessage<ArgumentError>(StrEq(c.message)));
    }
}

TEST(ScryptEngine, FirstFailingJobReachesTheCaller) {
    const auto set = random_jobs(5, 10);
    for (const std::size_t workers : {1U, 2U}) {
        SCOPED_TRACE(workers);
        std::vector<std::size_t> done;
        std::mutex done_mutex;
        EXPECT_THAT(
            [&] {
                engine::detail::derive_all_with(set.params,
                                                {.workers = workers, .lanes = 2, .path = engine::detail::best_path()},
                                                [&](std::size_t k) {
                                                    if (k == 3 || k == 6)
                                                        throw std::runtime_error("job " + std::to_string(k));
                                                    std::lock_guard lock(done_mutex);
                                                    done.push_back(k);
                                                });
            },
            ThrowsMessage<std::runtime_error>(StrEq("job 3")));
    }
}

// The prefix form answers as an in-order run: the keys of every job before the first that
// fails, and that job's error, whatever fails after it.
TEST(ScryptEngine, PrefixEndsAtTheFirstFailingJob) {
    auto set = random_jobs(5, 10);
    const auto expected = set.reference();
    const auto first = [&](std::size_t count) {
        return std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(count));
    };
    const auto message_of = [](const std::exception_ptr& error) -> std::string {
        if (!error) return "no error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    for (const std::size_t workers : {1U, 2U}) {
        SCOPED_TRACE(workers);
        const Layout layout{.workers = workers, .lanes = 2, .path = engine::detail::best_path()};

        const auto whole = engine::detail::derive_prefix_with(set.params, layout);
        EXPECT_EQ(hexes(whole.keys), expected);
        EXPECT_EQ(message_of(whole.error), "no error");

        const auto stopped = engine::detail::derive_prefix_with(set.params, layout, [](std::size_t k) {
            if (k == 3 || k == 6) throw std::runtime_error("job " + std::to_string(k));
        });
        EXPECT_EQ(hexes(stopped.keys), first(3));
        EXPECT_EQ(message_of(stopped.error), "job 3");

        // A job that the checks refuse ends the keys there; the jobs before it are derived.
        JobSet refused = set;
        refused.params[4].n = 3;
        refused.params[7].r = 0;
        const auto checked = engine::detail::derive_prefix_with(refused.params, layout);
        EXPECT_EQ(hexes(checked.keys), first(4));
        EXPECT_EQ(message_of(checked.error), "scrypt: `n` must be a power of two greater than 1. Got n=3.");
    }
}

// Without a KeptMemory scope every call wipes its working memory at its end; within one the
// memory stays for the next call, and is wiped and released once, when the scope ends. With two
// workers the regions are wiped side by side.
TEST(ScryptEngine, KeptMemoryIsWipedOnceAtTheEnd) {
    const auto set = random_jobs(9, 4);
    const auto expected = set.reference();
    for (const std::size_t workers : {1U, 2U}) {
        SCOPED_TRACE(workers);
        const engine::detail::Layout layout{.workers = workers, .lanes = 2, .path = Path::portable};
        engine::detail::release_working_memory();
        EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
        EXPECT_EQ(engine::detail::unwiped_bytes(), 0U);
        {
            const engine::KeptMemory kept;
            EXPECT_TRUE(engine::detail::memory_is_kept());
            for (int call = 0; call < 2; ++call) {
                EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
                EXPECT_GT(engine::detail::unwiped_bytes(), 0U);
            }
        }
        EXPECT_FALSE(engine::detail::memory_is_kept());
        EXPECT_EQ(engine::detail::unwiped_bytes(), 0U);
    }
}

// A call that asks for progress hears it on the calling thread, ending at all of its steps.
TEST(ScryptEngine, ProgressEndsAtEveryStep) {
    const crypto::Bytes pw{'p', 'w'}, salt{'s'};
    const crypto::ScryptParams job{.password = pw, .salt = salt, .n = 1 << 18, .r = 2, .p = 2, .dklen = 32};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    const auto derived = engine::derive_prefix(std::span(&job, 1), {}, [&](std::uint64_t done, std::uint64_t total) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        heard.emplace_back(done, total);
    });
    ASSERT_FALSE(derived.error);
    EXPECT_FALSE(elsewhere);
    const std::uint64_t steps = 2U * (1U << 18) * 2U;
    for (const auto& [done, total] : heard) {
        EXPECT_EQ(total, steps);
        EXPECT_LE(done, total);
    }
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(steps, steps));
}

TEST(ScryptEngine, PlanFitsTheMemory) {
    const std::uint64_t keystore = engine::lane_bytes(262144, 8);
    EXPECT_GT(keystore, 256 * MIB);
    EXPECT_LT(keystore, 257 * MIB);
    struct Case {
        std::uint64_t units, budget;
        std::size_t cores, max_lanes;
        engine::detail::Plan expected;
    };
    const Case cases[] = {
        {1, 12 * 1024 * MIB, 2, 8, {1, 1}},      // one derivation: one worker, one lane
        {2, 12 * 1024 * MIB, 2, 8, {2, 1}},      // one per core
        {16, 12 * 1024 * MIB, 2, 8, {2, 8}},     // full lanes on both cores
        {100, 12 * 1024 * MIB, 2, 8, {2, 8}},    // never more lanes than the kernel runs at once
        {9, 12 * 1024 * MIB, 2, 8, {2, 5}},      // the work split evenly
        {100, 12 * 1024 * MIB, 1, 8, {1, 8}},    // one core
        {100, 12 * 1024 * MIB, 16, 4, {16, 2}},  // many cores: 47 lanes fit, two per worker
        {100, 2 * 1024 * MIB, 2, 8, {2, 3}},     // 2 GiB: seven lanes in all, three per worker
        {100, 512 * MIB, 2, 8, {1, 1}},          // 512 MiB: one lane still fits
        {100, keystore, 2, 8, {1, 1}},           // exactly one lane's worth
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units, " + std::to_string(c.budget / MIB) + " MiB");
        const auto plan = engine::detail::plan(c.units, keystore, c.cores, c.budget, c.max_lanes);
        EXPECT_EQ(plan.workers, c.expected.workers);
        EXPECT_EQ(plan.lanes, c.expected.lanes);
        EXPECT_LE(plan.workers * plan.lanes * keystore, c.budget);
    }
    struct Refusal {
        std::uint64_t budget;
        std::string message;
    };
    const Refusal refusals[] = {
        {100 * MIB, "Not enough memory for the key derivation: it needs 257 MiB, and 100 MiB are available."},
        {keystore - 1, "Not enough memory for the key derivation: it needs 257 MiB, and 256 MiB are available."},
        {0, "Not enough memory for the key derivation: it needs 257 MiB, and 0 MiB are available."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT([&] { engine::detail::plan(3, keystore, 2, c.budget, 8); },
                    ThrowsMessage<std::runtime_error>(StrEq(c.message)));
    }
}

// A single-board computer of 64-bit Arm with 4 GiB and four cores, as the budget sees it: every
// keystore lane takes a little over 256 MiB, and the plan must fit under each limit, with the
// margin the rest of the run needs, while it keeps every core busy whenever four lanes fit.
TEST(ScryptEngine, PlanOnAFourGibBoardOfFourCores) {
    using State = memory_limits::State;
    const std::uint64_t keystore = engine::lane_bytes(262144, 8);
    const std::uint64_t margin = 128 * MIB;  // what a cgroup's room keeps for the rest of the run
    struct Case {
        std::string name;
        State state;
        std::uint64_t units;
        engine::detail::Plan expected;
    };
    const Case cases[] = {
        // Half of 3.5 GiB is 1792 MiB: six lanes fit, one on each core.
        {"3.5 GiB available, no limit", {.available = 3584 * MIB}, 100, {4, 1}},
        // The limit leaves 1900 MiB past the margin: half of what is available still binds.
        {"3.5 GiB available, a 2 GiB cgroup with 20 MiB in use",
         {.available = 3584 * MIB, .cgroup_room = 2048 * MIB - 20 * MIB},
         100,
         {4, 1}},
        // 1004 MiB of room less the margin leaves 876 MiB: three lanes, so one core waits.
        {"3.5 GiB available, a 1 GiB cgroup with 20 MiB in use",
         {.available = 3584 * MIB, .cgroup_room = 1024 * MIB - 20 * MIB},
         100,
         {3, 1}},
        // A one-validator run derives one key at a time.
        {"one derivation", {.available = 3584 * MIB, .cgroup_room = 2048 * MIB - 20 * MIB}, 1, {1, 1}},
        // The same board with 8 GiB: fourteen lanes fit, three on each core.
        {"7.5 GiB available, no limit", {.available = 7680 * MIB}, 100, {4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t budget = memory_limits::budget(c.state, 0);
        const auto plan = engine::detail::plan(c.units, keystore, 4, budget, engine::detail::path_lanes(Path::neon));
        EXPECT_EQ(plan.workers, c.expected.workers);
        EXPECT_EQ(plan.lanes, c.expected.lanes);
        const std::uint64_t engine_bytes = plan.workers * plan.lanes * keystore;
        EXPECT_LE(engine_bytes, *c.state.available / 2);
        if (c.state.cgroup_room) {
            EXPECT_LE(engine_bytes + margin, *c.state.cgroup_room);
        }
    }
}

TEST(ScryptEngineSlow, KeystoreParametersMatchTheVectorAndOpenSsl) {
    // The published keystore-parameter case and a second job of other inputs, side by side in
    // the public call, then a single derivation through crypto::scrypt on the kept memory.
    const auto& c = rfc_scrypt().back();
    ASSERT_EQ(c["n"], 262144);
    JobSet set;
    set.add(hex(c["password"]), hex(c["salt"]), 262144, 8, 1, 32);
    set.add(crypto::Bytes{'o', 't', 'h', 'e', 'r'}, crypto::Bytes(32, 0x42), 262144, 8, 1, 32);
    const auto other = hex_of(crypto::detail::scrypt_raw(set.params[1]));
    std::vector<std::size_t> done;
    const auto keys = engine::derive_all(set.params, [&](std::size_t k) { done.push_back(k); });
    EXPECT_THAT(hexes(keys), ElementsAre(c["dk"].get<std::string>(), other));
    std::sort(done.begin(), done.end());
    EXPECT_THAT(done, ElementsAre(0U, 1U));
    EXPECT_EQ(hex_of(crypto::scrypt(set.params[0])), c["dk"]);
}

TEST(ScryptEngineSlow, ProgressMovesWithinOneKernelCall) {
    // One derivation at the keystore's cost runs as a single kernel call on one lane for a second
    // or more, while the calling thread reports every quarter of a second: the kernel adds its
    // steps as it goes, so the reports in between show part of them, never go back, and the last
    // one holds them all. A count added only when the call returns would show 0 until the end.
    const crypto::Bytes pw{'m', 'o', 'v', 'e', 's'}, salt(32, 0x29);
    const crypto::ScryptParams job{.password = pw, .salt = salt, .n = 262144, .r = 8, .p = 1, .dklen = 32};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
    const auto derived = engine::derive_prefix(
        std::span(&job, 1), {}, [&](std::uint64_t done, std::uint64_t total) { heard.emplace_back(done, total); });
    ASSERT_FALSE(derived.error);
    ASSERT_EQ(derived.keys.size(), 1U);
    EXPECT_EQ(hex_of(derived.keys[0]), hex_of(crypto::detail::scrypt_raw(job)));
    const std::uint64_t steps = 2U * 262144U;
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(steps, steps));
    const auto between = std::count_if(heard.begin(), heard.end(), [&](const auto& report) {
        return report.second == steps && report.first > 0 && report.first < steps;
    });
    EXPECT_GT(between, 0);
}

TEST(ScryptEngineSlow, KeystoreCostOnEveryPathAtFullWidth) {
    // One job at the keystore's n and r whose p fills every path's widest kernel once and starts
    // another set: p lanes of different blocks, each with 256 MiB of its own, on one worker so
    // that at most sixteen lanes' memory is mapped.
    JobSet set;
    set.add(crypto::Bytes{'w', 'i', 'd', 'e'}, crypto::Bytes(32, 0x17), 262144, 8, 17, 32);
    const auto expected = set.reference();
    for (const Path path : engine::detail::available_paths()) {
        const Layout layout{.workers = 1, .lanes = engine::detail::path_lanes(path), .path = path};
        SCOPED_TRACE(describe(layout));
        EXPECT_EQ(hexes(engine::detail::derive_all_with(set.params, layout)), expected);
    }
    engine::detail::release_working_memory();
}

}  // namespace
