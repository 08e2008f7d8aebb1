// generate-exit end to end: the built program behind files for the scripted runs (the published
// exits as golden files, a keystore against the mnemonic, the refused inputs) and on a
// pseudo-terminal for the prompts. The end of input and the interrupt key at each prompt are
// tested with those of the other commands, in tests/cli/terminal_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/keystores.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace bls = quelvar::crypto::bls;
namespace credentials = quelvar::credentials;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
using nlohmann::ordered_json;
namespace golden = quelvar::tests::golden;
namespace keystore = quelvar::key_handling::keystore;
namespace path = quelvar::key_handling::key_derivation::path;
namespace settings = quelvar::protocol::settings;
using quelvar::tests::catalog;
using quelvar::tests::crlf;
using quelvar::tests::entries;
using quelvar::tests::error_text;
using quelvar::tests::ProgramResult;
using quelvar::tests::PtySession;
using quelvar::tests::run_program;
using quelvar::tests::shown;
using quelvar::tests::TempDir;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::SizeIs;

namespace {

// The scripted runs and signing_key both start from this phrase, which is also the golden files'
// phrase, so a key derived here can be checked against an exit that the program signed on its own.
constexpr std::string_view MNEMONIC = golden::MNEMONIC;
// write_keystore encrypts under this password and the runs that should open such a keystore pass
// it back; the terminal test also searches the whole session for it, so it must not be a word that
// the program prints anyway.
constexpr std::string_view KEYSTORE_PASSWORD = "keystore-password-7";

// Compared as the whole of standard output in the test of a file that is not a keystore, where one
// more character, such as a prompt, would fail the comparison.
const std::string BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n\n";
// The tail of the chain prompt after its catalog text: the accepted names in the order shown, then
// the default in brackets. A chain added to or removed from that prompt has to be changed here
// too.
const std::string FIRST_CHAIN_CHOICES = " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: ";

// The command's texts, and the mnemonic's from the shared catalog.
std::string ge(std::string_view key, std::string_view member = {}) {
    // Messages sit directly under the command and prompts one level deeper, under their option:
    // ge("err_epoch") looks up two keys, ge("arg_chain", "prompt") three.
    if (member.empty()) return catalog("en", "cli/generate_exit", {"generate_exit", key});
    return catalog("en", "cli/generate_exit", {"generate_exit", key, member});
}
// Serves the negative check at the end of the terminal test: the mnemonic's prompt must be absent
// from a keystore run.
std::string em(std::string_view key, std::string_view member) {
    return catalog("en", "cli/existing_mnemonic", {"existing_mnemonic", key, member});
}

// Derives the key in the test process, with an empty mnemonic password because the runs pass none.
// Index 3 gives the path m/12381/3600/3/0/0; the expected exits and the test keystores both come
// from here, so they agree on what key 3 is.
crypto::SecretKey signing_key(std::uint64_t index) {
    return path::mnemonic_and_path_to_key(
        {.mnemonic = MNEMONIC, .path = "m/12381/3600/" + std::to_string(index) + "/0/0", .password = ""});
}

// The keystore of key `index` under KEYSTORE_PASSWORD, with the lightest key derivation the tool opens.
// tests (PBKDF2 over SHA-512, two rounds); the tool reads any derivation that a keystore names.
fs::path write_keystore(const fs::path& folder, std::uint64_t index) {
    // Each test that needs a keystore pays for an encryption here and for a decryption in the
    // program, so the cost of the derivation counts twice.
    const keystore::KeystoreCrypto& cheap = quelvar::tests::light_keystore_crypto();
    const auto sk = signing_key(index);
    // Must stay the same path as the one signing_key uses, or the keystore would describe another
    // key than the one it holds.
    const std::string key_path = "m/12381/3600/" + std::to_string(index) + "/0/0";
    // The index in the name keeps two keystores apart in one folder, which RefusedInputs relies on
    // when it writes those of keys 0 and 1.
    const fs::path file = folder / ("keystore-" + std::to_string(index) + ".json");
    keystore::Keystore::encrypt(cheap, {.secret = sk.value, .password = KEYSTORE_PASSWORD, .path = key_path})
        .save(file);
    return file;
}

// "voluntary_exit-<index>-<whole seconds>.json"
bool is_exit_name(const std::string& name, std::uint64_t validator_index) {
    // The closing dash ends the index, so that a file of validator 57 does not pass for one of
    // validator 5.
    const std::string prefix = "voluntary_exit-" + std::to_string(validator_index) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
    // The 5 is the length of ".json". For validator 5, "voluntary_exit-5-1700000000.json" has 32
    // characters and a prefix of 17, which leaves 10 digits. The subtraction cannot wrap: the
    // prefix ends in a dash and the suffix starts with a dot, so the two cannot overlap in a name
    // that passed both checks.
    const auto digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 5);
    // The test for emptiness is needed because all_of is true for an empty range, which would
    // accept a name without its seconds.
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Puts the program's own options before the command name and the command's options after it, in
// the order given; RefusedInputs depends on that order being kept. Tests that answer prompts build
// their arguments themselves, without --non_interactive.
std::vector<std::string> scripted(std::vector<std::string> options) {
    std::vector<std::string> args = {"--language", "en", "--non_interactive", "generate-exit"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The expected file of key `key_index` for `validator_index`.
std::string expected_exit(std::uint64_t key_index, std::uint64_t validator_index, std::uint64_t epoch,
                          const settings::BaseChainSetting& chain) {
    // Signs through the library and returns the text of the file, so a test can compare whole
    // files. Key and validator are separate arguments because the two numbers are unrelated: a run
    // that starts at key 3 may sign for validator 77.
    return credentials::voluntary_exit_json(credentials::sign_voluntary_exit(
        signing_key(key_index), {.epoch = epoch, .validator_index = validator_index, .chain_setting = chain}));
}

// Held without the 0x prefix, which both users add: the JSON below and the setting built in the
// devnet test. Its 64 digits make 32 bytes.
const std::string DEVNET_ROOT = "a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00";
// The first raw string stops inside the quotes of the root's value, so either ending has to begin
// with the closing quote. With false the object ends right after the root, which is the input for
// the refusal of a setting without an exit fork version.
std::string devnet_setting(bool with_exit_version) {
    return R"({"network_name": "quelnet", "genesis_fork_version": "0x10000910", "genesis_validator_root": "0x)" +
           DEVNET_ROOT + (with_exit_version ? R"(", "exit_fork_version": "0x50000910"})" : R"("})");
}

}  // namespace

