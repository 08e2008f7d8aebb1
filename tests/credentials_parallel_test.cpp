// The batch spread over several workers against the same batch on one worker: the same files,
// the same answers, the same errors and the same final progress counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelvar/credentials.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/verification.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace bls = quelvar::crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace crypto = quelvar::crypto;
namespace exceptions = quelvar::exceptions;
namespace file_handling = quelvar::os::file_handling;
namespace keystore = quelvar::key_handling::keystore;
namespace settings = quelvar::protocol::settings;
namespace verification = quelvar::verification;
using credentials::Credential;
using credentials::CredentialList;
using nlohmann::ordered_json;
using quelvar::parallel::detail::ScopedWorkerCount;
using quelvar::tests::hex_of;
using quelvar::tests::RecordingReporter;
using quelvar::tests::TempDir;

namespace {

// The published BIP-39 vector mnemonic (all-zero entropy).
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view PASSWORD = "testpassword";
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// The clock passed to each batch and export returns this value. It shows up at the end of the
// keystore names, as in keystore-m_12381_3600_0_0_0-1700000000.json, so the tests can spell those
// names out and two runs cannot differ by the second they started in.
constexpr std::int64_t NOW = 1700000000;
// More workers than this machine may have cores, so that positions really finish out of order.
constexpr std::size_t MANY_WORKERS = 4;

const settings::BaseChainSetting& mainnet() { return settings::get_chain_setting(settings::MAINNET); }

// Hears the progress of every batch of this file.
RecordingReporter& recorder() {
    // One instance is shared by the whole file and lives until the program ends. A batch gets it
    // when it is built and goes on reporting to it in later exports, so its steps pile up across
    // calls until observe() clears them.
    static RecordingReporter reporter;
    return reporter;
}

// Builds one credential per amount, position k taking key index start_index + k. The key count
// comes from the amounts, so the two cannot disagree.
CredentialList make_batch(std::uint64_t start_index, std::span<const std::uint64_t> amounts,
                          std::optional<std::string_view> address = std::nullopt) {
    return CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                          .mnemonic_password = "",
                                          .num_keys = amounts.size(),
                                          .amounts = amounts,
                                          .chain_setting = mainnet(),
                                          .start_index = start_index,
                                          .hex_zel1_withdrawal_address = address,
                                          .clock = [] { return NOW; },
                                          .progress = recorder()});
}

// Gives all positions the maximum amount, for tests in which amounts play no part. An integer
// second argument picks this overload, a vector of amounts the one above.
CredentialList make_batch(std::uint64_t start_index, std::size_t count,
                          std::optional<std::string_view> address = std::nullopt) {
    const std::vector<std::uint64_t> amounts(count, constants::MAX_DEPOSIT_AMOUNT);
    // The vector is destroyed on return, so the span made from it here is valid just for the
    // duration of this call.
    return make_batch(start_index, amounts, address);
}

// Keeps the order of the batch's positions. The change export is handed these keys next to a list
// of validator indices, and entry k of one belongs to entry k of the other.
std::vector<crypto::SecretKey> withdrawal_keys_of(const CredentialList& batch) {
    std::vector<crypto::SecretKey> keys;
    for (const auto& credential : batch.credentials()) keys.push_back(credential.withdrawal_sk());
    return keys;
}

// Names the error type as text, so that two errors with the same message but different types still
// compare unequal. The first cast that succeeds wins, so a type derived from another in this list
// would have to stand above it.
std::string kind_of(const std::exception& e) {
    if (dynamic_cast<const exceptions::ArgumentError*>(&e)) return "ArgumentError";
    if (dynamic_cast<const exceptions::ValidationError*>(&e)) return "ValidationError";
    if (dynamic_cast<const exceptions::RangeError*>(&e)) return "RangeError";
    if (dynamic_cast<const exceptions::LookupError*>(&e)) return "LookupError";
    if (dynamic_cast<const exceptions::OSError*>(&e)) return "OSError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "filesystem_error";
    return "other";
}

// What a run showed: its answer (or the kind and text of its error) and the last count of its
// progress, "done/total".
struct Outcome {
    std::string answer;
    std::string last_count;
    // Compares both members, so one EXPECT_EQ on two outcomes covers the answer or error as well
    // as the progress count.
    bool operator==(const Outcome&) const = default;
};
// Found by GoogleTest when a comparison of outcomes fails, so that the message shows both fields.
std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.answer << " | " << o.last_count; }

