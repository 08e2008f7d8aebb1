// Output files are never replaced, and a file that cannot be written ends the run: through
// the batch with a fixed clock, and through the built program behind pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/cli/input_files.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/scripted_terminal.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace file_handling = quelvar::os::file_handling;
namespace settings = quelvar::protocol::settings;
using quelvar::exceptions::OSError;
using quelvar::tests::hex_of;
using quelvar::tests::ScriptedTerminal;
using quelvar::tests::SECRET_WARNING;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The published BIP-39 vector mnemonic of all-zero entropy, and a published address with its
// mixed-case checksum.
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
constexpr std::string_view KEYSTORE_PASSWORD = "final-password-2";
constexpr std::int64_t NOW = 1700000000;

std::string already_exists(const fs::path& path) {
    return "The file " + path.string() + " already exists; nothing was replaced.";
}

// The names in `folder`, hidden ones included, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const settings::BaseChainSetting& mainnet() { return settings::get_chain_setting(settings::MAINNET); }

// One credential at `index` whose files are named by a clock stopped at NOW.
credentials::CredentialList batch_at_now(std::uint64_t index) {
    const std::vector<std::uint64_t> amounts = {constants::MAX_DEPOSIT_AMOUNT};
    return credentials::CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                                       .mnemonic_password = "",
                                                       .num_keys = 1,
                                                       .amounts = amounts,
                                                       .chain_setting = mainnet(),
                                                       .start_index = index,
                                                       .hex_zel1_withdrawal_address = CHECKSUM_ADDRESS,
                                                       .clock = [] { return NOW; }});
}

// The change of the withdrawal credentials of the batch's key for validator 5, in a file named by NOW.
fs::path changes_at_now(const credentials::CredentialList& batch, const fs::path& folder) {
    const std::vector<quelvar::crypto::SecretKey> keys = {batch.credentials()[0].withdrawal_sk()};
    const std::vector<std::uint64_t> indices = {5};
    return credentials::export_bls_to_execution_change_json(folder, {.withdrawal_keys = keys,
                                                                     .validator_indices = indices,
                                                                     .execution_address = CHECKSUM_ADDRESS,
                                                                     .chain_setting = mainnet(),
                                                                     .clock = [] { return NOW; }});
}

struct RunResult {
    int status = -1;  // exit status, or 128 + n after signal n
    std::string out, err;
};

