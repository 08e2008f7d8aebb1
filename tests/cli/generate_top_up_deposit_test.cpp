// generate-top-up-deposit end to end: the built program behind pipes. The deposits are checked
// against the library's credentials, and their signatures against the BLS library on signing
// roots recomputed here. Keystores use the lightest key derivation the tool opens, written by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/verification.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/keystores.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace bls = quelvar::crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace file_handling = quelvar::os::file_handling;
namespace golden = quelvar::tests::golden;
namespace keystore = quelvar::key_handling::keystore;
namespace key_source = quelvar::key_source;
namespace settings = quelvar::protocol::settings;
namespace ssz = quelvar::crypto::ssz;
namespace verification = quelvar::verification;
using nlohmann::ordered_json;
using quelvar::crypto::hex_to_bytes;
using quelvar::crypto::to_hex;
using quelvar::tests::catalog;
using quelvar::tests::entries;
using quelvar::tests::error_text;
using quelvar::tests::ProgramResult;
using quelvar::tests::read_json;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

namespace {

// Both sides of each comparison start from this phrase: the program gets it through `--mnemonic`
// and the library through `key` below, so a mismatch points at the program's handling and not at
// different input.
constexpr std::string_view ZERO_MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The mixed-case spelling is what the runs are given on the command line. It must stay the same 20
// bytes as `ADDRESS`, or the expected credentials no longer match.
constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// Lower case, because the deposit entries write their hex in lower case and are compared as text.
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// `write_keystore` encrypts with this and the runs pass it back, so the wrong-password case below
// has to use some other text.
constexpr std::string_view KEYSTORE_PASSWORD = "keystore-password-7";

// Looks up the command's own English message. The runs pass `--language en`, so expected and
// printed text come from the same catalog.
std::string tu(std::string_view key) {
    return catalog("en", "cli/generate_top_up_deposit", {"generate_top_up_deposit", key});
}
// Prompts sit one level deeper in the catalog than plain messages, under the option's name and
// then "prompt".
std::string tu_prompt(std::string_view key) {
    return catalog("en", "cli/generate_top_up_deposit", {"generate_top_up_deposit", key, "prompt"});
}

// Builds the expected credential straight from the library, without running the program. The two
// defaulted arguments select the kind: no address gives BLS credentials (prefix 00), an address
// gives 01, and an address with `compounding` gives 02. `amount` counts billionths of a coin, so
// 1.5 coins is 1'500'000'000.
credentials::Credential key(std::uint64_t index, std::uint64_t amount, const settings::BaseChainSetting& chain,
                            std::optional<std::string_view> address = std::nullopt, bool compounding = false) {
    return credentials::Credential({.mnemonic = ZERO_MNEMONIC,
                                    .mnemonic_password = "",
                                    .index = index,
                                    .amount = amount,
                                    .chain_setting = chain,
                                    .hex_zel1_withdrawal_address = address,
                                    .compounding = compounding});
}

// The signing key of `index` in a keystore with the lightest key derivation the tool opens, as
// another tool may write it.
fs::path write_keystore(const fs::path& folder, std::uint64_t index) {
    const keystore::KeystoreCrypto& cheap = quelvar::tests::light_keystore_crypto();
    // Amount and chain are needed to construct the credential but do not reach the keystore, which
    // takes just the secret and the path. That is why a keystore made here also serves for a 7.25
    // coin top-up on hoodi.
    const auto credential = key(index, constants::MAX_DEPOSIT_AMOUNT, settings::get_chain_setting(settings::MAINNET));
    // The index in the name lets the keystores of several keys share one folder, as
    // keystore-0.json and keystore-1.json do in the refusal cases.
    const auto file = folder / ("keystore-" + std::to_string(index) + ".json");
    // The signing key is stored, not the withdrawal key. A run that starts from this file
    // therefore has to be told the withdrawal credentials or an address.
    keystore::Keystore::encrypt(
        cheap,
        {.secret = credential.signing_sk().value, .password = KEYSTORE_PASSWORD, .path = credential.signing_key_path()})
        .save(file);
    return file;
}

// Builds the arguments for a run without prompts. Each caller passes its own output folder and
// appends the options its case is about.
std::vector<std::string> top_up(const fs::path& folder, std::vector<std::string> more) {
    // Position matters: `--language` and `--non_interactive` belong to the program and stand
    // before the command name, while `--folder` and whatever is in `more` belong to the command
    // and follow it.
    std::vector<std::string> args = {"--language", "en",           "--non_interactive", "generate-top-up-deposit",
                                     "--folder",   folder.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The deposits of the one file that a successful run wrote into `folder`/top_up_deposits.
ordered_json written_deposits(const ProgramResult& r, const fs::path& folder) {
    const fs::path output = folder / "top_up_deposits";
    // These checks are EXPECT and not ASSERT because a fatal GoogleTest assertion can only be used
    // in a function returning void.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(tu("msg_creation_success") + output.string() + "\n"));
    const auto files = entries(output);
    EXPECT_THAT(files, SizeIs(1));
    // Guards `files[0]` below. The null value returned has size 0, so the caller's own size
    // assertion then stops the test instead of indexing into nothing.
    if (files.size() != 1) return ordered_json();
    const std::string name = files[0].filename().string();
    // Just the two ends of the name are fixed, so whatever stands between them may differ from run
    // to run.
    EXPECT_TRUE(name.starts_with("deposit_data-") && name.ends_with(".json")) << name;
    return read_json(files[0]);
}

// The signature of the entry verifies under the chain's deposit domain, recomputed here from the
// entry's own members.
bool signature_verifies(const ordered_json& entry, const settings::BaseChainSetting& chain) {
    // A missing member makes `at` throw, which fails the test rather than returning false.
    const auto pubkey = hex_to_bytes(entry.at("pubkey").get<std::string>());
    // The signed message consists of these three members; the signature itself cannot be part of
    // it. The amount is read as 64 bits because 2048 coins are 2'048'000'000'000 units, far beyond
    // 32 bits.
    const ssz::DepositMessage message(pubkey, hex_to_bytes(entry.at("withdrawal_credentials").get<std::string>()),
                                      entry.at("amount").get<std::uint64_t>());
    // The fork version enters the signing root through the domain, so a signature made for one
    // chain does not verify with the settings of a chain that has another version.
    const auto root = ssz::compute_signing_root(message, ssz::compute_deposit_domain(chain.GENESIS_FORK_VERSION));
    return bls::Verify(pubkey, root, hex_to_bytes(entry.at("signature").get<std::string>()));
}

}  // namespace

// From the mnemonic, keys 3 and 4, each kind of withdrawal credentials with its own amounts.
TEST(TopUpDeposit, FromTheMnemonicWithTheAmountAndCredentialsGiven) {
    struct Case {
        std::string name;
        std::vector<std::string> credentials;
        std::string amount;
        // `amount` in billionths of a coin, as the deposit entry holds it. Zero marks a case that
        // must be refused, and `prefix` and `chain` are then left empty.
        std::uint64_t units;
        std::string prefix;  // of the withdrawal credentials, hex
        std::string chain;
    };
    // The amounts 32 and 2048 are the largest accepted for their kinds: the refusal cases further
    // down show 33 and 2049 being turned away. Each accepted case also uses a different chain, so
    // the signature domain is exercised with three settings.
    const Case cases[] = {
        {"BLS", {}, "1.5", 1'500'000'000, "00", "hoodi"},
        {"address",
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)},
         "32",
         32'000'000'000,
         "01",
         "mainnet"},
        {"compounding",
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding"},
         "2048",
         2'048'000'000'000,
         "02",
         "sepolia"},
        {"compounding, a small top-up",
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding"},
         "0.5",
         0,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The refused case has no chain of its own and falls back to mainnet, so that the amount
        // is what stops it and not an empty chain name.
        std::vector<std::string> more = {"--mnemonic",
                                         std::string(ZERO_MNEMONIC),
                                         "--validator_start_index",
                                         "3",
                                         "--num_validators",
                                         "2",
                                         "--amount",
                                         c.amount,
                                         "--chain",
                                         c.chain.empty() ? "mainnet" : c.chain};
        more.insert(more.end(), c.credentials.begin(), c.credentials.end());
        const ProgramResult r = run_program(top_up(dir.path(), more), "", dir.path());
        if (c.units == 0) {
            // Below one coin: refused before anything is derived or written.
            EXPECT_EQ(r.status, 1);
            // The whole error text is compared, not a part of it, so an additional message would
            // fail here too.
            EXPECT_EQ(error_text(r.err),
                      catalog("en", "utils/validation", {"validate_deposit_amount", "err_compounding_deposit_amount"}) +
                          "\n");
            // Looks at the folder handed to the run itself, not at top_up_deposits below it.
            EXPECT_THAT(entries(dir.path()), IsEmpty());
            continue;
        }
        const ordered_json deposits = written_deposits(r, dir.path());
        // Has to be fatal, since the loop indexes a const JSON array, where an index past the end
        // is undefined behaviour.
        ASSERT_THAT(deposits, SizeIs(2));
        const auto& chain = settings::get_chain_setting(c.chain);
        // Entry k must belong to key 3 + k, so the loop also checks that the file lists the keys
        // in index order.
        for (std::uint64_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const ordered_json& entry = deposits[k];
            EXPECT_EQ(entry.at("amount"), c.units);
            const std::string credentials = entry.at("withdrawal_credentials").get<std::string>();
            EXPECT_EQ(credentials.substr(0, 2), c.prefix);
            if (c.prefix != "00") {
                // The credentials are 32 bytes: one prefix byte, 11 zero bytes and the 20-byte
                // address. In hex that is 2 + 22 + 40 = 64 digits, with `substr(2)` dropping the
                // address's "0x".
                EXPECT_EQ(credentials, c.prefix + std::string(22, '0') + std::string(ADDRESS.substr(2)));
            }
            EXPECT_TRUE(signature_verifies(entry, chain));
            EXPECT_EQ(entry.at("network_name"), c.chain);
            // The same entry as the creation of new keys writes.
            const std::optional<std::string_view> address =
                c.prefix == "00" ? std::nullopt : std::optional<std::string_view>(ADDRESS);
            // Comparing the complete entry, signature included, works because BLS signatures are
            // deterministic: the same key and message give the same bytes.
            EXPECT_EQ(entry, key(3 + k, c.units, chain, address, c.prefix == "02").deposit_datum_dict());
            // And check-deposit-data's check with the mnemonic's keys passes.
            const auto derived =
                key_source::validator_keys({.mnemonic = ZERO_MNEMONIC, .mnemonic_password = "", .index = 3 + k});
            // An empty optional means the check found nothing to report.
            EXPECT_EQ(verification::check_deposit(entry, chain, &derived), std::nullopt);
        }
    }
}

// A keystore's top-up equals the mnemonic's for the same key, whatever the credentials named.
TEST(TopUpDeposit, FromAKeystoreAsFromTheMnemonic) {
    // Holds the keystore apart from the output folders `a` and `b`, and outlives the loop because
    // all four cases read the same file.
    TempDir dir;
    const fs::path keystore_file = write_keystore(dir.path(), 5);
    // The keystore cannot supply these, as BLS withdrawal credentials come from the withdrawal
    // key. They are derived from the mnemonic here and handed to the run. The amount and chain
    // used for this have no influence on them.
    const std::string bls_credentials = to_hex(
        key(5, constants::MAX_DEPOSIT_AMOUNT, settings::get_chain_setting(settings::MAINNET)).withdrawal_credentials());
    struct Case {
        std::string name;
        // Two ways to name the same withdrawal credentials, one for each source of the key. An
        // empty mnemonic list stands for the BLS credentials that the mnemonic yields by itself.
        std::vector<std::string> from_keystore, from_mnemonic;
    };
    // The first case passes the credentials with a leading "0x" and the last one without, so both
    // spellings are covered.
    const Case cases[] = {
        {"BLS credentials given", {"--withdrawal_credentials", "0x" + bls_credentials}, {}},
        {"address",
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)},
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)}},
        {"compounding address",
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding"},
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding"}},
        {"compounding credentials given",
         {"--withdrawal_credentials", "02" + std::string(22, '0') + std::string(ADDRESS.substr(2))},
         {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder for each run, because `written_deposits` expects to find exactly one file.
        TempDir a, b;
        std::vector<std::string> keystore_args = {"--keystore",
                                                  keystore_file.string(),
                                                  "--keystore_password",
                                                  std::string(KEYSTORE_PASSWORD),
                                                  "--amount",
                                                  "7.25",
                                                  "--chain",
                                                  "hoodi"};
        keystore_args.insert(keystore_args.end(), c.from_keystore.begin(), c.from_keystore.end());
        // Start index 5 with one validator picks the key that the keystore holds. Amount and chain
        // must repeat those of the keystore run, since both enter the entry.
        std::vector<std::string> mnemonic_args = {"--mnemonic",
                                                  std::string(ZERO_MNEMONIC),
                                                  "--validator_start_index",
                                                  "5",
                                                  "--num_validators",
                                                  "1",
                                                  "--amount",
                                                  "7.25",
                                                  "--chain",
                                                  "hoodi"};
        mnemonic_args.insert(mnemonic_args.end(), c.from_mnemonic.begin(), c.from_mnemonic.end());
        const ordered_json from_keystore =
            written_deposits(run_program(top_up(a.path(), keystore_args), "", a.path()), a.path());
        const ordered_json from_mnemonic =
            written_deposits(run_program(top_up(b.path(), mnemonic_args), "", b.path()), b.path());
        // The size comes first because two failed runs would both give null, and null equals null.
        ASSERT_THAT(from_keystore, SizeIs(1));
        EXPECT_EQ(from_keystore, from_mnemonic);
        // 7.25 coins times 1'000'000'000; the fraction has to survive the conversion exactly.
        EXPECT_EQ(from_keystore[0].at("amount"), 7'250'000'000U);
        EXPECT_TRUE(signature_verifies(from_keystore[0], settings::get_chain_setting(settings::HOODI)));
    }
}

// The amount is asked for when it is not given, and asked again beyond the bound of the kind.
TEST(TopUpDeposit, TheAmountIsAskedWithinTheBoundOfTheKind) {
    TempDir dir;
    // The arguments are spelled out instead of using `top_up`, which would add `--non_interactive`
    // and so rule out the prompt. Of the piped answers, 40 exceeds the 32 coins allowed to a plain
    // address, 2 is accepted, and "yes" is left for the question that follows.
    const ProgramResult r =
        run_program({"--language", "en", "generate-top-up-deposit", "--folder", dir.path().string(), "--mnemonic",
                     std::string(ZERO_MNEMONIC), "--validator_start_index", "0", "--num_validators", "1", "--chain",
                     "mainnet", "--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)},
                    "40\n2\nyes\n", dir.path());
    const ordered_json deposits = written_deposits(r, dir.path());
    ASSERT_THAT(deposits, SizeIs(1));
    // The second answer counts, 2 coins, and nothing of the refused 40 remains.
    EXPECT_EQ(deposits[0].at("amount"), 2'000'000'000U);
    const std::string prompt =
        catalog("en", "cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_amount", "prompt"}) + ": ";
    const std::string refused =
        catalog("en", "utils/validation", {"validate_deposit_amount", "err_deposit_amount_needs_compounding"});
    // The refusal follows the prompt on the same line because input from a pipe is not echoed, so
    // no line break appears where the answer was given.
    EXPECT_THAT(r.out, HasSubstr(prompt + refused + "\n" + prompt));
    // A top-up names an address without the creation's note about setting one: the review says
    // instead that the chain keeps the validator's withdrawal credentials.
    EXPECT_THAT(r.out, Not(HasSubstr(catalog("en", "utils/validation",
                                             {"validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal"}))));
    // The line breaks on both sides require the note to stand on lines of its own.
    EXPECT_THAT(r.out, HasSubstr("\n" + catalog("en", "cli/review", {"review", "msg_top_up_credentials"}) + "\n"));
}

// Every refusal ends the run before anything is written.
TEST(TopUpDeposit, RefusalsWriteNothing) {
    // The input files live here, while each run gets a fresh output folder, so the emptiness check
    // at the end sees nothing but what the run left.
    TempDir dir;
    const fs::path keystore_file = write_keystore(dir.path(), 0);
    // Key 1's keystore naming key 0's public key.
    ordered_json swapped = ordered_json::parse(file_handling::read_file(write_keystore(dir.path(), 1)));
    // Only the public key is exchanged. The encrypted part is still key 1's and opens with the
    // right password, so the run gets past the password and must notice that the secret does not
    // belong to the key named.
    swapped["pubkey"] = ordered_json::parse(file_handling::read_file(keystore_file))["pubkey"];
    const fs::path other_keystore = dir.path() / "swapped.json";
    file_handling::write_read_only(other_keystore, file_handling::json_text(swapped));
    // Valid JSON, so the refusal has to come from its not being a keystore and not from a parse
    // error.
    const fs::path not_a_keystore = dir.path() / "deposits.json";
    file_handling::write_read_only(not_a_keystore, "[]");
    const std::vector<std::string> keystore = {"--keystore", keystore_file.string(), "--keystore_password",
                                               std::string(KEYSTORE_PASSWORD)};
    // Takes `base` by value, so the shared argument lists below stay unchanged from one case to
    // the next.
    const auto with = [](std::vector<std::string> base, const std::vector<std::string>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::vector<std::string> mnemonic = {"--mnemonic", std::string(ZERO_MNEMONIC), "--num_validators", "1"};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // In this table, 2 goes with options that do not fit together or lack a partner, and 1
        // with a value or a file whose content is refused.
        int status;
        // Matched as a part of the error text, so an entry may give just the beginning of a longer
        // message.
        std::string message;
    };
    const std::string address_credentials = "01" + std::string(22, '0') + std::string(ADDRESS.substr(2));
    // The bound on the amount follows the kind of credentials: 33 coins are refused for prefix 01
    // and for BLS credentials, with a message about compounding, while compounding ones are
    // refused at 2049. The last case leaves out the password on purpose, so that the file must be
    // rejected without it.
    const Case cases[] = {
        {"a keystore alone", with(keystore, {"--amount", "1"}), 2,
         "A keystore holds no withdrawal key: give '--withdrawal_credentials' or '--zel1_withdrawal_address'."},
        {"a keystore and the mnemonic", with(keystore, {"--mnemonic", std::string(ZERO_MNEMONIC)}), 2,
         "Option '--mnemonic' does not go with '--keystore'."},
        {"credentials with the mnemonic", with(mnemonic, {"--withdrawal_credentials", address_credentials}), 2,
         "Option '--withdrawal_credentials' needs '--keystore'"},
        {"credentials and an address",
         with(keystore, {"--withdrawal_credentials", address_credentials, "--zel1_withdrawal_address",
                         std::string(CHECKSUM_ADDRESS)}),
         2, "Option '--withdrawal_credentials' excludes '--zel1_withdrawal_address' and '--compounding'."},
        {"a keystore password without a keystore", with(mnemonic, {"--keystore_password", "x"}), 2,
         "Option '--keystore_password' needs '--keystore'."},
        {"compounding without an address", with(mnemonic, {"--compounding"}), 2,
         "Option '--compounding' needs '--zel1_withdrawal_address'"},
        {"credentials of prefix 03",
         with(keystore, {"--withdrawal_credentials", "03" + std::string(22, '0') + std::string(ADDRESS.substr(2))}), 1,
         catalog("en", "utils/validation", {"validate_withdrawal_credentials", "err_withdrawal_credentials"})},
        {"33 coins to an address", with(keystore, {"--withdrawal_credentials", address_credentials, "--amount", "33"}),
         1, catalog("en", "utils/validation", {"validate_deposit_amount", "err_deposit_amount_needs_compounding"})},
        {"33 coins to BLS credentials", with(mnemonic, {"--amount", "33"}), 1,
         catalog("en", "utils/validation", {"validate_deposit_amount", "err_deposit_amount_needs_compounding"})},
        {"2049 coins compounding",
         with(mnemonic,
              {"--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS), "--compounding", "--amount", "2049"}),
         1, catalog("en", "utils/validation", {"validate_deposit_amount", "err_compounding_deposit_amount"})},
        {"a wrong keystore password",
         {"--keystore", keystore_file.string(), "--keystore_password", "wrong password", "--withdrawal_credentials",
          address_credentials, "--amount", "1", "--chain", "mainnet"},
         1,
         catalog("en", "cli/input_files", {"input_files", "err_keystore_password"})},
        {"a keystore that names another key",
         {"--keystore", other_keystore.string(), "--keystore_password", std::string(KEYSTORE_PASSWORD),
          "--withdrawal_credentials", address_credentials, "--amount", "1", "--chain", "mainnet"},
         1,
         catalog("en", "cli/input_files", {"input_files", "err_keystore_pubkey_mismatch"})},
        {"a file that is not a keystore, before its password",
         {"--keystore", not_a_keystore.string(), "--withdrawal_credentials", address_credentials, "--amount", "1",
          "--chain", "mainnet"},
         1,
         "This file cannot be read as a keystore: " + not_a_keystore.string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const ProgramResult r = run_program(top_up(out.path(), c.args), "", out.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(error_text(r.err), HasSubstr(c.message));
        // Matters most for the file that is not a keystore: it must be refused before a password
        // is asked for, and that case gives none.
        EXPECT_THAT(r.out, Not(HasSubstr(tu_prompt("arg_keystore_password"))));
        EXPECT_THAT(entries(out.path()), IsEmpty());
    }
}

// The top-ups of keys 0 and 1 with 32 coins are, byte for byte, the deposit-data files that the
// creation of those keys writes: the golden files of the creation.
TEST(TopUpDeposit, WritesTheCreationsGoldenFiles) {
    struct Case {
        std::string golden;
        std::vector<std::string> credentials;
    };
    // Each element spells out `Case`, since a range-for over a braced list needs elements of one
    // deducible type.
    for (const Case& c :
         {Case{"deposit_data_bls_mainnet", {}},
          Case{"deposit_data_address_mainnet", {"--zel1_withdrawal_address", std::string(golden::CHECKSUM_ADDRESS)}}}) {
        SCOPED_TRACE(c.golden);
        TempDir dir;
        // Mnemonic, address and number of keys come from the golden constants and not from those
        // at the top, because the files compared below belong to these inputs.
        std::vector<std::string> args =
            top_up(dir.path(),
                   {"--mnemonic", std::string(golden::MNEMONIC), "--validator_start_index", "0", "--num_validators",
                    std::to_string(golden::NUM_VALIDATORS), "--amount", "32", "--chain", "mainnet"});
        args.insert(args.end(), c.credentials.begin(), c.credentials.end());
        const ProgramResult r = run_program(args, "", dir.path());
        // Fatal, so that a failed run shows its output here instead of a missing folder or file
        // further down.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto files = entries(dir.path() / "top_up_deposits");
        ASSERT_THAT(files, SizeIs(1));
        // Compares the raw text and not parsed JSON, so spacing, member order and the end of the
        // file count as well.
        EXPECT_EQ(quelvar::os::file_handling::read_file(files[0]),
                  quelvar::os::file_handling::read_file(golden::file(c.golden)));
    }
}