// Runs the callable under the given worker count and turns whatever happens into an Outcome.
// Exceptions derived from std::exception become text, so a failing run can be compared like a
// successful one.
Outcome observe(std::size_t workers, const std::function<std::string()>& run) {
    // Has to stay in scope until run() has returned, since the worker count applies for the
    // lifetime of this object.
    const ScopedWorkerCount count(workers);
    // Without this the last step could be left over from building the batch or from the previous
    // run, and a run that reported nothing would seem to have a count.
    recorder().clear();
    Outcome outcome;
    try {
        outcome.answer = run();
    } catch (const std::exception& e) {
        outcome.answer = kind_of(e) + ": " + e.what();
    }
    // A run that reported no step leaves last_count empty, which matches none of the counts the
    // tests expect.
    if (!recorder().steps().empty()) {
        const auto& last = recorder().steps().back();
        // Holds for failed runs too: the step must have been closed even when the run ended in an
        // exception.
        EXPECT_TRUE(last.ended);
        outcome.last_count = std::to_string(last.done) + "/" + std::to_string(last.total);
    }
    return outcome;
}

// Runs `run` on one worker and on several; both must show `expected` and end with the count at
// `count`.
void expect_same(const std::function<std::string()>& run, const std::string& expected, const std::string& count) {
    // The run is called twice, so it must give the same result when repeated. Anything it leaves
    // behind, such as a written file, is still there for the second call.
    const Outcome serial = observe(1, run);
    const Outcome spread = observe(MANY_WORKERS, run);
    EXPECT_EQ(serial.answer, expected);
    EXPECT_EQ(serial.last_count, count);
    // The literals are checked against the serial outcome and the spread one against the serial,
    // so a failure shows whether the expectation is off or the two ways of running differ.
    EXPECT_EQ(spread, serial);
}

std::string answer(bool value) { return value ? "true" : "false"; }

// A keystore whose derivation is cheap (PBKDF2 over SHA-512, 2 rounds) so that batches of them
// verify quickly; the batch treats it as any other.
std::filesystem::path write_cheap_keystore(const std::filesystem::path& file, const Credential& credential) {
    const keystore::KeystoreCrypto preset{
        .kdf = keystore::KeystoreModule("pbkdf2", {{"c", 2}, {"dklen", 32}, {"prf", "sha512"}}),
        .checksum = keystore::KeystoreModule("sha256"),
        .cipher = keystore::KeystoreModule("aes-128-ctr")};
    // Stores the credential's own signing key and path under PASSWORD. Such a file verifies at
    // that credential's position, and the wrong password used later ends in a checksum error.
    keystore::Keystore::encrypt(
        preset, {.secret = credential.signing_sk().value, .password = PASSWORD, .path = credential.signing_key_path()})
        .save(file);
    return file;
}

std::filesystem::path write_text(const std::filesystem::path& file, const std::string& text) {
    file_handling::write_read_only(file, text);
    return file;
}

// Drops the folders, so that exports into different directories can be compared by name.
std::vector<std::string> file_names(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.filename().string());
    return names;
}

}  // namespace

