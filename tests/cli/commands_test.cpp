// The three commands end to end: the built program on a pseudo-terminal for the interactive
// paths and behind pipes for the scripted ones. Expected files are computed with the library
// from the same inputs; expected texts come from the shipped catalogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/cli/ascii_art.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace constants = quelvar::protocol::constants;
namespace file_handling = quelvar::os::file_handling;
namespace credentials = quelvar::credentials;
namespace golden = quelvar::tests::golden;
namespace keystore = quelvar::key_handling::keystore;
namespace settings = quelvar::protocol::settings;
using nlohmann::ordered_json;
using quelvar::tests::catalog;
using quelvar::tests::crlf;
using quelvar::tests::entries;
using quelvar::tests::error_text;
using quelvar::tests::hex_of;
using quelvar::tests::ProgramResult;
using quelvar::tests::PtySession;
using quelvar::tests::read_json;
using quelvar::tests::run_program;
using quelvar::tests::shown;
using quelvar::tests::TempDir;
using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

namespace {

// Published BIP-39 English vectors: all-zero entropy and 0x7f... entropy (12 words each);
// their passphrase "TREZOR" serves as the mnemonic password.
constexpr std::string_view ZERO_MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// This mnemonic has mixed words, so both spellings in the upper-case and abbreviated test change
// something: "legal" is cut to "lega", while "year" and "wave" have exactly four letters and stay
// whole.
constexpr std::string_view LEGAL_MNEMONIC =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::string_view MNEMONIC_PASSWORD = "TREZOR";
// A published address with its mixed-case checksum, and its normalised form.
constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// The program is given CHECKSUM_ADDRESS and the files it writes are compared with this lower-case
// form, so the comparisons also check that the address was normalised. `ADDRESS.substr(2)` drops
// the "0x" and leaves the 40 hex digits used inside withdrawal credentials.
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// The interactive test lists this password as a literal among the secrets that must stay off the
// screen. The two have to be changed together, or that check looks for a password that was not
// typed.
constexpr std::string_view KEYSTORE_PASSWORD = "final-password-2";

// Several tests compare the whole of standard output with this text, alone or followed by one
// prompt, so the line ends at both sides count. It is expected in English in the French runs too.
const std::string BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n\n";
// Two ANSI sequences: erase the whole display, then move the cursor to row 1, column 1. Tests put
// this in front of an expected text to prove that the text starts on an empty screen.
const std::string CLEAR_SCREEN = "\033[2J\033[1;1H";
// The line ends are plain "\n" because this text is searched for in piped output. Text expected on
// a pseudo-terminal has to go through crlf() first. The tab after the asterisks is part of the
// text.
const std::string DEVNET_WARNING =
    "\n**[Warning] Using devnet chain setting to generate the SignedBLSToExecutionChange.**\t\n\n";

// The texts of one command or procedure, each from its own section.
std::string em(std::string_view language, std::string_view key, std::string_view member) {
    // The language is a parameter here, unlike in the helpers below, because this section is also
    // checked in French: the mnemonic prompts of more than one command take their texts from it.
    return catalog(language, "cli/existing_mnemonic", {"existing_mnemonic", key, member});
}
std::string gk(std::string_view key, std::string_view member) {
    return catalog("en", "cli/generate_keys", {"generate_keys_arguments_decorator", key, member});
}
std::string gk_message(std::string_view key) { return catalog("en", "cli/generate_keys", {"generate_keys", key}); }
std::string btec(std::vector<std::string_view> keys) {
    // The list is taken by value so that the section name can be put in front without touching the
    // caller's keys. Its length is free because the paths differ in depth:
    // {"msg_creation_success"} is one key below the section, {"arg_chain", "prompt"} is two.
    keys.insert(keys.begin(), "generate_bls_to_execution_change");
    return catalog("en", "cli/generate_bls_to_execution_change", keys);
}
std::string nm(std::vector<std::string_view> keys) {
    keys.insert(keys.begin(), "new_mnemonic");
    return catalog("en", "cli/new_mnemonic", keys);
}

// This is appended straight to a prompt from the catalog, hence the leading blank. The last
// bracket is the default, which an empty answer selects. A new chain in the first list of choices
// has to be added here in the same order.
const std::string FIRST_CHAIN_CHOICES = " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: ";

// Returned by reference so that it can serve as the default argument of the helpers below, which
// take the chain by const reference.
const settings::BaseChainSetting& mainnet() { return settings::get_chain_setting(settings::MAINNET); }

// The library's own credential for one key, from which the expected values are computed. The
// amount is fixed at MAX_DEPOSIT_AMOUNT, so results built on this suit just the runs that deposit
// this amount; tests with other amounts check the fields directly or use golden files. Without an
// address the credential is of the BLS kind, with a "00" prefix.
credentials::Credential credential(std::string_view mnemonic, std::string_view password, std::uint64_t index,
                                   std::optional<std::string_view> address = std::nullopt,
                                   const settings::BaseChainSetting& chain = mainnet()) {
    return credentials::Credential({.mnemonic = mnemonic,
                                    .mnemonic_password = password,
                                    .index = index,
                                    .amount = constants::MAX_DEPOSIT_AMOUNT,
                                    .chain_setting = chain,
                                    .hex_zel1_withdrawal_address = address});
}

ordered_json expected_deposits(std::string_view mnemonic, std::string_view password, std::uint64_t start,
                               std::uint64_t count, std::optional<std::string_view> address = std::nullopt) {
    // Starts as an explicit array, because a default-constructed value is null and a run with
    // count 0 would then give null instead of [].
    ordered_json deposits = ordered_json::array();
    // The range is half open: start 0 and count 2 give the keys 0 and 1. The order of the keys is
    // the order of the entries in the file, and array comparison depends on it.
    for (std::uint64_t i = start; i < start + count; ++i) {
        deposits.push_back(credential(mnemonic, password, i, address).deposit_datum_dict());
    }
    return deposits;
}

// The change-file entry of key `index` of ZERO_MNEMONIC to ADDRESS, for `validator_index`.
ordered_json expected_change(std::string_view password, std::uint64_t index, std::uint64_t validator_index,
                             const settings::BaseChainSetting& chain = mainnet()) {
    // The chain goes in twice, once to fix the domain that is signed and once to fill the entry's
    // metadata. Both must be the same setting, or the entry would name one network and carry a
    // signature for another. The withdrawal key signs here, not the signing key.
    return credentials::bls_to_execution_change_dict(
        credentials::sign_bls_to_execution_change(
            credential(ZERO_MNEMONIC, password, index).withdrawal_sk(),
            {.validator_index = validator_index, .execution_address = ADDRESS, .chain_setting = chain}),
        chain);
}

// The BLS withdrawal credentials of key `index` of ZERO_MNEMONIC, as hex.
std::string bls_credentials(std::uint64_t index, std::string_view mnemonic_password = "") {
    // The mnemonic password takes part in deriving the keys, so the same index gives other
    // credentials with a password than without. A test that passes --mnemonic-password must pass
    // the same password here.
    return hex_of(credential(ZERO_MNEMONIC, mnemonic_password, index).withdrawal_credentials());
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// The deposit data of the one deposit-data file in `folder`; null when there is not exactly one.
ordered_json only_deposits(const fs::path& folder) {
    const auto files = entries(folder, "deposit_data-");
    // The null result lets a caller fail on a comparison instead of reading past an empty list.
    // Two nulls compare equal, though, so tests that compare the results of two runs first assert
    // that one of them is an array.
    return files.size() == 1 ? read_json(files.front()) : ordered_json();
}

// "<prefix><whole seconds>.json"
bool is_timed_name(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".json")) return false;
    // The 5 is the length of ".json". For "deposit_data-1700000000.json" with the prefix
    // "deposit_data-" this takes 28 - 13 - 5 = 10 characters, the seconds. The subtraction cannot
    // wrap for prefixes that end in "-": such a prefix cannot overlap ".json", so a name that
    // passed the line above holds both in full.
    const auto digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 5);
    // all_of is true for an empty range, so without the first condition "deposit_data-.json" would
    // pass as a timed name.
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char before the call.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Every word cut to its first four letters.
std::string abbreviated(std::string_view mnemonic) {
    std::string out;
    std::size_t start = 0;
    while (start <= mnemonic.size()) {
        auto end = mnemonic.find(' ', start);
        // The last word has no blank after it. Its end is then the end of the text, which makes
        // the next start one past the size and ends the loop.
        if (end == std::string_view::npos) end = mnemonic.size();
        if (!out.empty()) out += ' ';
        // The length is capped by the word itself, so a shorter word such as "zoo" stays whole and
        // the blank after it is not copied. "legal winner thank year" becomes "lega winn than
        // year".
        out += mnemonic.substr(start, std::min<std::size_t>(4, end - start));
        start = end + 1;
    }
    return out;
}