// Runs the built program in `cwd` with `args`, standard input empty and both output streams
// read through pipes. A pipe is not bound by a file size limit, so `file_size_limit`, set in the
// child with SIGXFSZ ignored, applies to the files that the program writes and to nothing else.
RunResult run_program(const std::vector<std::string>& args, const fs::path& cwd,
                      std::optional<rlim_t> file_size_limit = std::nullopt) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const std::string program = QUELVAR_BINARY;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Without a controlling terminal, as in a script: the program has nowhere to send what it
        // keeps off a redirected output, whatever terminal the tests run from.
        ::setsid();
        const int in_fd = ::open("/dev/null", O_RDONLY);
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (file_size_limit) {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit { *file_size_limit, *file_size_limit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult run;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const auto n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_pipes;
            } else {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (run.err.starts_with(SECRET_WARNING)) run.err.erase(0, SECRET_WARNING.size());
    return run;
}

// A change-file run for key 0 of MNEMONIC, writing into `folder`/bls_to_execution_changes.
std::vector<std::string> change_run(const fs::path& folder) {
    const auto key = credentials::Credential({.mnemonic = MNEMONIC,
                                              .mnemonic_password = "",
                                              .index = 0,
                                              .amount = constants::MAX_DEPOSIT_AMOUNT,
                                              .chain_setting = mainnet()});
    // clang-format off
    return {"--language", "en", "--non_interactive", "generate-bls-to-execution-change",
            "--bls_to_execution_changes_folder", folder.string(),
            "--chain", "mainnet",
            "--mnemonic", std::string(MNEMONIC),
            "--validator_start_index", "0",
            "--validator_indices", "5",
            "--bls_withdrawal_credentials_list", hex_of(key.withdrawal_credentials()),
            "--execution_address", std::string(CHECKSUM_ADDRESS)};
    // clang-format on
}

// A key-generation run for key 0 of MNEMONIC, writing into `folder`/validator_keys.
std::vector<std::string> keystore_run(const fs::path& folder) {
    // clang-format off
    return {"--language", "en", "--non_interactive", "existing-mnemonic",
            "--mnemonic", std::string(MNEMONIC),
            "--mnemonic-password", "",
            "--validator_start_index", "0",
            "--num_validators", "1",
            "--folder", folder.string(),
            "--chain", "mainnet",
            "--keystore_password", std::string(KEYSTORE_PASSWORD),
            "--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)};
    // clang-format on
}

// Files that an earlier run would have written in `folder`: one per second, from two seconds
// ago to five minutes ahead, so that whatever second the next run reads, its name is taken.
// Each holds its own name and has mode 0440; returned by path.
std::map<fs::path, std::string> earlier_run_files(const fs::path& folder, std::string_view prefix) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::map<fs::path, std::string> files;
    for (auto t = now - 2; t < now + 300; ++t) {
        const auto path = folder / (std::string(prefix) + std::to_string(t) + ".json");
        files[path] = "earlier run, " + path.filename().string();
        std::ofstream(path, std::ios::binary) << files[path];
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    }
    return files;
}

void expect_unchanged(const std::map<fs::path, std::string>& files) {
    for (const auto& [path, text] : files) {
        ASSERT_EQ(file_handling::read_file(path), text) << path;
        ASSERT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
    }
}

// The path that `err` names after `start`, when it reads start + path + end + "\n" exactly
// and the path is one of `files`.
std::optional<fs::path> named_file(const std::string& err, const std::string& start, const std::string& end,
                                   const std::map<fs::path, std::string>& files) {
    if (!err.starts_with(start) || !err.ends_with(end + "\n")) return std::nullopt;
    const fs::path path = err.substr(start.size(), err.size() - start.size() - end.size() - 1);
    return files.contains(path) ? std::optional<fs::path>(path) : std::nullopt;
}

// A run whose first file's name is taken beforehand.
struct NameTakenCase {
    std::string name;
    std::string folder;  // where the run writes, in the folder it is given
    std::string prefix;  // of the first file's name, before the second
    std::function<std::vector<std::string>(const fs::path& folder)> args;
    bool full_cost = false;  // runs scrypt at full cost before the file is written
};

void PrintTo(const NameTakenCase& c, std::ostream* os) { *os << c.name; }
std::string name_taken_case_name(const testing::TestParamInfo<NameTakenCase>& param_info) {
    return param_info.param.name;
}

// The cases that run scrypt at full cost, or the others.
std::vector<NameTakenCase> name_taken_cases(bool full_cost) {
    const NameTakenCase all[] = {
        {"ChangeFile", "bls_to_execution_changes", "bls_to_execution_change-", change_run, false},
        {"Keystore", "validator_keys", "keystore-m_12381_3600_0_0_0-", keystore_run, true},
    };
    std::vector<NameTakenCase> cases;
    std::copy_if(std::begin(all), std::end(all), std::back_inserter(cases),
                 [&](const NameTakenCase& c) { return c.full_cost == full_cost; });
    return cases;
}

void expect_name_taken_ends_the_run(const NameTakenCase& c) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path output_folder = base / c.folder;
    fs::create_directory(output_folder);
    const auto earlier = earlier_run_files(output_folder, c.prefix);

    const RunResult r = run_program(c.args(base), base);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(named_file(r.err, "The file ", " already exists; nothing was replaced.", earlier)) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
    expect_unchanged(earlier);
    EXPECT_EQ(names_in(output_folder).size(), earlier.size());
}

}  // namespace

// Two batches whose clock reads the same second: the second one's deposit-data and change
// files are refused by name, and the first one's stay byte for byte.
TEST(Publish, SameSecondKeepsTheFirstBatchsFiles) {
    TempDir dir;
    ScriptedTerminal quiet({});
    const auto first = batch_at_now(0), second = batch_at_now(1);
    const auto deposits = first.export_deposit_data_json(dir.path());
    const auto changes = changes_at_now(first, dir.path());
    EXPECT_EQ(deposits, dir.path() / ("deposit_data-" + std::to_string(NOW) + ".json"));
    EXPECT_EQ(changes, dir.path() / ("bls_to_execution_change-" + std::to_string(NOW) + ".json"));
    const std::string deposits_text = file_handling::read_file(deposits);
    const std::string changes_text = file_handling::read_file(changes);

    EXPECT_THAT([&] { (void)second.export_deposit_data_json(dir.path()); },
                ThrowsMessage<OSError>(StrEq(already_exists(deposits))));
    EXPECT_THAT([&] { (void)changes_at_now(second, dir.path()); },
                ThrowsMessage<OSError>(StrEq(already_exists(changes))));
    EXPECT_EQ(file_handling::read_file(deposits), deposits_text);
    EXPECT_EQ(file_handling::read_file(changes), changes_text);
    // The first batch's files are those of key 0, not key 1.
    EXPECT_THAT(deposits_text, HasSubstr(hex_of(first.credentials()[0].signing_pk())));
    EXPECT_THAT(deposits_text, Not(HasSubstr(hex_of(second.credentials()[0].signing_pk()))));
    EXPECT_THAT(names_in(dir.path()), ElementsAre(changes.filename().string(), deposits.filename().string()));
}