TEST(CredentialsParallel, SameCredentialsAndFilesOnOneWorkerOrMany) {
    TempDir serial_dir;
    TempDir spread_dir;
    // Descending and unequal to both the positions and the key indices, so an entry that took its
    // validator index from the wrong place would not match.
    const std::vector<std::uint64_t> indices = {9, 8, 7, 6, 5};
    const auto run = [&](std::size_t workers, const std::filesystem::path& folder) {
        // Covers the whole lambda: derivation, both exports and both verifications run with this
        // worker count.
        const ScopedWorkerCount count(workers);
        const auto batch = make_batch(3, indices.size(), ADDRESS);
        const auto deposits = batch.export_deposit_data_json(folder);
        const auto keys = withdrawal_keys_of(batch);
        const auto changes = credentials::export_bls_to_execution_change_json(folder, {.withdrawal_keys = keys,
                                                                                       .validator_indices = indices,
                                                                                       .execution_address = ADDRESS,
                                                                                       .chain_setting = mainnet(),
                                                                                       .clock = [] { return NOW; },
                                                                                       .progress = recorder()});
        std::vector<bls::PublicKey> pks;
        for (const auto& key : keys) pks.push_back(bls::SkToPk(key));
        EXPECT_TRUE(verification::verify_deposit_data_json(deposits, batch.credentials()));
        EXPECT_TRUE(verification::verify_bls_to_execution_change_json(
            changes, pks,
            {.input_validator_indices = indices, .input_execution_address = ADDRESS, .chain_setting = mainnet()}));
        return std::make_tuple(batch, deposits, changes);
    };
    const auto [serial, serial_deposits, serial_changes] = run(1, serial_dir.path());
    const auto [spread, spread_deposits, spread_changes] = run(MANY_WORKERS, spread_dir.path());

    ASSERT_EQ(spread.credentials().size(), indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& a = serial.credentials()[k];
        const auto& b = spread.credentials()[k];
        // The batch starts at key index 3, so position 0 has m/12381/3600/3/0/0 and position 4 has
        // m/12381/3600/7/0/0. The check against a literal path also catches a shift that both runs
        // share.
        EXPECT_EQ(b.signing_key_path(), "m/12381/3600/" + std::to_string(3 + k) + "/0/0");
        EXPECT_EQ(a.signing_key_path(), b.signing_key_path());
        EXPECT_EQ(a.signing_sk().value, b.signing_sk().value);
        EXPECT_EQ(a.withdrawal_sk().value, b.withdrawal_sk().value);
    }
    EXPECT_EQ(serial_deposits.filename(), spread_deposits.filename());
    EXPECT_EQ(serial_changes.filename(), spread_changes.filename());
    // The files are compared as whole texts, so the signatures, the formatting and the order of
    // entries have to agree, not just the parsed values.
    const std::string deposits_text = file_handling::read_file(spread_deposits);
    EXPECT_EQ(file_handling::read_file(serial_deposits), deposits_text);
    EXPECT_EQ(file_handling::read_file(serial_changes), file_handling::read_file(spread_changes));
    // Entries in index order.
    const auto entries = ordered_json::parse(deposits_text);
    // Fatal on a mismatch, because the loop below indexes the entries by position.
    ASSERT_EQ(entries.size(), indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) {
        EXPECT_EQ(entries[k]["pubkey"], hex_of(serial.credentials()[k].signing_pk())) << k;
    }
}