// Whether `out` shows each of `labels` on a line of its own, in that order.
bool shows_steps_in_order(const std::string& out, const std::vector<std::string>& labels) {
    std::size_t at = 0;
    for (const auto& label : labels) {
        // The newline on both sides makes this match a whole line and not a part of a longer one.
        // A label on the very first line of the output is therefore not found. Searching from `at`
        // enforces the order.
        at = out.find("\n" + label + "\n", at);
        if (at == std::string::npos) return false;
        // This stops on the newline that closes the label, not after it, because the same newline
        // may open the next label. In "\nA\nB\n", "A" is found at 0 and `at` becomes 2, from where
        // "\nB\n" still matches.
        at += label.size() + 1;
    }
    return true;
}

// The start of key generation on a terminal, right after `before`: the picture on a cleared
// screen, then the first message.
std::string key_creation_screen(const std::string& before) {
    // Just the part added here goes through crlf(). `before` must already be written as the
    // terminal shows it, with "\r\n" line ends and any escape sequences.
    return before + crlf(std::string(quelvar::cli::ascii_art::RHINO_0) + "\n" + gk_message("msg_key_creation") + "\n");
}

// The scripted existing-mnemonic run with every option on the command line.
std::vector<std::string> scripted_existing_mnemonic(const fs::path& folder, std::string_view mnemonic,
                                                    std::string_view num_validators) {
    // clang-format off
    return {"--language", "en", "--non_interactive", "existing-mnemonic",
            "--mnemonic", std::string(mnemonic),
            "--mnemonic-password", std::string(MNEMONIC_PASSWORD),
            "--validator_start_index", "0",
            "--num_validators", std::string(num_validators),
            "--folder", folder.string(),
            "--chain", "mainnet",
            "--keystore_password", std::string(KEYSTORE_PASSWORD),
            "--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)};
    // clang-format on
}

// The scripted generate-bls-to-execution-change run with every option on the command line.
std::vector<std::string> scripted_btec(const fs::path& folder, std::string_view start_index,
                                       std::string_view validator_indices, const std::string& credentials_list) {
    // clang-format off
    return {"--language", "en", "--non_interactive", "generate-bls-to-execution-change",
            "--bls_to_execution_changes_folder", folder.string(),
            "--chain", "mainnet",
            "--mnemonic", std::string(ZERO_MNEMONIC),
            "--validator_start_index", std::string(start_index),
            "--validator_indices", std::string(validator_indices),
            "--bls_withdrawal_credentials_list", credentials_list,
            "--execution_address", std::string(CHECKSUM_ADDRESS)};
    // clang-format on
}

// The interactive existing-mnemonic run on a terminal, made once and shared by the tests that
// look at it: two validators from ZERO_MNEMONIC with the mnemonic password and the address on
// the command line and everything else answered at the prompts.
struct InteractiveRun {
    std::string failed_step;  // the first text that did not appear; empty when every one did
    std::string transcript;
    // Stays -1 until the program has ended and its exit status is stored.
    int status = -1;
    // Becomes true when the terminal still echoed at one or more of the prompts for a password,
    // and is not reset by a later prompt that behaves.
    bool echo_on_at_hidden_prompt = false;
    fs::path base;  // where the program was started, without symbolic links
    // The run passes no --folder, so the program makes its folder where it was started.
    fs::path output_folder;
};

// The first call makes the run and later calls return the same result, so tests must treat it and
// its files as read-only. Failures are recorded instead of asserted, because the fatal googletest
// macros need a function that returns void; each test that uses the run checks it first.
const InteractiveRun& interactive_run() {
    // Static as well, so that the files outlive the first test. It is constructed before `run` and
    // so destroyed after it, at the end of the process.
    static TempDir dir;
    static const InteractiveRun run = [] {
        InteractiveRun r;
        // The program reports the output folder by its full path, and that text is compared later.
        // A temporary folder reached through a symbolic link would otherwise be spelled in two
        // ways.
        r.base = fs::canonical(dir.path());
        r.output_folder = r.base / "validator_keys";
        PtySession session({"existing-mnemonic", "--mnemonic-password", std::string(MNEMONIC_PASSWORD),
                            "--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)},
                           r.base);
        const std::string password_prompt = shown(gk("keystore_password", "prompt"));
        const std::string password_confirm = shown(gk("keystore_password", "confirm"));
        // One exchange at the terminal: wait for `expect`, then send `answer`. An empty answer
        // differs from an absent one: it sends a bare line end, which accepts the default.
        struct Step {
            std::string expect;
            std::optional<std::string> answer;  // absent for output that waits for nothing
            bool hidden = false;
        };
        // The table follows the exact order of the program's questions, so a change in the order
        // of options shows up here as a failed step. The start index is left empty to take the
        // default 0 and then confirmed as "0". The keystore password is first confirmed with a
        // different one, which must give the mismatch text and a new question for the password
        // itself, not just for its confirmation.
        const std::vector<Step> before_key_creation = {
            {"'12. 简体中文'] [English]: ", "3"},
            // Options on the command line come first: the mnemonic password is confirmed.
            {shown(em("en", "arg_mnemonic_password", "confirm")), std::string(MNEMONIC_PASSWORD), true},
            {crlf("\n" +
                  catalog("en", "utils/validation",
                          {"validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal"}) +
                  "\n\n"),
             std::nullopt},
            // Then the absent ones in declaration order.
            {shown(em("en", "arg_mnemonic", "prompt")), std::string(ZERO_MNEMONIC)},
            {shown(em("en", "arg_validator_start_index", "prompt"), "0"), ""},
            {shown(em("en", "arg_validator_start_index", "confirm")), "0"},
            {shown(gk("num_validators", "prompt")), "2"},
            {gk("chain", "prompt") + FIRST_CHAIN_CHOICES, ""},
            {password_prompt, "first-password-1", true},
            {password_confirm, "other-password-9", true},
            {crlf(gk("keystore_password", "mismatch") + "\n") + password_prompt, std::string(KEYSTORE_PASSWORD), true},
            {password_confirm, std::string(KEYSTORE_PASSWORD), true},
        };
        for (const Step& step : before_key_creation) {
            // After the first missing text no more answers are sent, since they would land at the
            // wrong prompt. The text is kept so that the test can name the step that failed.
            if (!session.expect(step.expect)) {
                r.failed_step = step.expect;
                break;
            }
            // The echo is read after the prompt has appeared and before the answer goes out: by
            // then the program must have switched it off, or the typed password would be shown.
            if (step.hidden && session.echo_on()) r.echo_on_at_hidden_prompt = true;
            if (step.answer) session.send_line(*step.answer);
        }
        if (r.failed_step.empty()) {
            for (const std::string& text : {key_creation_screen("\r\n" + CLEAR_SCREEN),
                                            crlf(gk_message("msg_creation_success") + r.output_folder.string() + "\n"),
                                            gk_message("msg_pause")}) {
                // The longer limit covers the keystores: with two scrypt runs for each of the two
                // validators, the success text comes well after the picture.
                if (!session.expect(text, std::chrono::seconds(60))) {
                    r.failed_step = text;
                    break;
                }
            }
            // The closing pause waits for a key and not for a line, so one character without a
            // line end is enough.
            if (r.failed_step.empty()) session.send("x");
        }
        r.status = session.wait();
        // Read after the program has ended, so that checks for texts that must be absent cover the
        // output up to the exit.
        r.transcript = session.output();
        return r;
    }();
    return run;
}

}  // namespace

// ---- Runs that write keystores (two scrypt runs per validator) ----

TEST(CommandsSlow, ExistingMnemonicInteractive) {
    const InteractiveRun& run = interactive_run();
    // Checked first and fatally: when a step failed, the files below may not exist, and the
    // transcript tells more than a missing file would.
    ASSERT_THAT(run.failed_step, IsEmpty()) << "transcript:\n" << run.transcript;
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.echo_on_at_hidden_prompt);
    // Right after the last confirmation, the screen is cleared for the picture.
    EXPECT_THAT(run.transcript,
                HasSubstr(key_creation_screen(shown(gk("keystore_password", "confirm")) + "\r\n" + CLEAR_SCREEN)));
    // Hidden answers never reach the screen.
    for (const char* secret : {"first-password-1", "other-password-9", "final-password-2", "TREZOR"}) {
        // The last of these was given on the command line and typed again as its confirmation, so
        // both ways of entering a secret are covered.
        EXPECT_THAT(run.transcript, Not(HasSubstr(secret)));
    }

    const auto keystores = entries(run.output_folder, "keystore-");
    ASSERT_THAT(keystores, SizeIs(2));
    // Keys are told apart by their position in the listing, which relies on entries() giving the
    // names in order: index 0 in the path comes before index 1. The size was asserted above, so
    // both positions exist.
    EXPECT_TRUE(is_timed_name(keystores[0].filename().string(), "keystore-m_12381_3600_0_0_0-"));
    EXPECT_TRUE(is_timed_name(keystores[1].filename().string(), "keystore-m_12381_3600_1_0_0-"));
    const auto deposit_files = entries(run.output_folder, "deposit_data-");
    ASSERT_THAT(deposit_files, SizeIs(1));
    EXPECT_TRUE(is_timed_name(deposit_files[0].filename().string(), "deposit_data-"));
    // Two keystores and one deposit-data file make three. A temporary file left in the folder
    // would raise the count.
    EXPECT_THAT(entries(run.output_folder), SizeIs(3));

    const ordered_json deposits = read_json(deposit_files[0]);
    EXPECT_EQ(deposits, expected_deposits(ZERO_MNEMONIC, MNEMONIC_PASSWORD, 0, 2, ADDRESS));
    for (const auto& deposit : deposits) {
        // Built by hand from the input, so this does not lean on the library that computed the
        // expected deposits. The "01" prefix, 22 zeros and the 40 digits of the address make 64
        // hex digits, the 32 bytes of the field.
        EXPECT_EQ(deposit.at("withdrawal_credentials"), "01" + std::string(22, '0') + std::string(ADDRESS.substr(2)));
    }
    // The keystores hold the signing keys under the password that was confirmed, not the first one.
    for (std::uint64_t i = 0; i < 2; ++i) {
        const auto stored = keystore::Keystore::from_file(keystores[i]);
        const auto expected = credential(ZERO_MNEMONIC, MNEMONIC_PASSWORD, i, ADDRESS);
        EXPECT_EQ(stored.pubkey, hex_of(expected.signing_pk()));
        // Decrypting costs another scrypt run, so one keystore stands for both. The public key is
        // compared for each of them, without any decryption.
        if (i == 0) {
            const auto secret = stored.decrypt(KEYSTORE_PASSWORD);
            // Both ranges are given with their ends, so a secret of another length fails instead
            // of being compared in part.
            EXPECT_TRUE(std::equal(secret.begin(), secret.end(), expected.signing_sk().value.begin(),
                                   expected.signing_sk().value.end()));
        }
    }
}