// A file size limit fails the change file's write with EFBIG, as a full disk would.
TEST(Publish, ChangeFileThatCannotBeWrittenEndsTheRunAndLeavesNothing) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path output_folder = base / "bls_to_execution_changes";

    const RunResult r = run_program(change_run(base), base, 200);
    EXPECT_EQ(r.status, 1);
    // The file is written in the run's private folder inside the output folder.
    EXPECT_THAT(r.err, testing::MatchesRegex("Cannot write the file " + output_folder.string() +
                                             "/\\.quelvar-staging-[A-Za-z0-9]{6}/bls_to_execution_change-[0-9]+"
                                             "\\.json: File too large; nothing was written under that name\\.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
    // The run made the output folder, and takes it back with everything in it.
    EXPECT_FALSE(fs::exists(output_folder));

    // The same run without the limit writes the file: the limit alone made the difference.
    const RunResult unlimited = run_program(change_run(base), base);
    EXPECT_EQ(unlimited.status, 0) << unlimited.err;
    EXPECT_THAT(unlimited.out, HasSubstr("Success!"));
    EXPECT_THAT(names_in(output_folder), testing::SizeIs(1));
}

// An earlier run's files take every name that a run's first file can get: the run ends when it
// publishes, with nothing of it written, and the earlier files stay byte for byte. For a
// change-file run that file is its only one; for a key-generation run it is the first keystore,
// so no deposit-data file appears either, after full-cost scrypt derivations.
class PublishNameTaken : public testing::TestWithParam<NameTakenCase> {};
class PublishNameTakenSlow : public testing::TestWithParam<NameTakenCase> {};

TEST_P(PublishNameTaken, EndsTheRunAndKeepsTheEarlierFiles) { expect_name_taken_ends_the_run(GetParam()); }
TEST_P(PublishNameTakenSlow, EndsTheRunAndKeepsTheEarlierFiles) { expect_name_taken_ends_the_run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, PublishNameTaken, testing::ValuesIn(name_taken_cases(false)), name_taken_case_name);
INSTANTIATE_TEST_SUITE_P(Runs, PublishNameTakenSlow, testing::ValuesIn(name_taken_cases(true)), name_taken_case_name);

// A folder that the run cannot make is named in a plain, translated sentence, not as the system's
// error text: a name taken by a file, or by a link to nothing, and each error a file system may
// answer with.
TEST(Publish, AnOutputFolderThatCannotBeMadeIsNamedPlainly) {
    const auto sentence = [](std::string_view language, const std::string& key, const fs::path& path,
                             const std::string& cause = "") {
        std::string text = quelvar::tests::catalog(language, "cli/input_files", {"input_files", key});
        text.replace(text.find("{path}"), 6, path.string());
        if (const auto at = text.find("{cause}"); at != std::string::npos) text.replace(at, 7, cause);
        return text;
    };
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path taken = base / "taken";
    const fs::path dangling = base / "dangling";
    fs::create_directories(taken);
    fs::create_directories(dangling);
    file_handling::write_read_only(taken / "voluntary_exits", "not a folder");
    fs::create_symlink(base / "nowhere", dangling / "voluntary_exits");
    for (const auto& [folder, language] : {std::pair{taken, "en"}, std::pair{dangling, "fr"}}) {
        SCOPED_TRACE(folder.string());
        const auto r = quelvar::tests::run_program(
            {"--language", language, "--non_interactive", "generate-exit", "--chain", "mainnet", "--output_folder",
             folder.string(), "--mnemonic", std::string(MNEMONIC), "--mnemonic-password", "", "--validator_start_index",
             "0", "--validator_indices", "7"},
            "", base);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err,
                    testing::EndsWith(sentence(language, "err_output_taken", folder / "voluntary_exits") + "\n"));
        EXPECT_THAT(r.err, Not(HasSubstr("filesystem error")));
    }
    const fs::path path = base / "exits";
    const struct {
        std::errc code;
        std::string key;
    } codes[] = {
        {std::errc::file_exists, "err_output_taken"},
        {std::errc::not_a_directory, "err_output_taken"},
        {std::errc::no_such_file_or_directory, "err_output_missing"},
        {std::errc::filename_too_long, "err_output_name_too_long"},
        {std::errc::permission_denied, "err_output_denied"},
        {std::errc::operation_not_permitted, "err_output_denied"},
        {std::errc::no_space_on_device, "err_output_full"},
        {std::errc::read_only_file_system, "err_output_read_only"},
        {std::errc::io_error, "err_output_failed"},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.key);
        const std::error_code code = std::make_error_code(c.code);
        EXPECT_EQ(quelvar::cli::input_files::refusal_text(fs::filesystem_error("create_directory", path, code)),
                  sentence("en", c.key, path, code.message()));
    }
}
