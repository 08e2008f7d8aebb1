// Faults around the built program: signals at every moment, file-size and memory limits, a full
// file system, a closing pipe, absurd counts. After each the output folder holds either the
// whole verified set of the run or nothing of it, and never a hidden file.
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/credentials.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/verification.hpp"
#include "tests/support/fault_run.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace keystore = quelvar::key_handling::keystore;
namespace settings = quelvar::protocol::settings;
using quelvar::tests::catalog;
using quelvar::tests::entries;
using quelvar::tests::FaultResult;
using quelvar::tests::FaultRun;
using quelvar::tests::hex_of;
using quelvar::tests::run_with_faults;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// The published BIP-39 vector mnemonic of all-zero entropy.
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view PASSWORD = "fault-password-1";

std::vector<std::string> key_generation(const fs::path& folder, std::size_t count,
                                        std::string_view password = PASSWORD) {
    return {"--language",
            "en",
            "--non_interactive",
            "existing-mnemonic",
            "--mnemonic",
            std::string(MNEMONIC),
            "--validator_start_index",
            "0",
            "--num_validators",
            std::to_string(count),
            "--chain",
            "mainnet",
            "--keystore_password",
            std::string(password),
            "--folder",
            folder.string()};
}

// The whole set of a run of `count` validators from index 0: the keystores of their signing
// keys and a deposit-data file that verifies, all read-only, and nothing else.
void expect_whole_set(const fs::path& folder, std::size_t count) {
    const auto keystores = entries(folder, "keystore-");
    const auto deposits = entries(folder, "deposit_data-");
    ASSERT_EQ(keystores.size(), count);
    ASSERT_EQ(deposits.size(), 1U);
    EXPECT_EQ(entries(folder).size(), count + 1);
    const std::vector<std::uint64_t> amounts(count, constants::MAX_DEPOSIT_AMOUNT);
    const auto batch =
        credentials::CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                                    .mnemonic_password = "",
                                                    .num_keys = count,
                                                    .amounts = amounts,
                                                    .chain_setting = settings::get_chain_setting(settings::MAINNET),
                                                    .start_index = 0});
    EXPECT_TRUE(quelvar::verification::verify_deposit_data_json(deposits[0], batch.credentials()));
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(keystore::Keystore::from_file(keystores[k]).pubkey, hex_of(batch.credentials()[k].signing_pk()));
        EXPECT_EQ(fs::status(keystores[k]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read);
    }
}

// A run of generate-exit signing with the mnemonic's keys from index 0 for `validator_indices`.
std::vector<std::string> exit_generation(const fs::path& folder, const std::string& validator_indices) {
    return {"--language",
            "en",
            "--non_interactive",
            "generate-exit",
            "--mnemonic",
            std::string(MNEMONIC),
            "--validator_start_index",
            "0",
            "--validator_indices",
            validator_indices,
            "--chain",
            "mainnet",
            "--output_folder",
            folder.string()};
}

// The number of files in the private folders in `folder`, read while a run may remove them.
std::size_t staged_files(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(".quelvar-staging-")) continue;
        std::error_code inner;
        for (fs::directory_iterator file(it->path(), inner); !inner && file != end; file.increment(inner)) ++count;
    }
    return count;
}

void expect_no_hidden_file(const fs::path& folder) {
    for (const auto& entry : entries(folder)) {
        EXPECT_FALSE(entry.filename().string().starts_with(".")) << entry;
    }
}

// A memory cgroup of this process's own, limited to `bytes`, removed when it goes; absent where
// this machine lets no test make one.
class ScopedCgroup {
public:
    static std::optional<fs::path> make(std::uint64_t bytes, const fs::path& name) {
        std::ifstream own("/proc/self/cgroup");
        std::string line;
        while (std::getline(own, line)) {
            const auto first = line.find(':'), second = line.find(':', first + 1);
            if (second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            fs::path folder, limit;
            if (line.starts_with("0::")) {
                folder = fs::path("/sys/fs/cgroup") / fs::path(path).relative_path() / name;
                limit = "memory.max";
            } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
                       controllers.ends_with(",memory")) {
                folder = fs::path("/sys/fs/cgroup/memory") / fs::path(path).relative_path() / name;
                limit = "memory.limit_in_bytes";
            } else {
                continue;
            }
            std::error_code ec;
            if (!fs::create_directory(folder, ec)) continue;
            std::ofstream(folder / limit) << bytes << std::flush;
            std::ifstream check(folder / limit);
            std::uint64_t set = 0;
            if (check >> set && set <= bytes && fs::exists(folder / "cgroup.procs")) return folder;
            fs::remove(folder, ec);
        }
        return std::nullopt;
    }
};

}  // namespace