// A credential that cannot be derived, or an entry that cannot be written, stops the batch
// where a run on one worker stops: same error, same progress count, even when a later one
// fails too.
TEST(CredentialsParallel, FirstFailureDecidesWhileBuildingAndWriting) {
    // Indices from 2^32 on are refused by the key tree: positions 2 and 3 of four.
    expect_same(
        [] {
            // The start is 2^32 - 2. Positions 0 and 1 get 4294967294 and 4294967295, the last
            // valid indices, and position 2 gets 4294967296. Two finished positions give 2/4, and
            // the message must name 4294967296 and not the 4294967297 of position 3.
            make_batch(4294967294, 4);
            return std::string("built");
        },
        "RangeError: `index` should be greater than or equal to  0 and less than 2**32. Got index=4294967296.", "2/4");

    // Amounts out of bounds at positions 1 and 3.
    TempDir dir;
    std::vector<std::uint64_t> amounts(4, constants::MAX_DEPOSIT_AMOUNT);
    // In units of 10^-9 ZEL, so this is the 33.0 ZEL of the expected message. The zero at position
    // 3 is refused as well, but its error must not be the one reported, even if a worker reaches
    // it first.
    amounts[1] = 33'000'000'000;
    amounts[3] = 0;
    std::optional<CredentialList> batch;
    { batch.emplace(make_batch(0, amounts)); }
    expect_same([&] { return batch->export_deposit_data_json(dir.path()).string(); },
                "ValidationError: 33.0 ZEL deposits are not within the bounds of this cli.", "1/4");
    // Position 0 was valid and counted, yet no file may remain: deposit data goes into one file
    // for the whole batch, and a failed entry means no file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Without an address no change can be signed: the first position fails.
    const std::vector<std::uint64_t> indices = {1, 2, 3, 4};
    // These keys come from a batch built without a withdrawal address, which does not matter here:
    // the export takes its address from its own argument.
    const auto keys = withdrawal_keys_of(*batch);
    expect_same(
        [&] {
            return credentials::export_bls_to_execution_change_json(dir.path(), {.withdrawal_keys = keys,
                                                                                 .validator_indices = indices,
                                                                                 .execution_address = "",
                                                                                 .chain_setting = mainnet(),
                                                                                 .clock = [] { return NOW; },
                                                                                 .progress = recorder()})
                .string();
        },
        "ArgumentError: The execution address should NOT be empty.", "0/4");

    // A password that is not UTF-8 is refused before anything is derived or written.
    expect_same([&] { return file_names(batch->export_keystores("caf\xe9", dir.path())).front(); },
                "ArgumentError: The text is not valid UTF-8.", "0/4");
    // The folder is the same one throughout the test, so this also shows that the failed change
    // export left nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Every way a keystore can fail, at different positions and with later failures behind it:
// the batch answers as a run on one worker, which stops at the first failing position.
TEST(CredentialsParallel, FirstFailingKeystoreDecides) {
    TempDir dir;
    std::optional<CredentialList> batch;
    { batch.emplace(make_batch(0, 4)); }
    const auto& credentials = batch->credentials();
    std::vector<std::filesystem::path> good;
    for (std::size_t k = 0; k < 4; ++k) {
        good.push_back(write_cheap_keystore(dir.path() / ("good-" + std::to_string(k) + ".json"), credentials[k]));
    }
    // A sound keystore that decrypts with PASSWORD. At position 0 it verifies; at another position
    // its key differs from the credential's, which gives the answer false and not an error.
    const auto other = write_cheap_keystore(dir.path() / "other.json", credentials[0]);  // key of position 0
    ordered_json altered_json = file_handling::read_json_file(good[2], file_handling::InputKind::keystore);
    std::string checksum = altered_json["crypto"]["checksum"]["message"].get<std::string>();
    // Replaces the first hex digit by a different one, whatever it was. The message stays
    // well-formed hex, so the file still reads and the fault shows up at the checksum comparison.
    checksum[0] = checksum[0] == '0' ? '1' : '0';
    altered_json["crypto"]["checksum"]["message"] = checksum;
    const auto altered = write_text(dir.path() / "altered.json", file_handling::json_text(altered_json));
    // scrypt with n = 1024 reads well but the derivation refuses it: the engine's whole call fails.
    ordered_json weak_json = file_handling::read_json_file(good[1], file_handling::InputKind::keystore);
    weak_json["crypto"]["kdf"] = {{"function", "scrypt"},
                                  {"params", {{"dklen", 32}, {"n", 1024}, {"r", 8}, {"p", 1}, {"salt", "00"}}},
                                  {"message", ""}};
    const auto weak = write_text(dir.path() / "weak.json", file_handling::json_text(weak_json));
    const auto not_json = write_text(dir.path() / "not-json.json", "{");
    const auto missing = dir.path() / "missing.json";
    // The expected text is taken from the reader itself, so the test does not depend on the
    // wording of the parser's message. The error kind is written out and so still checked.
    std::string not_json_message;
    try {
        (void)file_handling::read_json_file(not_json, file_handling::InputKind::keystore);
    } catch (const std::exception& e) {
        not_json_message = "ArgumentError: " + std::string(e.what());
    }
    // Captured in the same way for a file that does not exist. Here the expected kind is OSError,
    // where unparsable text gives ArgumentError.
    std::string missing_message;
    try {
        (void)file_handling::read_json_file(missing, file_handling::InputKind::keystore);
    } catch (const std::exception& e) {
        missing_message = "OSError: " + std::string(e.what());
    }
    // An empty string would mean that the reader did not throw, and the cases built on these
    // messages would then expect the wrong thing.
    ASSERT_FALSE(not_json_message.empty());
    ASSERT_FALSE(missing_message.empty());

    // One row of the table. The files are matched to the credentials by position, and the count is
    // the number of positions that passed before the first false answer or error, out of the four
    // in the batch.
    struct Case {
        std::vector<std::filesystem::path> files;
        std::string password;
        std::string expected;
        std::string count;
    };
    const std::string checksum_error = "ArgumentError: Checksum message error";
    const std::string weak_error = "ArgumentError: The Scrypt parameters chosen are not secure.";
    // A false answer ends the batch just as an error does. In {good[0], other, good[2], missing},
    // position 1 holds the wrong key, so the result is false at 1/4 and the missing file raises
    // nothing. With missing at position 1 and other behind it, the error wins, again at 1/4. Two
    // good files for four credentials give true at 2/4, since the total is the size of the batch.
    const Case cases[] = {
        {{good[0], good[1], good[2], good[3]}, std::string(PASSWORD), "true", "4/4"},
        {{good[0], good[1]}, std::string(PASSWORD), "true", "2/4"},
        {{good[0], good[1], other, good[3]}, std::string(PASSWORD), "false", "2/4"},
        {{good[0], other, good[2], missing}, std::string(PASSWORD), "false", "1/4"},
        {{good[0], other, altered, weak}, std::string(PASSWORD), "false", "1/4"},
        {{good[0], missing, other, good[3]}, std::string(PASSWORD), missing_message, "1/4"},
        {{good[0], good[1], altered, missing}, std::string(PASSWORD), checksum_error, "2/4"},
        {{good[0], weak, other, missing}, std::string(PASSWORD), weak_error, "1/4"},
        {{good[0], good[1], good[2], weak}, std::string(PASSWORD), weak_error, "3/4"},
        {{other, not_json, weak, good[3]}, std::string(PASSWORD), not_json_message, "1/4"},
        {{good[0], good[1], good[2], good[3]}, "wrong password", checksum_error, "0/4"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto& c = cases[i];
        // Both references outlive the call, so capturing them is fine. Each case goes through one
        // worker and then through four.
        expect_same([&] { return answer(batch->verify_keystores(c.files, c.password)); }, c.expected, c.count);
    }
}

// Entry checks spread over the workers: every pair is still checked, a false answer stays
// false, and the first unreadable entry decides the error.
TEST(CredentialsParallel, FileVerificationAnswersAsInOrder) {
    TempDir dir;
    std::optional<CredentialList> batch;
    ordered_json deposits;
    {
        batch.emplace(make_batch(0, 4));
        deposits = file_handling::read_json_file(batch->export_deposit_data_json(dir.path()),
                                                 file_handling::InputKind::deposit_data);
    }
    int written = 0;
    // Writes the entries once and returns the check as a callable. Both runs of expect_same thus
    // read the same file.
    const auto verify = [&](const ordered_json& entries) {
        // The counter gives each call a new file name, so the file of an earlier case is not
        // written again.
        const auto file = dir.path() / ("entries-" + std::to_string(++written) + ".json");
        file_handling::write_read_only(file, file_handling::json_text(entries));
        // The path is captured by value because the callable outlives this lambda's frame, while
        // the batch belongs to the test and can be held by reference.
        return [&batch, file] {
            return answer(verification::verify_deposit_data_json(file, batch->credentials(), recorder()));
        };
    };
    expect_same(verify(deposits), "true", "4/4");

    ordered_json wrong_amount = deposits;
    // The amount no longer agrees with the credential at this position. Unlike a wrong keystore, a
    // wrong entry does not stop the check: the first one is already false, yet the count must
    // reach 4/4.
    wrong_amount[0]["amount"] = 1000000000;
    wrong_amount[2]["amount"] = 1000000000;
    expect_same(verify(wrong_amount), "false", "4/4");

    // A missing member or one of another form is a fault of the entry like any other.
    ordered_json wrong_form = wrong_amount;
    wrong_form[1].erase("signature");
    wrong_form[3]["pubkey"] = 5;
    expect_same(verify(wrong_form), "false", "4/4");

    // An entry that is no object cannot be checked: the first one decides.
    const std::string not_an_object = "ArgumentError: A deposit-data entry should be a JSON object.";
    // Starts from the entries with wrong amounts, so position 0 is already false. The error at
    // position 1 must still come through instead of that answer, with one entry counted.
    ordered_json unreadable = wrong_amount;
    unreadable[1] = 42;
    unreadable[3] = "text";
    expect_same(verify(unreadable), not_an_object, "1/4");

    // Here the entries before the failure are all correct. Position 2 holds an array, which is no
    // object either, so the count stops at 2/4.
    ordered_json unreadable_later = deposits;
    unreadable_later[2] = ordered_json::array();
    unreadable_later[3] = 5;
    expect_same(verify(unreadable_later), not_an_object, "2/4");
}

// ---- Real scrypt keystores (n = 262144): few validators.

TEST(CredentialsParallelSlow, KeystoresOnOneWorkerOrManyAreEquivalent) {
    TempDir serial_dir;
    TempDir spread_dir;
    std::optional<CredentialList> batch;
    { batch.emplace(make_batch(0, 2)); }
    // The worker count applies to the export alone. It is restored on return, before expect_same
    // sets its own.
    const auto export_with = [&](std::size_t workers, const std::filesystem::path& folder) {
        const ScopedWorkerCount count(workers);
        return batch->export_keystores(PASSWORD, folder);
    };
    const auto serial = export_with(1, serial_dir.path());
    const auto spread = export_with(MANY_WORKERS, spread_dir.path());
    // The order of the returned paths is part of the check: position 0 comes first, whichever
    // worker finished first. In the name, the slashes of the key path become underscores and the
    // clock's time follows.
    EXPECT_THAT(file_names(spread), testing::ElementsAre("keystore-m_12381_3600_0_0_0-1700000000.json",
                                                         "keystore-m_12381_3600_1_0_0-1700000000.json"));
    EXPECT_EQ(file_names(serial), file_names(spread));

    std::vector<std::string> salts;
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(spread[k].parent_path(), spread_dir.path());
        const auto a = file_handling::read_json_file(serial[k], file_handling::InputKind::keystore);
        const auto b = file_handling::read_json_file(spread[k], file_handling::InputKind::keystore);
        // Ties the file at position k to the credential at position k, which the comparison of the
        // two runs alone would not show.
        EXPECT_EQ(a["pubkey"], hex_of(batch->credentials()[k].signing_pk()));
        EXPECT_EQ(a["pubkey"], b["pubkey"]);
        EXPECT_EQ(a["path"], b["path"]);
        for (const auto* keystore_json : {&a, &b}) {
            // A copy, so that taking out the salt leaves the parsed keystore as it was.
            ordered_json params = (*keystore_json)["crypto"]["kdf"]["params"];
            salts.push_back(params["salt"].get<std::string>());
            // The salt differs from file to file, so it is set aside for the check below. The
            // remaining parameters must match exactly, with none added or lost.
            params.erase("salt");
            EXPECT_EQ(params, ordered_json({{"dklen", 32}, {"n", 262144}, {"r", 8}, {"p", 1}}));
        }
    }
    // Every keystore has a salt of its own.
    std::sort(salts.begin(), salts.end());
    // unique() drops neighbouring duplicates, which is why the salts are sorted first. It returns
    // end() if nothing was dropped, so all four salts, two from each run, are different.
    EXPECT_EQ(std::unique(salts.begin(), salts.end()), salts.end());

    // Each run's keystores decrypt to the batch's keys, checked by the other way of running.
    expect_same([&] { return answer(batch->verify_keystores(spread, PASSWORD)); }, "true", "2/2");
    // Both files are sound and the password is right, but each holds the other position's key.
    // Position 0 already gives false, hence 0/2.
    const std::vector<std::filesystem::path> swapped = {serial[1], serial[0]};
    expect_same([&] { return answer(batch->verify_keystores(swapped, PASSWORD)); }, "false", "0/2");
}

TEST(CredentialsParallelSlow, KeystoreExportStopsWhereAnInOrderRunStops) {
    std::optional<CredentialList> batch;
    { batch.emplace(make_batch(0, 2)); }
    TempDir dir;
    // A folder below the temporary one, so that each run can delete and recreate it at the same
    // path. The error text contains that path, so different folders would make the outcomes
    // differ.
    const auto folder = dir.path() / "run";
    // Gets one listing per run, serial first, whether the run returns or throws.
    std::vector<std::string> written;
    const auto run = [&] {
        // Without a fresh folder, the first keystore written by the serial run would be in the way
        // of the spread run, which would then fail at position 0.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        // The second keystore's name is taken.
        const auto taken = write_text(folder / "keystore-m_12381_3600_1_0_0-1700000000.json", "taken");
        const auto list_folder = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
            // The order in which a directory is iterated is unspecified, so the names are sorted
            // before the listings are compared.
            std::sort(names.begin(), names.end());
            written.push_back(testing::PrintToString(names));
            // The file that held the name must keep its content after the failed export.
            EXPECT_EQ(file_handling::read_file(taken), "taken");
        };
        try {
            const auto names = file_names(batch->export_keystores(PASSWORD, folder));
            list_folder();
            // Reached if the export does not fail; the file name returned here would then not
            // match the error expected below.
            return names.back();
        } catch (...) {
            list_folder();
            // Rethrows the same exception object, so observe() still sees its real type and
            // message after the folder has been listed.
            throw;
        }
    };
    const Outcome serial = observe(1, run);
    const Outcome spread = observe(MANY_WORKERS, run);
    EXPECT_EQ(serial.answer, "OSError: The file " + (folder / "keystore-m_12381_3600_1_0_0-1700000000.json").string() +
                                 " already exists; nothing was replaced.");
    // Position 0 was written and counted before position 1 met the taken name.
    EXPECT_EQ(serial.last_count, "1/2");
    EXPECT_EQ(spread, serial);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], written[1]);
    // The keystore of position 0 stays on disk after the failure, next to the file that was there
    // before. The exact list also rules out leftovers such as a partly written file under another
    // name.
    EXPECT_EQ(written[0],
              testing::PrintToString(std::vector<std::string>{"keystore-m_12381_3600_0_0_0-1700000000.json",
                                                              "keystore-m_12381_3600_1_0_0-1700000000.json"}));
}