TEST(CommandsSlow, ExistingMnemonicScriptedAsksNothingAndMatchesTheInteractiveRun) {
    const InteractiveRun& interactive = interactive_run();
    // The shared run has to have succeeded before its files can serve as the reference here. If
    // this test runs first, the call above is what makes the run.
    ASSERT_EQ(interactive.status, 0) << interactive.transcript;
    TempDir dir;
    // Standard input is empty: any prompt would end the run.
    const ProgramResult r = run_program(scripted_existing_mnemonic(dir.path(), ZERO_MNEMONIC, "2"), "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(error_text(r.err), "");
    for (const std::string& text :
         {em("en", "arg_mnemonic_password", "confirm"), em("en", "arg_validator_start_index", "confirm"),
          gk("keystore_password", "confirm"), em("en", "arg_mnemonic", "prompt"), gk("num_validators", "prompt")}) {
        // Confirmations are looked for as well as prompts: with --non_interactive, the passwords
        // and the start index given as options are taken without being repeated.
        EXPECT_THAT(r.out, Not(HasSubstr(text)));
    }
    // The folder is passed with --folder, so the success text is expected with the path as it was
    // given and no canonical form is needed.
    const fs::path output_folder = dir.path() / "validator_keys";
    EXPECT_THAT(r.out, HasSubstr(gk_message("msg_creation_success") + output_folder.string() + "\n"));
    const ordered_json deposits = only_deposits(output_folder);
    // Needed before the next comparison: if neither folder held exactly one deposit file, both
    // sides would be null and equal.
    ASSERT_TRUE(deposits.is_array()) << r.out;
    EXPECT_EQ(deposits, only_deposits(interactive.output_folder));
    EXPECT_EQ(deposits, expected_deposits(ZERO_MNEMONIC, MNEMONIC_PASSWORD, 0, 2, ADDRESS));
    EXPECT_THAT(entries(output_folder, "keystore-"), SizeIs(2));
    // Each step of the work under its own label.
    EXPECT_TRUE(shows_steps_in_order(
        r.out, {catalog("en", "credentials", {"from_mnemonic", "msg_key_creation"}),
                catalog("en", "credentials", {"export_keystores", "msg_keystore_creation"}),
                catalog("en", "credentials", {"export_deposit_data_json", "msg_depositdata_creation"}),
                catalog("en", "credentials", {"verify_keystores", "msg_keystore_verification"}),
                catalog("en", "utils/validation", {"verify_deposit_data_json", "msg_deposit_verification"})}))
        << r.out;
}

TEST(CommandsSlow, MnemonicInUpperCaseOrAbbreviatedGivesTheSameDeposits) {
    // No mnemonic password and no address, to match a command line that gives neither. Both
    // spellings are held to this one value, computed from the mnemonic in its normal form.
    const ordered_json expected = expected_deposits(LEGAL_MNEMONIC, "", 0, 1);
    // The first four letters identify a word in the BIP-39 English list, so "lega winn than year"
    // still names one mnemonic. Both forms must be expanded to it before the seed is derived,
    // because the seed depends on the exact text.
    for (const std::string& typed : {upper(LEGAL_MNEMONIC), abbreviated(LEGAL_MNEMONIC)}) {
        SCOPED_TRACE(typed);
        TempDir dir;
        // The mnemonic is typed at its prompt; the rest is on the command line.
        const ProgramResult r = run_program(
            {"--language", "en", "--non_interactive", "existing-mnemonic", "--validator_start_index", "0",
             "--num_validators", "1", "--chain", "mainnet", "--keystore_password", std::string(KEYSTORE_PASSWORD)},
            typed + "\n", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // --non_interactive drops the confirmations but does not make up for an absent option: the
        // mnemonic is still asked for, and read from the pipe.
        EXPECT_THAT(r.out, HasSubstr(shown(em("en", "arg_mnemonic", "prompt"))));
        EXPECT_EQ(only_deposits(dir.path() / "validator_keys"), expected);
    }
}

TEST(CommandsSlow, NewMnemonicRetypedUntilItMatches) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    PtySession session({"--language", "en", "new-mnemonic"}, base);
    // Just the start of the language list is matched here and its end on the next line, so the
    // languages in between can change without touching this test. The answer that follows is empty
    // and takes the default, English.
    ASSERT_TRUE(session.expect(nm({"arg_mnemonic_language", "prompt"}) + " ['1. "));
    ASSERT_TRUE(session.expect("'] [english]: "));
    session.send_line("");
    ASSERT_TRUE(session.expect(shown(gk("num_validators", "prompt"))));
    session.send_line("1");
    ASSERT_TRUE(session.expect(gk("chain", "prompt") + FIRST_CHAIN_CHOICES));
    session.send_line("");
    ASSERT_TRUE(session.expect(shown(gk("keystore_password", "prompt"))));
    session.send_line(std::string(KEYSTORE_PASSWORD));
    ASSERT_TRUE(session.expect(shown(gk("keystore_password", "confirm"))));
    session.send_line(std::string(KEYSTORE_PASSWORD));

    // Both texts begin with the clear-screen sequence, so finding them also proves that what was
    // on the screen before them, the mnemonic included, was erased.
    const std::string presentation = CLEAR_SCREEN + nm({"msg_mnemonic_presentation"});
    const std::string press_key = nm({"msg_press_any_key"});
    const std::string retype = CLEAR_SCREEN + crlf(nm({"msg_mnemonic_retype_prompt"}) + "\n\n");
    // The mnemonic stands alone between two blank lines before and after.
    auto shown_mnemonic = [&]() -> std::optional<std::string> {
        const std::string& out = session.output();
        // The search runs backwards so that the latest showing is read: the mnemonic appears twice
        // in this test and the output keeps growing. The start is then the nearest presentation
        // before that key prompt. If the prompt was not found, the second search covers the whole
        // output, and the check below rejects the result.
        const auto key = out.rfind(press_key);
        const auto start = out.rfind(presentation, key);
        if (key == std::string::npos || start == std::string::npos) return std::nullopt;
        // The first "\r\n" ends the line above and the other two are the blank lines; in front of
        // the key prompt it works the same way.
        const std::string frame = "\r\n\r\n\r\n";
        const auto first = start + presentation.size();
        std::string between = out.substr(first, key - first);
        // The size is tested as well because the two frames could be the same characters: four
        // line ends, 8 characters, start and end with the 6-character frame but are shorter than
        // 12, and the subtraction below would wrap.
        if (!between.starts_with(frame) || !between.ends_with(frame) || between.size() < 2 * frame.size()) {
            return std::nullopt;
        }
        return between.substr(frame.size(), between.size() - 2 * frame.size());
    };

    ASSERT_TRUE(session.expect(presentation));
    ASSERT_TRUE(session.expect(press_key));
    const auto mnemonic = shown_mnemonic();
    ASSERT_TRUE(mnemonic.has_value()) << session.output();
    // 23 blanks separate 24 words, the length that a new mnemonic is expected to have.
    ASSERT_EQ(std::count(mnemonic->begin(), mnemonic->end(), ' '), 23) << *mnemonic;
    // With lower-case letters and blanks as the only characters, the cut above took no escape
    // sequence or line end along, so the text can be typed back as it is.
    ASSERT_TRUE(std::all_of(mnemonic->begin(), mnemonic->end(), [](char c) {
        return c == ' ' || (c >= 'a' && c <= 'z');
    })) << *mnemonic;
    session.send("x");
    ASSERT_TRUE(session.expect(retype));

    // One wrong word: the screen is cleared and the same mnemonic shown again, with no message.
    const std::string first_word = mnemonic->substr(0, mnemonic->find(' '));
    // The replacement must differ from the real first word, which is random, hence the second
    // choice when that word is itself "zoo". Both are in the word list, so the typed text differs
    // from the shown mnemonic in one place and holds no unknown word.
    const std::string wrong = (first_word == "zoo" ? "abandon" : "zoo") + mnemonic->substr(first_word.size());
    session.send_line(wrong);
    ASSERT_TRUE(session.expect(presentation));
    {
        const std::string& out = session.output();
        // The text between the end of the latest retype prompt and the second presentation is cut
        // out. It must hold nothing but the echo of the typed line, which proves that no message
        // was printed in between.
        const auto second = out.rfind(presentation);
        const auto after_prompt = out.rfind(retype, second) + retype.size();
        EXPECT_EQ(out.substr(after_prompt, second - after_prompt), wrong + "\r\n");
    }
    ASSERT_TRUE(session.expect(press_key));
    // Both sides are optionals, and `mnemonic` is known to hold a value, so a second screen that
    // cannot be read fails here too.
    EXPECT_EQ(shown_mnemonic(), mnemonic);
    session.send("x");

    // Upper case is accepted.
    ASSERT_TRUE(session.expect(retype));
    session.send_line(upper(*mnemonic));
    // The retype screen is cleared and left, then the key generation clears the screen for its picture.
    ASSERT_TRUE(
        session.expect(key_creation_screen(upper(*mnemonic) + "\r\n" + CLEAR_SCREEN + "\033[?1049l" + CLEAR_SCREEN)));
    const fs::path output_folder = base / "validator_keys";
    ASSERT_TRUE(session.expect(crlf(gk_message("msg_creation_success") + output_folder.string() + "\n"),
                               std::chrono::seconds(60)));
    ASSERT_TRUE(session.expect(gk_message("msg_pause")));
    session.send("x");
    EXPECT_EQ(session.wait(), 0);

    // existing-mnemonic with the same mnemonic, start index 0 and no password makes the same deposits.
    const ordered_json deposits = only_deposits(output_folder);
    // Guards the comparison with the second run below against two nulls, and the access to the
    // first deposit against an empty result.
    ASSERT_TRUE(deposits.is_array());
    // A second folder is needed because only_deposits() gives null as soon as one folder holds two
    // deposit files.
    TempDir other;
    const ProgramResult r = run_program({"--language", "en", "--non_interactive", "existing-mnemonic", "--mnemonic",
                                         *mnemonic, "--validator_start_index", "0", "--num_validators", "1", "--chain",
                                         "mainnet", "--keystore_password", std::string(KEYSTORE_PASSWORD)},
                                        "", other.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(deposits, only_deposits(other.path() / "validator_keys"));
    EXPECT_EQ(deposits, expected_deposits(*mnemonic, "", 0, 1));
    EXPECT_THAT(deposits.at(0).at("withdrawal_credentials").get<std::string>(), StartsWith("00"));
}

TEST(CommandsSlow, AnExistingValidatorKeysFolderIsReused) {
    TempDir dir;
    const fs::path output_folder = dir.path() / "validator_keys";
    fs::create_directory(output_folder);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the program starts. The name begins with "keystore-" so that it is listed together
    // with the keystore of the run.
    std::ofstream(output_folder / "keystore-of-an-earlier-run.json") << "{}";
    const ProgramResult r = run_program(scripted_existing_mnemonic(dir.path(), ZERO_MNEMONIC, "1"), "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(gk_message("msg_creation_success") + output_folder.string() + "\n"));
    const auto keystores = names(entries(output_folder, "keystore-"));
    ASSERT_THAT(keystores, SizeIs(2));
    // The new keystore comes first because "keystore-m" sorts before "keystore-o". The earlier
    // file must still be there, and the next lines check that its content is unchanged.
    EXPECT_TRUE(is_timed_name(keystores[0], "keystore-m_12381_3600_0_0_0-")) << keystores[0];
    EXPECT_EQ(keystores[1], "keystore-of-an-earlier-run.json");
    EXPECT_EQ(read_json(output_folder / keystores[1]), ordered_json::object());
    EXPECT_EQ(only_deposits(output_folder), expected_deposits(ZERO_MNEMONIC, MNEMONIC_PASSWORD, 0, 1, ADDRESS));
}

// A run whose deposit-data file cannot take its name ends with the error on standard error and
// leaves nothing of itself: not its keystore, not its private folder. The deposit-data file name
// carries the second of writing, so every name the run can reach is taken by a folder
// beforehand; those stay as they were.
TEST(CommandsSlow, ATakenNameLeavesNothingOfTheRun) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path output_folder = base / "validator_keys";
    fs::create_directory(output_folder);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // This takes the seconds from two before now up to now + 299, 302 names in all. The run must
    // reach its deposit file within that time, and a file written later would find a free name.
    for (auto t = now - 2; t < now + 300; ++t) {
        fs::create_directory(output_folder / ("deposit_data-" + std::to_string(t) + ".json"));
    }
    // The listing is taken after the folders are made and compared as a whole at the end, so both
    // an added and a removed entry fail.
    const auto before = entries(output_folder);
    const ProgramResult r = run_program(scripted_existing_mnemonic(base, ZERO_MNEMONIC, "1"), "", base);
    EXPECT_EQ(r.status, 1);
    const std::string start = "The file " + (output_folder / "deposit_data-").string();
    const std::string err = error_text(r.err);
    ASSERT_THAT(err, StartsWith(start));
    // The search starts after the known beginning because the path itself may hold blanks. From
    // "…/deposit_data-1700000001.json already exists" it finds the blank behind ".json", and the
    // part in between gives back the name that the program tried.
    const auto end = err.find(' ', start.size());
    ASSERT_NE(end, std::string::npos);
    const std::string name = "deposit_data-" + err.substr(start.size(), end - start.size());
    EXPECT_TRUE(is_timed_name(name, "deposit_data-")) << name;
    // The entry in the way must still be a folder: a run that replaced it with a file would keep
    // the same listing.
    EXPECT_TRUE(fs::is_directory(output_folder / name));
    EXPECT_EQ(err.substr(end), " already exists; nothing was replaced.\n");
    EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
    EXPECT_EQ(entries(output_folder), before);
}

// ---- Runs without keystores ----

TEST(Commands, InvalidMnemonicEndsTheRunWithNothingAskedAfterIt) {
    struct Case {
        std::string language, typed;
    };
    // Twelve known words whose checksum does not hold: the valid mnemonic with these first eleven
    // words ends in "about".
    const std::string bad_checksum(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon");
    // Four ways to the same message: a wrong checksum, the same in abbreviated words, the same
    // with French texts, and a wrong number of words.
    for (const Case& c : {Case{"en", bad_checksum}, Case{"en", abbreviated(bad_checksum)}, Case{"fr", bad_checksum},
                          Case{"en", "abandon abandon abandon"}}) {
        SCOPED_TRACE(c.language + ": " + c.typed);
        TempDir dir;
        // An interactive run with answers ready for every later prompt.
        const ProgramResult r = run_program({"--language", c.language, "existing-mnemonic"},
                                            c.typed + "\n0\n0\n1\nmainnet\n" + std::string(KEYSTORE_PASSWORD) + "\n" +
                                                std::string(KEYSTORE_PASSWORD) + "\n",
                                            dir.path());
        EXPECT_EQ(r.status, 1);
        // The output is compared whole, so even one more prompt after the refusal would fail,
        // although answers for it were waiting in the pipe.
        EXPECT_EQ(r.out, BANNER + shown(em(c.language, "arg_mnemonic", "prompt")));
        EXPECT_EQ(error_text(r.err),
                  catalog(c.language, "cli/existing_mnemonic", {"validate_mnemonic", "err_invalid_mnemonic"}) + "\n");
        // The refusal comes before the output folder is made, so there is nothing to take back.
        EXPECT_THAT(entries(dir.path()), IsEmpty());
    }
}

TEST(Commands, BlsToExecutionChangeSignsWithTheKeysFromTheStartIndex) {
    TempDir dir;
    const fs::path output_folder = dir.path() / "bls_to_execution_changes";
    // Credentials with and without "0x", separated by a comma and a blank.
    const ProgramResult r = run_program(
        scripted_btec(dir.path(), "3", "5, 7", "0x" + bls_credentials(3) + ", " + bls_credentials(4)), "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(error_text(r.err), "");
    EXPECT_THAT(r.out, HasSubstr(btec({"msg_creation_success"}) + output_folder.string() + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("[Warning] Using devnet")));
    // Each step of the work under its own label.
    EXPECT_TRUE(shows_steps_in_order(
        r.out,
        {catalog("en", "credentials", {"from_mnemonic", "msg_key_creation"}),
         catalog("en", "credentials", {"export_bls_to_execution_change_json", "msg_bls_to_execution_change_creation"}),
         catalog("en", "utils/validation",
                 {"verify_bls_to_execution_change_json", "msg_bls_to_execution_change_verification"})}))
        << r.out;

    const auto files = entries(output_folder);
    ASSERT_THAT(files, SizeIs(1));
    EXPECT_TRUE(is_timed_name(files[0].filename().string(), "bls_to_execution_change-"));
    const ordered_json changes = read_json(files[0]);
    ASSERT_THAT(changes, SizeIs(2));
    const std::uint64_t validator_indices[] = {5, 7};
    for (std::uint64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Key index and validator index are separate numbers paired by position: key 3 signs for
        // validator 5 and key 4 for validator 7.
        const auto key = credential(ZERO_MNEMONIC, "", 3 + i);
        EXPECT_EQ(changes[i].at("message").at("from_bls_pubkey"), "0x" + hex_of(key.withdrawal_pk()));
        // The index is written as a JSON string, not as a number, so it is compared with "5" and
        // "7".
        EXPECT_EQ(changes[i].at("message").at("validator_index"), std::to_string(validator_indices[i]));
        EXPECT_EQ(changes[i].at("message").at("to_execution_address"), ADDRESS);
        // The whole entry, signature included, is compared last. The fields above come from the
        // inputs and show more directly which part is wrong.
        EXPECT_EQ(changes[i], expected_change("", 3 + i, validator_indices[i]));
    }
}

TEST(Commands, BlsToExecutionChangeRefusesCredentialsOfOtherKeys) {
    const std::string message =
        "\n" + catalog("en", "utils/validation", {"validate_bls_withdrawal_credentials_matching", "err_not_matching"}) +
        "\n\n";
    struct Case {
        const char* name;
        std::string list;
    };
    // With start index 3 and two validators, the keys 3 and 4 are expected in this order. The
    // cases are two foreign keys, the right keys in the wrong order, and a right first key with a
    // wrong second one, so each position has to be checked. The lists have the right length, so
    // the size check is not what refuses them, and they use a comma, a blank and a semicolon as
    // separators.
    for (const Case& c : {Case{"keys 0 and 1", bls_credentials(0) + "," + bls_credentials(1)},
                          Case{"keys 4 and 3", bls_credentials(4) + " " + bls_credentials(3)},
                          Case{"key 3 then key 5", bls_credentials(3) + "; " + bls_credentials(5)}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProgramResult r = run_program(scripted_btec(dir.path(), "3", "5, 7", c.list), "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(error_text(r.err), message);
        EXPECT_THAT(r.out, Not(HasSubstr("Success!")));
        // The output folder that the run made is taken back.
        EXPECT_FALSE(fs::exists(dir.path() / "bls_to_execution_changes"));
    }
}

// One change per validator: a validator index given twice is refused before any key is derived,
// naming the first index that is given again.
TEST(Commands, BlsToExecutionChangeRefusesARepeatedValidatorIndex) {
    const std::string message =
        catalog("en", "utils/validation", {"validate_distinct_validator_indices", "err_repeated_index"});
    struct Case {
        std::string indices;
        std::string list;
        std::string repeated;
    };
    // The credentials match the keys from index 3 and are as many as the indices, so the
    // repetition is the one thing wrong. In "7 5 5 7" the second 5 comes before the second 7, so 5
    // is named although 7 was given first.
    const Case cases[] = {
        {"5,5", bls_credentials(3) + "," + bls_credentials(4), "5"},
        {"7 5 5 7", bls_credentials(3) + "," + bls_credentials(4) + "," + bls_credentials(5) + "," + bls_credentials(6),
         "5"},
        {"5, 7, 5", bls_credentials(3) + "," + bls_credentials(4) + "," + bls_credentials(5), "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indices);
        TempDir dir;
        const ProgramResult r = run_program(scripted_btec(dir.path(), "3", c.indices, c.list), "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(error_text(r.err), message + c.repeated + "\n");
        // The label of the key creation must be absent: it would show that the program began to
        // derive keys before it looked at the indices.
        EXPECT_THAT(r.out, Not(HasSubstr(catalog("en", "credentials", {"from_mnemonic", "msg_key_creation"}))));
        EXPECT_FALSE(fs::exists(dir.path() / "bls_to_execution_changes"));
    }
}

TEST(Commands, BlsToExecutionChangeRefusesListsOfUnequalLength) {
    TempDir dir;
    // The two credentials do belong to the keys 3 and 4, so the missing third one is the only
    // reason to refuse.
    const ProgramResult r = run_program(
        scripted_btec(dir.path(), "3", "5 7 9", bls_credentials(3) + "," + bls_credentials(4)), "", dir.path());
    EXPECT_EQ(r.status, 1);
    // This text is written out here and not taken from a catalog. The counts in it are those of
    // the two lists, 3 indices and 2 credentials.
    EXPECT_EQ(error_text(r.err),
              "The size of `validator_indices` (3) should be as same as `bls_withdrawal_credentials_list` (2).\n");
    EXPECT_FALSE(fs::exists(dir.path() / "bls_to_execution_changes"));
}

TEST(Commands, BlsToExecutionChangeWithADevnetSetting) {
    TempDir dir;
    // 64 hex digits, so 32 bytes, without "0x". The prefix is added where the root is used, both
    // in the option and in the expected values.
    const std::string root = "a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00";
    auto args = scripted_btec(dir.path(), "3", "5, 7", bls_credentials(3) + ", " + bls_credentials(4));
    // The arguments still hold "--chain mainnet", so this also shows that the devnet setting wins
    // over the chain. The input key is spelled "genesis_validator_root", while the metadata in the
    // file says "genesis_validators_root".
    args.insert(args.end(), {"--devnet_chain_setting", R"({"network_name": "quelnet", "genesis_fork_version": )"
                                                       R"("0x10000910", "genesis_validator_root": "0x)" +
                                                           root + R"("})"});
    const ProgramResult r = run_program(args, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The warning comes before the batch's work and the success line.
    const auto warning = r.out.find(DEVNET_WARNING);
    // Fatal, because the comparisons of positions below mean nothing when the warning was not
    // found.
    ASSERT_NE(warning, std::string::npos) << r.out;
    EXPECT_LT(warning, r.out.find(btec({"msg_creation_success"})));
    EXPECT_LT(warning, r.out.find(catalog("en", "credentials", {"from_mnemonic", "msg_key_creation"})));

    const auto files = entries(dir.path() / "bls_to_execution_changes");
    ASSERT_THAT(files, SizeIs(1));
    const ordered_json changes = read_json(files[0]);
    ASSERT_THAT(changes, SizeIs(2));
    const auto devnet = settings::get_devnet_chain_setting("quelnet", "0x10000910", "0x" + root);
    const std::uint64_t validator_indices[] = {5, 7};
    for (std::uint64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].at("metadata").at("network_name"), "quelnet");
        EXPECT_EQ(changes[i].at("metadata").at("genesis_validators_root"), "0x" + root);
        EXPECT_EQ(changes[i], expected_change("", 3 + i, validator_indices[i], devnet));
        // Signed under the devnet's domain, not mainnet's.
        EXPECT_NE(changes[i].at("signature"), expected_change("", 3 + i, validator_indices[i]).at("signature"));
    }
}

// In French, the mnemonic's texts are French; the command's own texts have no French catalog
// and come in English.
TEST(Commands, BlsToExecutionChangeInFrench) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    PtySession session(
        {"--language", "fr", "generate-bls-to-execution-change", "--mnemonic-password", std::string(MNEMONIC_PASSWORD)},
        base);
    const std::string note =
        crlf("\n" +
             catalog("fr", "utils/validation", {"validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal"}) +
             "\n\n");
    // The mnemonic password from the command line is confirmed first; a mismatch asks again.
    ASSERT_TRUE(session.expect(shown(em("fr", "arg_mnemonic_password", "confirm"))));
    EXPECT_FALSE(session.echo_on());
    // The text holds the real password plus one character, so it cannot match. The search for
    // "TREZOR" at the end also covers this line, should it have been echoed.
    session.send_line("TREZOR?");
    ASSERT_TRUE(session.expect(crlf("\n" + em("fr", "arg_mnemonic_password", "mismatch") + "\n") +
                               shown(em("fr", "arg_mnemonic_password", "prompt"))));
    EXPECT_FALSE(session.echo_on());
    session.send_line(std::string(MNEMONIC_PASSWORD));
    ASSERT_TRUE(session.expect(shown(em("fr", "arg_mnemonic_password", "confirm"))));
    session.send_line(std::string(MNEMONIC_PASSWORD));
    ASSERT_TRUE(session.expect(btec({"arg_chain", "prompt"}) + FIRST_CHAIN_CHOICES));
    // The empty answer takes mainnet, the chain that expected_change() uses by default at the end.
    session.send_line("");
    ASSERT_TRUE(session.expect(shown(em("fr", "arg_mnemonic", "prompt"))));
    session.send_line(std::string(ZERO_MNEMONIC));
    // The default key start index is taken without a confirmation.
    ASSERT_TRUE(session.expect(shown(btec({"arg_validator_start_index", "prompt"}), "0")));
    session.send_line("");
    ASSERT_TRUE(session.expect(shown(btec({"arg_validator_indices", "prompt"}))));
    // An index given twice is refused, in French, and asked again.
    session.send_line("9, 9");
    // The message names the repeated index and the prompt must follow directly. In an interactive
    // run a bad entry is asked for again, where the scripted run ends with status 1.
    ASSERT_TRUE(session.expect(
        crlf(catalog("fr", "utils/validation", {"validate_distinct_validator_indices", "err_repeated_index"}) + "9\n") +
        shown(btec({"arg_validator_indices", "prompt"}))));
    session.send_line("9");
    ASSERT_TRUE(session.expect(shown(btec({"arg_bls_withdrawal_credentials_list", "prompt"}))));
    // The credentials are those of key 0 with the mnemonic password, because the start index was
    // left at its default and the password was given. Without the password they would belong to
    // another key and be refused.
    session.send_line(bls_credentials(0, MNEMONIC_PASSWORD));
    ASSERT_TRUE(session.expect(shown(btec({"arg_execution_address", "prompt"}))));
    session.send_line(std::string(CHECKSUM_ADDRESS));
    // The address is confirmed; the note comes after each entry.
    ASSERT_TRUE(session.expect(note + shown(btec({"arg_execution_address", "confirm"}))));
    session.send_line(std::string(CHECKSUM_ADDRESS));
    ASSERT_TRUE(session.expect(note));
    const fs::path output_folder = base / "bls_to_execution_changes";
    ASSERT_TRUE(session.expect(crlf(btec({"msg_creation_success"}) + output_folder.string() + "\n")));
    ASSERT_TRUE(session.expect(btec({"msg_pause"})));
    session.send("x");
    EXPECT_EQ(session.wait(), 0);
    // These texts have a French version, so their English form must not show up. The last one is
    // the confirmation of the start index, which this command does not ask for in any language.
    for (const std::string& english :
         {em("en", "arg_mnemonic", "prompt"), em("en", "arg_mnemonic_password", "confirm"),
          em("en", "arg_mnemonic_password", "mismatch"), em("en", "arg_validator_start_index", "confirm")}) {
        EXPECT_THAT(session.output(), Not(HasSubstr(english)));
    }
    EXPECT_THAT(session.output(), Not(HasSubstr("TREZOR")));

    const auto files = entries(output_folder);
    ASSERT_THAT(files, SizeIs(1));
    // The file must be an array with exactly this one entry: key 0 under the mnemonic password,
    // for validator 9 as typed the second time. The refused "9, 9" must leave no trace.
    EXPECT_EQ(read_json(files[0]), ordered_json::array({expected_change(MNEMONIC_PASSWORD, 0, 9)}));
}

TEST(Commands, AFolderThatDoesNotExistIsAUsageError) {
    const std::string missing = "/nonexistent/quelvar-commands";
    struct Case {
        std::vector<std::string> args;
        std::string option;
    };
    for (const Case& c : {Case{{"existing-mnemonic", "--folder", missing}, "--folder"},
                          Case{{"new-mnemonic", "--folder", missing}, "--folder"},
                          Case{{"generate-bls-to-execution-change", "--bls_to_execution_changes_folder", missing},
                               "--bls_to_execution_changes_folder"}}) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        // The language is an option of the program and not of the command, so it goes before the
        // command name.
        std::vector<std::string> args = {"--language", "en"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run_program(args, "", dir.path());
        // Status 2 marks an error in how the options were used. Values that are refused later,
        // such as a bad mnemonic, end with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, BANNER);  // nothing asked
        EXPECT_THAT(error_text(r.err),
                    HasSubstr("Invalid value for '" + c.option + "': Directory '" + missing + "' does not exist."));
        EXPECT_THAT(entries(dir.path()), IsEmpty());
    }
}

// Key indices end at 2**32 - 1: the second validator cannot be derived. The output folder that
// the run made is taken back, and nothing is written.
TEST(Commands, StartIndexAtTheLastKeyEndsTheRunAtTheSecondValidator) {
    TempDir dir;
    const ProgramResult r =
        run_program({"--language", "en", "--non_interactive", "existing-mnemonic", "--mnemonic",
                     std::string(ZERO_MNEMONIC), "--validator_start_index", "4294967295", "--num_validators", "2",
                     "--chain", "mainnet", "--keystore_password", std::string(KEYSTORE_PASSWORD)},
                    "", dir.path());
    EXPECT_EQ(r.status, 1);
    // The double blank after "to" belongs to the message. The number is the start index 4294967295
    // plus 1 for the second validator; the first one still has the highest index that is allowed.
    EXPECT_EQ(error_text(r.err),
              "`index` should be greater than or equal to  0 and less than 2**32. Got index=4294967296.\n");
    EXPECT_FALSE(fs::exists(dir.path() / "validator_keys"));
}

// ---- The golden files of tests/vectors/golden, written by the program from the same inputs;
// only the second in the file name can differ.

// A run without the new options first: its file stays what it was before them.
TEST(CommandsSlow, ExistingMnemonicWritesTheGoldenDepositData) {
    struct Case {
        std::string golden;
        std::vector<std::string> args;
    };
    const std::string address(golden::CHECKSUM_ADDRESS);
    // The cases cover the run without new options, compounding with a large and with a fractional
    // amount, and a small amount written with all nine decimals. The case name is also the name of
    // the golden file.
    for (const Case& c :
         {Case{"deposit_data_bls_mainnet", {"--chain", "mainnet"}},
          Case{"deposit_data_compounding_mainnet",
               {"--chain", "mainnet", "--compounding", "--zel1_withdrawal_address", address, "--amount", "2048"}},
          Case{"deposit_data_compounding_hoodi",
               {"--chain", "hoodi", "--compounding", "--zel1_withdrawal_address", address, "--amount", "33.5"}},
          Case{"deposit_data_one_coin_mainnet", {"--chain", "mainnet", "--amount", "1.000000000"}}}) {
        SCOPED_TRACE(c.golden);
        TempDir dir;
        std::vector<std::string> args = {"--language",
                                         "en",
                                         "--non_interactive",
                                         "existing-mnemonic",
                                         "--mnemonic",
                                         std::string(golden::MNEMONIC),
                                         "--validator_start_index",
                                         "0",
                                         "--num_validators",
                                         std::to_string(golden::NUM_VALIDATORS),
                                         "--keystore_password",
                                         std::string(golden::KEYSTORE_PASSWORD)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run_program(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The prefix is needed because the keystores lie in the same folder.
        const auto files = entries(dir.path() / "validator_keys", "deposit_data-");
        ASSERT_THAT(files, SizeIs(1));
        EXPECT_TRUE(is_timed_name(files[0].filename().string(), "deposit_data-")) << files[0];
        // The contents are compared as text, not as parsed JSON, so the order of keys, the blanks
        // and the form of numbers count too.
        EXPECT_EQ(file_handling::read_file(files[0]), file_handling::read_file(golden::file(c.golden)));
    }
}

TEST(Commands, BlsToExecutionChangeWritesTheGoldenFiles) {
    std::string indices, credentials_list;
    // Both lists are built in one loop so that position k in each belongs to the same key. The
    // start index below is 0, so key k is the k-th key of the run. The comma goes in front of
    // every item but the first.
    for (std::uint64_t k = 0; k < golden::NUM_VALIDATORS; ++k) {
        indices += (k == 0 ? "" : ",") + std::to_string(golden::VALIDATOR_INDICES[k]);
        credentials_list += (k == 0 ? "" : ",") + hex_of(credential(golden::MNEMONIC, "", k).withdrawal_credentials());
    }
    // A devnet setting takes the place of the chain, which is still asked for.
    struct Case {
        std::string golden;
        std::vector<std::string> devnet;
    };
    for (const Case& c :
         {Case{"bls_to_execution_change_mainnet", {}},
          Case{"bls_to_execution_change_devnet", {"--devnet_chain_setting", std::string(golden::DEVNET_SETTING)}}}) {
        SCOPED_TRACE(c.golden);
        TempDir dir;
        // clang-format off
        std::vector<std::string> args = {"--language", "en", "--non_interactive", "generate-bls-to-execution-change",
                                         "--bls_to_execution_changes_folder", dir.path().string(),
                                         "--chain", "mainnet",
                                         "--mnemonic", std::string(golden::MNEMONIC),
                                         "--validator_start_index", "0",
                                         "--validator_indices", indices,
                                         "--bls_withdrawal_credentials_list", credentials_list,
                                         "--execution_address", std::string(golden::CHECKSUM_ADDRESS)};
        // clang-format on
        args.insert(args.end(), c.devnet.begin(), c.devnet.end());
        const ProgramResult r = run_program(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // No prefix is given: this folder must hold the change file and nothing else.
        const auto files = entries(dir.path() / "bls_to_execution_changes");
        ASSERT_THAT(files, SizeIs(1));
        EXPECT_TRUE(is_timed_name(files[0].filename().string(), "bls_to_execution_change-")) << files[0];
        EXPECT_EQ(file_handling::read_file(files[0]), file_handling::read_file(golden::file(c.golden)));
    }
}

// ---- Compounding validators, deposit amounts, --version and -h

TEST(Commands, VersionAnswersBeforeTheBannerAndAnyQuestion) {
    // The first element names its type so that the braces can be deduced as a list of vectors; the
    // others then convert to it. --version is tried alone, after another option and before a
    // command.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"--language", "fr", "--version"},
                                                 {"--non_interactive", "--version", "new-mnemonic"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        TempDir dir;
        const ProgramResult r = run_program(args, "", dir.path());
        EXPECT_EQ(r.status, 0);
        // The version is written out here, so it has to be changed together with the program's.
        EXPECT_EQ(r.out, "quelvar 2.4.0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(entries(dir.path()), IsEmpty());
    }
}

TEST(Commands, DashHIsHelpWhereverHelpIsAccepted) {
    for (const std::vector<std::string>& before : {std::vector<std::string>{"--language", "en"},
                                                   {"--language", "en", "new-mnemonic"},
                                                   {"--language", "en", "existing-mnemonic"},
                                                   {"--language", "en", "generate-bls-to-execution-change"}}) {
        SCOPED_TRACE(testing::PrintToString(before));
        // Each call copies the list and adds one flag, so the two runs differ in nothing but the
        // spelling of that flag.
        auto with = [&before](const char* flag) {
            std::vector<std::string> args = before;
            args.emplace_back(flag);
            return args;
        };
        TempDir dir;
        const ProgramResult long_form = run_program(with("--help"), "", dir.path());
        const ProgramResult short_form = run_program(with("-h"), "", dir.path());
        EXPECT_EQ(long_form.status, 0);
        EXPECT_EQ(short_form.status, 0);
        EXPECT_THAT(long_form.out, HasSubstr("Usage: quelvar"));
        // The two outputs are compared with each other and not with a stored help text, so options
        // can be added without touching this test. The line above makes sure that there is a usage
        // text at all.
        EXPECT_EQ(short_form.out, long_form.out);
        EXPECT_EQ(short_form.err, long_form.err);
    }
}

// Without its address, --compounding ends the run as a usage error naming both options, before
// the mnemonic or any password is asked for.
TEST(Commands, CompoundingWithoutAnAddressEndsTheRunBeforeAnySecret) {
    // The second command also gives a valid compounding amount and a chain, to show that other
    // options do not stand in for the address.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"new-mnemonic", "--compounding"},
          {"existing-mnemonic", "--compounding", "--amount", "2048", "--chain", "hoodi"}}) {
        SCOPED_TRACE(command.front());
        TempDir dir;
        std::vector<std::string> args = {"--language", "en"};
        args.insert(args.end(), command.begin(), command.end());
        const ProgramResult r = run_program(args, "", dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_THAT(r.err, HasSubstr("Error: " + gk_message("err_compounding_needs_address")));
        // Checks the catalog text itself: the line above would accept any wording, but the user
        // needs both option names to correct the command.
        EXPECT_THAT(gk_message("err_compounding_needs_address"),
                    AllOf(HasSubstr("--compounding"), HasSubstr("--zel1_withdrawal_address")));
        EXPECT_THAT(entries(dir.path()), IsEmpty());
    }
}

// The bounds of --amount on the program: refused amounts end the run with the message of their
// credential kind before any question; the notes of the address and of compounding come first.
TEST(Commands, DepositAmountsOutsideTheirBoundsEndTheRunBeforeAnyQuestion) {
    // An amount that is below 1 or badly written gets the message of its kind. An amount above 32
    // without --compounding gets the text that points to that option, and with --compounding the
    // limit is 2048.
    const std::string up_to_32 = catalog("en", "utils/validation", {"validate_deposit_amount", "err_deposit_amount"});
    const std::string needs_compounding =
        catalog("en", "utils/validation", {"validate_deposit_amount", "err_deposit_amount_needs_compounding"});
    const std::string up_to_2048 =
        catalog("en", "utils/validation", {"validate_deposit_amount", "err_compounding_deposit_amount"});
    const std::vector<std::string> address = {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)};
    std::vector<std::string> compounding = address;
    compounding.emplace_back("--compounding");
    struct Case {
        std::vector<std::string> kind;
        std::string amount;
        std::string message;
    };
    // The limits are passed by the smallest step, nine decimals: 0.999999999 and 32.000000001 are
    // refused. "1e3", "0x10" and "-1" are no plain decimals, "1.0000000001" has a tenth decimal,
    // and an empty text is refused rather than taken as the default. An address alone does not
    // raise the limit, so 33 and 2048 still need --compounding.
    const std::vector<Case> cases = {
        {{}, "0.999999999", up_to_32},
        {{}, "32.000000001", needs_compounding},
        {{}, "1e3", up_to_32},
        {{}, "0x10", up_to_32},
        {{}, "-1", up_to_32},
        {{}, "1.0000000001", up_to_32},
        {{}, "", up_to_32},
        {address, "33", needs_compounding},
        {address, "2048", needs_compounding},
        {compounding, "2048.000000001", up_to_2048},
        {compounding, "0.5", up_to_2048},
        {compounding, "1E3", up_to_2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.kind) + " --amount '" + c.amount + "'");
        TempDir dir;
        // Interactive on purpose, with no mnemonic or chain given: each of them would be asked for
        // if the amount were accepted or checked later.
        std::vector<std::string> args = {"--language", "en", "existing-mnemonic", "--amount", c.amount};
        args.insert(args.end(), c.kind.begin(), c.kind.end());
        const ProgramResult r = run_program(args, "", dir.path());
        EXPECT_EQ(r.status, 1);
        // Standard input is empty: a question asked before the refusal would end the run with
        // another message.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_THAT(r.out, StartsWith(BANNER));
        // Both sides are truth values: the note on compounding must be there for the compounding
        // kind and absent for the other two.
        EXPECT_EQ(r.out.find(gk_message("msg_compounding_withdrawal")) != std::string::npos, c.kind == compounding);
        EXPECT_THAT(entries(dir.path()), IsEmpty());
    }
}

TEST(CommandsSlow, DepositAmountsWithinTheirBoundsAreWrittenAndVerified) {
    const std::vector<std::string> address = {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)};
    std::vector<std::string> compounding = address;
    compounding.emplace_back("--compounding");
    struct Case {
        std::vector<std::string> kind;
        std::string amount;
        // The amount as the file holds it, in units of a billionth of a coin: "1.5" becomes
        // 1'500'000'000 and "32" becomes 32'000'000'000.
        std::uint64_t written;
        std::string prefix;
    };
    // Each kind of credentials appears with its own first byte: "00" without an address, "01" with
    // one, "02" with compounding. "32.000000000" and "32" must give the same number.
    for (const Case& c : {Case{{}, "32.000000000", 32'000'000'000, "00"}, Case{address, "32", 32'000'000'000, "01"},
                          Case{address, "1.5", 1'500'000'000, "01"}, Case{compounding, "1", 1'000'000'000, "02"}}) {
        SCOPED_TRACE(c.prefix + " " + c.amount);
        TempDir dir;
        std::vector<std::string> args = {"--language",
                                         "en",
                                         "--non_interactive",
                                         "existing-mnemonic",
                                         "--mnemonic",
                                         std::string(ZERO_MNEMONIC),
                                         "--validator_start_index",
                                         "3",
                                         "--num_validators",
                                         "1",
                                         "--chain",
                                         "sepolia",
                                         "--keystore_password",
                                         std::string(KEYSTORE_PASSWORD),
                                         "--amount",
                                         c.amount};
        args.insert(args.end(), c.kind.begin(), c.kind.end());
        const ProgramResult r = run_program(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The note on amounts that are too small to activate a validator must appear exactly when
        // less than 32 coins are deposited: for 1.5 and 1, but not for 32.
        EXPECT_EQ(r.out.find(gk_message("msg_amount_below_activation")) != std::string::npos,
                  c.written < 32'000'000'000);
        const auto files = entries(dir.path() / "validator_keys", "deposit_data-");
        ASSERT_THAT(files, SizeIs(1));
        const ordered_json deposits = read_json(files[0]);
        ASSERT_THAT(deposits, SizeIs(1));
        // Compared as a number: the amount is an integer in the file, unlike the validator index
        // of a change file, which is a string.
        EXPECT_EQ(deposits[0].at("amount"), c.written);
        EXPECT_THAT(deposits[0].at("withdrawal_credentials").get<std::string>(), StartsWith(c.prefix));
        EXPECT_EQ(deposits[0].at("network_name"), "sepolia");
    }
}