// A signal at any moment of a run: the run ends with 128 + n and "Aborted!", or finished first;
// either way the folder holds the whole set or nothing of the run.
TEST(FaultsSlow, ASignalAtAnyMomentLeavesTheWholeSetOrNothing) {
    std::size_t nothing = 0, whole = 0;
    for (const int delay_ms : {0, 5, 10, 15, 20, 25, 30, 40, 80, 150, 250, 400, 600, 900, 1300, 1900, 2800, 8000}) {
        for (const int signal_number : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::to_string(delay_ms) + " ms, signal " + std::to_string(signal_number));
            TempDir dir;
            const fs::path folder = dir.path() / "validator_keys";
            const FaultResult r = run_with_faults({.args = key_generation(dir.path(), 1),
                                                   .cwd = dir.path(),
                                                   .signal_after = std::chrono::milliseconds(delay_ms),
                                                   .signal_number = signal_number});
            if (r.status == 0) {
                expect_whole_set(folder, 1);
                ++whole;
            } else {
                // Before its handlers are in place, as it starts, the program simply ends.
                EXPECT_EQ(r.status, 128 + signal_number);
                if (!r.signalled) {
                    EXPECT_THAT(r.err, testing::EndsWith("Aborted!\n"));
                }
                // The run made the folder, so it takes the folder back too.
                EXPECT_FALSE(fs::exists(folder));
                ++nothing;
            }
            expect_no_hidden_file(folder);
            EXPECT_THAT(entries(dir.path()), testing::AnyOf(testing::IsEmpty(), testing::ElementsAre(folder)));
        }
    }
    std::printf("runs interrupted: %zu, runs that finished first: %zu\n", nothing, whole);
    EXPECT_GT(nothing, 0U);
}

// A file that grows past the file-size limit fails with its error, and the run leaves nothing.
TEST(FaultsSlow, AFileSizeLimitEndsTheRunWithItsErrorAndLeavesNothing) {
    TempDir dir;
    const fs::path folder = dir.path() / "validator_keys";
    // Room for each keystore of two validators, not for their deposit-data file.
    const FaultResult r =
        run_with_faults({.args = key_generation(dir.path(), 2), .cwd = dir.path(), .file_size_limit = 1024});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.signalled);
    EXPECT_THAT(r.err, MatchesRegex(".*Cannot write the file " + folder.string() +
                                    "/\\.quelvar-staging-[A-Za-z0-9]{6}/deposit_data-[0-9]+\\.json: File too large; "
                                    "nothing was written under that name\\.\n"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("Success!")));
    EXPECT_FALSE(fs::exists(folder));
}

// A file system with room for one file: the second cannot be written, and nothing stays.
TEST(FaultsSlow, AFullFileSystemEndsTheRunAndLeavesNothing) {
    TempDir dir;
    const fs::path mount_point = dir.path() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4k") != 0) {
        GTEST_SKIP() << "this machine lets no test mount a small file system";
    }
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount(point.c_str()); }
    } unmount{mount_point};
    const fs::path folder = mount_point / "validator_keys";
    const FaultResult r = run_with_faults({.args = key_generation(mount_point, 1), .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(": No space left on device; nothing was written under that name.\n"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_THAT(entries(mount_point), testing::IsEmpty());
}

// Output through a pipe that closes: the write fails, the run says so and leaves nothing.
TEST(Faults, AClosingPipeEndsTheRunWithItsError) {
    TempDir dir;
    const FaultResult r =
        run_with_faults({.args = key_generation(dir.path(), 1), .cwd = dir.path(), .close_output_after = 10});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.signalled);
    EXPECT_THAT(r.err, testing::EndsWith("Cannot write to standard output: Broken pipe\n"));
    EXPECT_THAT(entries(dir.path()), testing::IsEmpty());
}

// Counts whose validators cannot be held, and a password that would encrypt nothing, are refused
// before anything is written.
TEST(Faults, RefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string error;  // a regular expression
    };
    TempDir dir;
    const Case cases[] = {
        {"every index", key_generation(dir.path(), 4294967295),
         "Not enough memory for 4294967295 validators: they need 33554432 MiB beside the key derivation, and [0-9]+ "
         "MiB are available\\.\n"},
        {"ten million", key_generation(dir.path(), 10000000),
         "Not enough memory for 10000000 validators: they need 78125 MiB beside the key derivation, and [0-9]+ MiB "
         "are available\\.\n"},
        {"eight tabs", key_generation(dir.path(), 1, "\t\t\t\t\t\t\t\t"),
         "The password must be at least 8 characters long\\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FaultResult r = run_with_faults({.args = c.args, .cwd = dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, MatchesRegex("(.|\n)*" + c.error));
        EXPECT_THAT(entries(dir.path()), testing::IsEmpty());
    }
}

// An address-space limit: too small for one derivation, the run says so with the sizes before
// it writes anything; room for a few, the run plans within it and finishes.
TEST(FaultsSlow, AnAddressSpaceLimitIsPlannedWithin) {
    {
        TempDir dir;
        const FaultResult r = run_with_faults(
            {.args = key_generation(dir.path(), 1), .cwd = dir.path(), .address_space_limit = 600ULL << 20});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, MatchesRegex("(.|\n)*Not enough memory for the key derivation: it needs 257 MiB, and [0-9]+ "
                                        "MiB are available\\.\n"));
        EXPECT_THAT(entries(dir.path()), testing::IsEmpty());
    }
    TempDir dir;
    const FaultResult r = run_with_faults(
        {.args = key_generation(dir.path(), 3), .cwd = dir.path(), .address_space_limit = 1600ULL << 20});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_whole_set(dir.path() / "validator_keys", 3);
}