// ---- Scripted runs

// The published exits, written by the program: only the second in the file name can differ.
TEST(GenerateExit, WritesThePublishedExits) {
    // The numbers are strings because they go onto the command line as they are; the validator
    // index alone is turned back into a number, for the check of the file name.
    struct Case {
        std::string golden, chain, start_index, validator_index, epoch;
    };
    // The first case has zero for key, validator and epoch; the second has three different values,
    // 1, 123456 and 194048, so that mixing up two of them would change the signed file.
    for (const Case& c : {Case{"voluntary_exit_mainnet", "mainnet", "0", "0", "0"},
                          Case{"voluntary_exit_hoodi", "hoodi", "1", "123456", "194048"}}) {
        SCOPED_TRACE(c.golden);
        // A new folder for each case, so that the count of one file below speaks of this run
        // alone.
        TempDir dir;
        std::vector<std::string> options = {
            "--mnemonic",  std::string(MNEMONIC), "--chain",         c.chain,           "--validator_start_index",
            c.start_index, "--validator_indices", c.validator_index, "--output_folder", dir.path().string()};
        // The default epoch is 0.
        if (c.epoch != "0") options.insert(options.end(), {"--epoch", c.epoch});
        // Standard input is empty: a scripted run must get everything from its options.
        const ProgramResult r = run_program(scripted(options), "", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const fs::path folder = dir.path() / "voluntary_exits";
        // The folder named in the message is the subfolder that the run made under
        // --output_folder, not the folder passed in.
        EXPECT_THAT(r.out, HasSubstr(ge("msg_creation_success") + folder.string() + "\n"));
        const auto files = entries(folder);
        ASSERT_THAT(files, SizeIs(1));
        EXPECT_TRUE(is_exit_name(files[0].filename().string(), std::stoull(c.validator_index))) << files[0];
        // The mask drops the special bits and leaves the nine access bits, which must be exactly
        // 0440: readable by owner and group, writable by nobody.
        EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
        EXPECT_EQ(file_handling::read_file(files[0]), file_handling::read_file(golden::file(c.golden)));
    }
}

// Consecutive keys from the start index, one file per validator; the working folder by default.
// The blanks around the list of indices are not pieces of it.
TEST(GenerateExit, SignsEachValidatorWithItsKeyFromTheStartIndex) {
    TempDir dir;
    // Keys go to validators by their place in the list, not by the size of the index: 77 stands
    // first and takes key 3, then 5 takes key 4. Giving the larger index first is what tells the
    // two rules apart.
    const ProgramResult r =
        run_program(scripted({"--mnemonic", std::string(MNEMONIC), "--chain", "sepolia", "--validator_start_index", "3",
                              "--validator_indices", " 77, 5 ", "--epoch", "12"}),
                    "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Beyond the exit status, the run must have nothing to report on standard error apart from the
    // warning about secrets, which error_text leaves out.
    EXPECT_EQ(error_text(r.err), "");
    const fs::path folder = dir.path() / "voluntary_exits";
    const auto files = entries(folder);
    ASSERT_THAT(files, SizeIs(2));
    const auto& sepolia = settings::get_chain_setting("sepolia");
    // Sorted by name: validator 5 (key 4), then validator 77 (key 3).
    EXPECT_TRUE(is_exit_name(files[0].filename().string(), 5)) << files[0];
    // The order of the two files does not depend on the seconds in their names, as the names
    // already differ at the first digit of the index, 5 against 7.
    EXPECT_TRUE(is_exit_name(files[1].filename().string(), 77)) << files[1];
    EXPECT_EQ(file_handling::read_file(files[0]), expected_exit(4, 5, 12, sepolia));
    EXPECT_EQ(file_handling::read_file(files[1]), expected_exit(3, 77, 12, sepolia));
}

// A keystore of the key signs the same exit as the mnemonic, byte for byte.
TEST(GenerateExit, AKeystoreSignsAsTheMnemonicDoes) {
    TempDir dir;
    // Key 3 here has to match the --validator_start_index of the mnemonic run below; the keystore
    // run takes no start index, since the file brings its one key.
    const fs::path keystore_file = write_keystore(dir.path(), 3);
    // Separate output folders let each run be checked for exactly one file, and no file name of
    // one run can meet that of the other.
    const fs::path from_keystore = dir.path() / "keystore", from_mnemonic = dir.path() / "mnemonic";
    fs::create_directory(from_keystore);
    fs::create_directory(from_mnemonic);
    const ProgramResult k =
        run_program(scripted({"--keystore", keystore_file.string(), "--keystore_password",
                              std::string(KEYSTORE_PASSWORD), "--chain", "hoodi", "--validator_indices", "42",
                              "--epoch", "7", "--output_folder", from_keystore.string()}),
                    "", dir.path());
    ASSERT_EQ(k.status, 0) << k.out << k.err;
    const ProgramResult m =
        run_program(scripted({"--mnemonic", std::string(MNEMONIC), "--validator_start_index", "3", "--chain", "hoodi",
                              "--validator_indices", "42", "--epoch", "7", "--output_folder", from_mnemonic.string()}),
                    "", dir.path());
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    const auto keystore_files = entries(from_keystore / "voluntary_exits");
    const auto mnemonic_files = entries(from_mnemonic / "voluntary_exits");
    ASSERT_THAT(keystore_files, SizeIs(1));
    ASSERT_THAT(mnemonic_files, SizeIs(1));
    EXPECT_TRUE(is_exit_name(keystore_files[0].filename().string(), 42));
    // Contents are compared and not names, as the two runs may finish in different seconds.
    EXPECT_EQ(file_handling::read_file(keystore_files[0]), file_handling::read_file(mnemonic_files[0]));
    // Equality of the two files would also hold if both runs signed wrongly in the same way; this
    // ties them to an exit made outside the program.
    EXPECT_EQ(file_handling::read_file(keystore_files[0]),
              expected_exit(3, 42, 7, settings::get_chain_setting("hoodi")));
}

// A devnet setting with an exit fork version takes the place of the chain, which is not asked.
TEST(GenerateExit, DevnetSettingSignsUnderItsExitVersion) {
    TempDir dir;
    // Without --non_interactive the run may ask, and the single line on standard input is the one
    // answer it gets. A question about the chain would use up that line.
    const ProgramResult r = run_program(
        {"--language", "en", "generate-exit", "--mnemonic", std::string(MNEMONIC), "--validator_start_index", "0",
         "--validator_indices", "9", "--devnet_chain_setting", devnet_setting(true)},
        "yes\n", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Searches for the start of the list of choices, which a chain prompt would print whatever its
    // wording.
    EXPECT_EQ(r.out.find("['mainnet'"), std::string::npos) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\n" + ge("msg_devnet_warning") + "\n"));
    const auto files = entries(dir.path() / "voluntary_exits");
    ASSERT_THAT(files, SizeIs(1));
    auto devnet = settings::get_devnet_chain_setting("quelnet", "0x10000910", "0x" + DEVNET_ROOT);
    // The helper above is given no exit version, so it is set by hand, to the bytes of the
    // 0x50000910 that devnet_setting(true) writes. Changing one without the other breaks the
    // signature comparison.
    devnet.EXIT_FORK_VERSION = crypto::hex_to_bytes("50000910");
    EXPECT_EQ(file_handling::read_file(files[0]), expected_exit(0, 9, 0, devnet));
}

// Every refused input ends the run before anything is written, with one message.
TEST(GenerateExit, RefusedInputs) {
    // The cases share this folder, so an exit file left by one of them would also fail those that
    // follow.
    TempDir dir;
    const fs::path keystore_file = write_keystore(dir.path(), 0);
    // Key 1's keystore naming key 0's public key.
    ordered_json swapped = ordered_json::parse(file_handling::read_file(write_keystore(dir.path(), 1)));
    // Just the public key is replaced. The encrypted part stays that of key 1, so the right
    // password still opens the file and the refusal has to come from comparing the key with the
    // name it carries.
    swapped["pubkey"] = ordered_json::parse(file_handling::read_file(keystore_file))["pubkey"];
    const fs::path other_keystore = dir.path() / "swapped.json";
    file_handling::write_read_only(other_keystore, file_handling::json_text(swapped));
    // Errors in how options are combined carry this usage text and end with status 2; refused
    // values and files give their bare message and status 1.
    const std::string usage_start =
        "Usage: quelvar generate-exit [OPTIONS]\nTry 'quelvar generate-exit --help' for help.\n\nError: ";
    // The message is compared for equality and not searched for, so a second message, or a usage
    // text where none belongs, fails the case.
    struct Case {
        std::string name;
        std::vector<std::string> options;
        int status;
        std::string message;  // all of standard error but the secret warning
    };
    const std::vector<std::string> mnemonic = {"--mnemonic", std::string(MNEMONIC), "--validator_start_index", "0"};
    // Takes the extra options by value and puts the mnemonic's in front, so a case lists just what
    // makes it fail: {"--epoch", "-1"} becomes the mnemonic, start index 0, then the epoch.
    const auto with_mnemonic = [&](std::vector<std::string> more) {
        more.insert(more.begin(), mnemonic.begin(), mnemonic.end());
        return more;
    };
    // The two cases with a keystore and two indices differ in the order of their options, as the
    // refusal must not depend on which is read first. The number cases sit on the edges:
    // 9223372036854775808 is 2^63, the first epoch refused for its size, and 4294967296 is 2^32,
    // one more than 32 bits hold. For "4, 9, 4" the message ends with the index that came twice,
    // 4.
    const std::vector<Case> cases = {
        {"both sources",
         {"--keystore", keystore_file.string(), "--mnemonic", std::string(MNEMONIC), "--validator_indices", "1"},
         2,
         usage_start +
             "Options '--keystore' and '--mnemonic' cannot be used together: the key comes from a keystore or from "
             "a mnemonic, not both.\n"},
        {"keystore and start index",
         {"--validator_start_index", "2", "--keystore", keystore_file.string(), "--validator_indices", "1"},
         2,
         usage_start +
             "Options '--keystore' and '--validator_start_index' cannot be used together: the key comes from a "
             "keystore or from a mnemonic, not both.\n"},
        {"keystore password without keystore", with_mnemonic({"--keystore_password", "x", "--validator_indices", "1"}),
         2, usage_start + "Option '--keystore_password' needs '--keystore'.\n"},
        {"keystore with two indices",
         {"--keystore", keystore_file.string(), "--keystore_password", std::string(KEYSTORE_PASSWORD),
          "--validator_indices", "1,2"},
         1,
         ge("err_keystore_one_index") + "\n"},
        {"two indices, then the keystore",
         {"--validator_indices", "1 2", "--keystore", keystore_file.string(), "--keystore_password",
          std::string(KEYSTORE_PASSWORD)},
         1,
         ge("err_keystore_one_index") + "\n"},
        {"wrong keystore password",
         {"--keystore", keystore_file.string(), "--keystore_password", "not-the-password", "--validator_indices", "1",
          "--chain", "mainnet"},
         1,
         catalog("en", "cli/input_files", {"input_files", "err_keystore_password"}) + "\n"},
        {"a keystore that names another key",
         {"--keystore", other_keystore.string(), "--keystore_password", std::string(KEYSTORE_PASSWORD),
          "--validator_indices", "1", "--chain", "mainnet"},
         1,
         catalog("en", "cli/input_files", {"input_files", "err_keystore_pubkey_mismatch"}) + "\n"},
        {"a chain and a devnet setting",
         with_mnemonic(
             {"--validator_indices", "1", "--chain", "hoodi", "--devnet_chain_setting", devnet_setting(true)}),
         2, usage_start + "Options '--chain' and '--devnet_chain_setting' exclude each other.\n"},
        {"devnet without exit fork version",
         with_mnemonic({"--validator_indices", "1", "--devnet_chain_setting", devnet_setting(false)}), 1,
         ge("err_devnet_exit_fork_version") + "\n"},
        {"negative epoch", with_mnemonic({"--validator_indices", "1", "--epoch", "-1"}), 1, ge("err_epoch") + "\n"},
        {"epoch beyond 63 bits", with_mnemonic({"--validator_indices", "1", "--epoch", "9223372036854775808"}), 1,
         ge("err_epoch") + "\n"},
        {"epoch not a number", with_mnemonic({"--validator_indices", "1", "--epoch", "1.5"}), 1,
         ge("err_epoch") + "\n"},
        {"repeated index", with_mnemonic({"--validator_indices", "4, 9, 4"}), 1,
         catalog("en", "utils/validation", {"validate_distinct_validator_indices", "err_repeated_index"}) + "4\n"},
        {"index beyond 32 bits", with_mnemonic({"--validator_indices", "4294967296"}), 1,
         catalog("en", "utils/validation", {"validate_int_range", "err_not_positive_integer"}) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = run_program(scripted(c.options), "", dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(error_text(r.err), c.message);
        EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
        // The folder itself must be missing, which asks more than finding it empty: a refused run
        // may not even create it.
        EXPECT_FALSE(fs::exists(dir.path() / "voluntary_exits"));
    }
}

// The files are published as one set: when the name of one is taken, no file of the run is
// kept. The name carries the second of writing, so every name that the second validator's file
// can reach is taken by a folder beforehand; those stay as they were.
TEST(GenerateExit, ATakenNameKeepsNoFileOfTheRun) {
    TempDir dir;
    // The expected error is built from this path, so links in the temporary path are resolved
    // first; otherwise one folder could be spelled in two ways.
    const fs::path base = fs::canonical(dir.path());
    const fs::path folder = base / "voluntary_exits";
    fs::create_directory(folder);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Covers 302 seconds: if now is 1000, the names from 998 to 1299 are taken. The run has to
    // write within that span, so a much slower program would need a longer one.
    for (auto t = now - 2; t < now + 300; ++t) {
        fs::create_directory(folder / ("voluntary_exit-8-" + std::to_string(t) + ".json"));
    }
    const auto before = entries(folder);
    // Validator 7 comes first and its name is free, so its file could be written. That it is
    // missing afterwards is what shows that the files stand or fall together.
    const ProgramResult r = run_program(scripted({"--mnemonic", std::string(MNEMONIC), "--chain", "mainnet",
                                                  "--validator_start_index", "0", "--validator_indices", "7 8"}),
                                        "", base);
    EXPECT_EQ(r.status, 1);
    // The second in the taken name is not known beforehand, so the message is matched up to that
    // point and again from its end.
    const std::string start = "The file " + (folder / "voluntary_exit-8-").string();
    EXPECT_THAT(error_text(r.err), testing::StartsWith(start));
    EXPECT_THAT(error_text(r.err), EndsWith(" already exists; nothing was replaced.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
    // Comparing with the earlier listing covers both sides: the folders that were there remain,
    // and neither an exit for validator 7 nor a leftover of the run has joined them.
    EXPECT_EQ(entries(folder), before);
}

// A file that is not a keystore ends the run before its password is asked for.
TEST(GenerateExit, AFileThatIsNotAKeystoreEndsTheRunAtOnce) {
    TempDir dir;
    const fs::path not_json = dir.path() / "notes.txt";
    file_handling::write_read_only(not_json, "not a keystore");
    // The run is interactive, and its input holds a password and an index that would answer the
    // prompts. It therefore has to stop because of the file and not for lack of input.
    const ProgramResult r = run_program({"--language", "en", "generate-exit", "--keystore", not_json.string()},
                                        std::string(KEYSTORE_PASSWORD) + "\n1\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER);
    // Matched only at its start, since the text after the last colon describes the JSON error in
    // detail.
    EXPECT_THAT(r.err, testing::StartsWith("This file cannot be read as a keystore: " + not_json.string() +
                                           "\nThe file " + not_json.string() + " is not valid JSON: "));
    EXPECT_FALSE(fs::exists(dir.path() / "voluntary_exits"));
}

// ---- On a terminal

// From a keystore: the chain, then the hidden password (asked again when it does not open the
// keystore), then the one validator index; nothing of the mnemonic is asked.
TEST(GenerateExit, KeystoreRunOnATerminal) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path keystore_file = write_keystore(base, 2);
    // Each step below waits for a prompt before it sends the answer, so the order of the expect
    // calls is the order of questions that the test demands.
    PtySession session({"--language", "en", "generate-exit", "--keystore", keystore_file.string()}, base);
    ASSERT_TRUE(session.expect(ge("arg_chain", "prompt") + FIRST_CHAIN_CHOICES)) << session.output();
    session.send_line("hoodi");
    const std::string password_prompt = shown(ge("arg_keystore_password", "prompt"));
    ASSERT_TRUE(session.expect(password_prompt)) << session.output();
    // Read after the prompt has appeared, when the program is waiting for the password; before
    // that, the state of the echo would say nothing about this prompt.
    EXPECT_FALSE(session.echo_on());
    session.send_line("wrong-password");
    // The wrong password draws no error yet: the index is asked first, and the password is tried
    // once a usable index has been given.
    ASSERT_TRUE(session.expect(shown(ge("arg_validator_indices", "prompt")))) << session.output();
    // Two indices are refused for a keystore, and asked again.
    session.send_line("1, 2");
    // Error and repeated prompt are expected as one piece, so nothing may be printed between them.
    ASSERT_TRUE(
        session.expect(crlf(ge("err_keystore_one_index") + "\n") + shown(ge("arg_validator_indices", "prompt"))))
        << session.output();
    session.send_line("31");
    // After the failed attempt the password alone is asked again. The index 31 is kept, as the
    // review below shows it without a new question.
    ASSERT_TRUE(session.expect(crlf(catalog("en", "cli/input_files", {"input_files", "err_keystore_password"}) + "\n") +
                               password_prompt))
        << session.output();
    // The echo is checked a second time because the repeated prompt has to hide its input as the
    // first one did.
    EXPECT_FALSE(session.echo_on());
    session.send_line(std::string(KEYSTORE_PASSWORD));
    // The review names the keystore's key and the validator, then asks.
    ASSERT_TRUE(session.expect("  Key index 2, validator index 31, public key:\r\n")) << session.output();
    ASSERT_TRUE(session.expect("Type yes to sign, or anything else to stop without signing: ")) << session.output();
    session.send_line("yes");
    const fs::path folder = base / "voluntary_exits";
    ASSERT_TRUE(session.expect(crlf(ge("msg_creation_success") + folder.string() + "\n"))) << session.output();
    ASSERT_TRUE(session.expect(ge("msg_pause").substr(1))) << session.output();
    // One key without a line end is enough to finish the pause, after which the program must end
    // with status 0.
    session.send("x");
    EXPECT_EQ(session.wait(), 0);
    // Looks through the whole session, so the password may not show up in a later message either,
    // such as the review.
    EXPECT_THAT(session.output(), Not(HasSubstr(std::string(KEYSTORE_PASSWORD))));
    EXPECT_THAT(session.output(), Not(HasSubstr(em("arg_mnemonic", "prompt"))));
    const auto files = entries(folder);
    ASSERT_THAT(files, SizeIs(1));
    // No epoch was given or asked for in this session, so the exit is expected for epoch 0, signed
    // with key 2 for validator 31 on the chain chosen at the first prompt.
    EXPECT_EQ(file_handling::read_file(files[0]), expected_exit(2, 31, 0, settings::get_chain_setting("hoodi")));
}