// A cgroup memory limit of 1 GiB, as a container or a service unit sets: the plan stays under
// it instead of meeting the kernel's out-of-memory killer.
TEST(FaultsSlow, ACgroupMemoryLimitIsPlannedWithin) {
    const std::string name = "quelvar-test-" + std::to_string(::getpid());
    const auto cgroup = ScopedCgroup::make(1ULL << 30, name);
    if (!cgroup) GTEST_SKIP() << "this machine lets no test make a memory cgroup";
    TempDir dir;
    const FaultResult r = run_with_faults(
        {.args = key_generation(dir.path(), 4), .cwd = dir.path(), .cgroup_procs = *cgroup / "cgroup.procs"});
    std::error_code ec;
    fs::remove(*cgroup, ec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.signalled);
    expect_whole_set(dir.path() / "validator_keys", 4);
}

// A run killed outright cannot take its files back: its private folder stays, holding signed
// exits. The next run in that folder overwrites and removes them, and says so in one line; a run
// with nothing to clear shows exactly what it showed before.
TEST(Faults, TheNextRunClearsWhatAKilledRunLeft) {
    TempDir dir;
    const fs::path folder = dir.path() / "voluntary_exits";
    std::string many;
    for (int k = 0; k < 99; ++k) many += (k == 0 ? "" : " ") + std::to_string(k);
    // The kill must land while the private folder holds files; a run that finished first, or
    // whose kill came too late, is cleared away and made again.
    std::size_t left = 0;
    for (int attempt = 0; attempt < 10 && left == 0; ++attempt) {
        fs::remove_all(folder);
        const FaultResult killed = run_with_faults({.args = exit_generation(dir.path(), many),
                                                    .cwd = dir.path(),
                                                    .signal_when = [&folder] { return staged_files(folder) > 0; },
                                                    .signal_number = SIGKILL});
        if (killed.status == 128 + SIGKILL) left = staged_files(folder);
    }
    ASSERT_GT(left, 0U) << "no kill landed while the run's files were staged";
    ASSERT_EQ(entries(folder, ".quelvar-staging-").size(), 1U);

    const FaultResult next = run_with_faults({.args = exit_generation(dir.path(), "1000"), .cwd = dir.path()});
    ASSERT_EQ(next.status, 0) << next.err;
    std::string line = catalog("en", "utils/staging", {"clear_stale_folders", "msg_cleared"});
    line.replace(line.find("{folders}"), 9, "1");
    line.replace(line.find("{files}"), 7, std::to_string(left));
    const auto at = next.out.find(line + "\n");
    ASSERT_NE(at, std::string::npos) << next.out;
    EXPECT_THAT(entries(folder, ".quelvar-staging-"), testing::IsEmpty());

    const FaultResult after = run_with_faults({.args = exit_generation(dir.path(), "1001"), .cwd = dir.path()});
    ASSERT_EQ(after.status, 0) << after.err;
    // The same output but the line of the clearing, and the validator index that the review names.
    std::string expected = std::string(next.out).erase(at, line.size() + 1);
    const std::string reviewed = "validator index 1000,";
    ASSERT_NE(expected.find(reviewed), std::string::npos) << expected;
    expected.replace(expected.find(reviewed), reviewed.size(), "validator index 1001,");
    EXPECT_EQ(after.out, expected);
    EXPECT_THAT(entries(folder, "voluntary_exit-1000-"), testing::SizeIs(1));
    EXPECT_THAT(entries(folder, "voluntary_exit-1001-"), testing::SizeIs(1));
    expect_no_hidden_file(folder);
}
