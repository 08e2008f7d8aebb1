/*
 * Turns validator keys into signed deposit data, encrypted keystores, voluntary exits and
 * withdrawal-credential changes, and writes each as JSON files. A Credential holds one validator's
 * keys and settings and computes its public keys, deposit and keystore on request; a
 * CredentialList runs a batch of them, reading the clock once so that its files share one
 * timestamp. Keystore work goes through derive_keys, which spreads the slow key derivations over
 * the cores yet reports the failure an in-order run would meet first. Exits and credential changes
 * are free functions that sign in parallel and write only after all signatures exist.
 */
#include "quelvar/credentials.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "quelvar/crypto/memory_limits.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/text/text.hpp"

namespace quelvar::credentials {

namespace bls = crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace crypto = crypto;
namespace file_handling = os::file_handling;
namespace keystore = key_handling::keystore;
namespace memory_limits = crypto::memory_limits;
namespace parallel = parallel;
namespace progress = os::progress;
namespace scrypt_engine = crypto::scrypt_engine;
namespace ssz = crypto::ssz;
using nlohmann::ordered_json;

namespace {

// What one validator of a batch holds at most, beside the keystore derivation: its credential,
// its deposit-data entry as built, as written and as read back (measured at about 4 KiB).
constexpr std::uint64_t MEMORY_PER_VALIDATOR = 8 * 1024;

// Bare hex without "0x", the form that the deposit-data file uses for its byte fields.
std::string hex(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }
// Hex with a leading "0x", used for the byte fields of exits and credential changes. Swapping it
// with hex() would change the format of the written files.
std::string prefixed_hex(std::span<const std::uint8_t> bytes) { return "0x" + crypto::to_hex(bytes); }

// The file name `<stem>-<seconds>.json` in `folder`.
std::filesystem::path timed_path(const std::filesystem::path& folder, const std::string& stem, std::int64_t seconds) {
    // For example, stem "deposit_data" and 100 seconds give "deposit_data-100.json".
    return folder / (stem + "-" + std::to_string(seconds) + ".json");
}

// True when the big-endian numbers `a` and `b` are equal, whatever their lengths.
bool equal_as_numbers(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Drops the leading zero bytes, so {0, 0, 5} and {5} both become {5}. Input that is empty or
    // all zero becomes an empty span, so those two compare as equal.
    const auto significant = [](std::span<const std::uint8_t> x) {
        const auto first = std::find_if(x.begin(), x.end(), [](std::uint8_t v) { return v != 0; });
        return x.subspan(static_cast<std::size_t>(first - x.begin()));
    };
    const auto sa = significant(a);
    const auto sb = significant(b);
    // The four-iterator form of std::equal also compares lengths, so a longer number does not
    // match one that is merely its prefix.
    return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end());
}

// Writes `keystore` as "keystore-<path with _ for />-<seconds>.json" in `folder`; returns the path.
std::filesystem::path save_keystore(const keystore::Keystore& keystore, const std::filesystem::path& folder,
                                    std::int64_t seconds) {
    std::string stem = "keystore-" + keystore.path;
    // The slashes of the derivation path must go before the stem joins a file path, where they
    // would be read as folder separators. A key path m/1/2 written at second 100 gives
    // "keystore-m_1_2-100.json".
    std::replace(stem.begin(), stem.end(), '/', '_');
    const auto filefolder = timed_path(folder, stem, seconds);
    keystore.save(filefolder);
    return filefolder;
}

// The keys of the first keys.size() jobs; when that is not all of them, `error` is what
// deriving the next one threw.
struct DerivedKeys {
    // keys[i] belongs to job i. There are no gaps, since collection stops at the first job without
    // a key.
    std::vector<crypto::SecretBytes> keys;
    std::exception_ptr error;
};

// The scrypt jobs go to the engine in one call, which spreads them over the cores; any others
// (PBKDF2) go to the executor. Each answers with the keys of its jobs before its first failure,
// so the first job without a key, in job order, is the one that fails in an in-order run.
DerivedKeys derive_keys(std::span<const keystore::KdfJob> jobs, progress::Phase& phase, std::size_t done_before,
                        double jobs_per_item = 1.0) {
    // The jobs are split by kind while other_at remembers the original positions of those that are
    // not scrypt. The scrypt jobs need no such list, because the merge below walks all jobs in
    // their first order and counts each kind.
    std::vector<crypto::ScryptParams> scrypt_jobs;
    std::vector<std::size_t> other_at;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (jobs[k].use_scrypt) {
            scrypt_jobs.push_back(jobs[k].scrypt_params());
        } else {
            other_at.push_back(k);
        }
    }
    // The derivations of a piece take long: progress moves with the engine's steps through them.
    const auto on_progress = [&](std::uint64_t done, std::uint64_t total) {
        // Without a total there is no share to compute, and 0/0 would hand a NaN to the progress
        // display.
        if (total == 0) return;
        const double share = static_cast<double>(done) / static_cast<double>(total);
        // Turns the engine's share of work into finished items. With 8 items done before and 4
        // scrypt jobs at one job per item, half the work shows as 8 + 0.5 * 4 = 10. With two jobs
        // per item, 6 jobs at half the work show as 1.5 items.
        phase.partial(static_cast<double>(done_before) +
                      share * static_cast<double>(scrypt_jobs.size()) / jobs_per_item);
    };
    // Runs to its end before the other jobs start. A failed derivation comes back as an error
    // beside the keys before it, so the results of both kinds can still be merged.
    scrypt_engine::Derived scrypt = scrypt_engine::derive_prefix(scrypt_jobs, {}, on_progress);
    parallel::Prefix<crypto::SecretBytes> other =
        parallel::map_prefix(other_at.size(), [&](std::size_t i) { return jobs[other_at[i]].derive(); });
    DerivedKeys derived;
    derived.keys.reserve(jobs.size());
    // One cursor per kind: each counts how many keys of that kind have been handed out, which is
    // also the index of the next one.
    std::size_t next_scrypt = 0, next_other = 0;
    for (const auto& job : jobs) {
        auto& keys = job.use_scrypt ? scrypt.keys : other.results;
        std::size_t& next = job.use_scrypt ? next_scrypt : next_other;
        // This kind has run out of keys, so this job is the first without one. For jobs scrypt,
        // PBKDF2, scrypt, where only one scrypt key was derived, the result is two keys and the
        // scrypt error, even if the PBKDF2 side succeeded in full.
        if (next == keys.size()) {
            derived.error = job.use_scrypt ? scrypt.error : other.error;
            break;
        }
        // Moves the key out, so that the secret does not stay behind in a second list.
        derived.keys.push_back(std::move(keys[next++]));
    }
    return derived;
}

// The keystore of `credential`'s signing key in the scrypt preset, with its salt, IV and UUID
// drawn now, before its key is derived.
keystore::Keystore prepared_keystore(const Credential& credential, std::string_view password) {
    // Only the random parts and the parameters are fixed here. The caller must derive the key from
    // the keystore's own kdf section and pass it to seal() before saving.
    return keystore::Keystore::prepare(
        keystore::ScryptKeystore::preset(),
        {.secret = credential.signing_sk().value, .password = password, .path = credential.signing_key_path()});
}

// How many keystores of the scrypt preset to derive at once: as many as the engine runs side by
// side, so that cutting a batch into pieces of this size loses no speed, and a batch of any
// size holds the keystores of one piece at a time.
std::size_t piece_width() {
    // The callers use this as their loop step, so it must be at least 1 for them to advance.
    return scrypt_engine::concurrent_jobs(keystore::ScryptKeystore::N, keystore::ScryptKeystore::R);
}

}  // namespace

// Whole seconds since the system clock's epoch, with the fraction cut off. It is wall-clock time,
// so it can step backwards when the machine's clock is set.
std::int64_t system_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds the 32 bytes as the prefix in byte 0, zeros in bytes 1 to 11 and the address in bytes 12
// to 31. The 20 address bytes fill the rest exactly, since 12 + 20 = 32.
std::array<std::uint8_t, 32> address_withdrawal_credentials(std::uint8_t prefix,
                                                            std::span<const std::uint8_t, 20> address) {
    std::array<std::uint8_t, 32> credentials{};
    credentials[0] = prefix;
    std::copy(address.begin(), address.end(), credentials.begin() + 12);
    return credentials;
}

// ---- Credential ---------------------------------------------------------------------------

Credential::Credential(const CredentialParams& params)
    : Credential(ValidatorKeysParams{.keys = key_source::validator_keys({.mnemonic = params.mnemonic,
                                                                         .mnemonic_password = params.mnemonic_password,
                                                                         .index = params.index,
                                                                         .coin_type_key = params.coin_type_key}),
                                     .amount = params.amount,
                                     .chain_setting = params.chain_setting,
                                     .hex_zel1_withdrawal_address = params.hex_zel1_withdrawal_address,
                                     .compounding = params.compounding}) {}

// Takes over keys that are already derived. The address is stored before the compounding check
// because that check reads the member, and the check upholds a rule the other methods rely on: a
// compounding credential has an address.
Credential::Credential(const ValidatorKeysParams& params)
    : signing_key_path_(params.keys.signing_key_path()),
      withdrawal_sk_(params.keys.withdrawal_sk()),
      signing_sk_(params.keys.signing_sk()),
      amount_(params.amount),
      chain_setting_(params.chain_setting) {
    if (params.hex_zel1_withdrawal_address)
        hex_zel1_withdrawal_address_ = std::string(*params.hex_zel1_withdrawal_address);
    if (params.compounding && !hex_zel1_withdrawal_address_) {
        throw exceptions::ArgumentError("A compounding validator needs an execution address to withdraw to.");
    }
    compounding_ = params.compounding;
}

// Builds a credential from a bare signing key and existing withdrawal credentials, with no
// mnemonic involved. withdrawal_sk_ is not set here, so withdrawal_credentials() has to answer
// from the given bytes before it reaches the branch that uses that key.
Credential::Credential(const SigningKeyParams& params)
    : signing_key_path_(params.signing_key_path), amount_(params.amount), chain_setting_(params.chain_setting) {
    if (params.signing_sk.size() != signing_sk_.value.size()) {
        throw exceptions::ArgumentError("A signing key should be 32 bytes long. Got " +
                                        std::to_string(params.signing_sk.size()) + ".");
    }
    // The prefix decides the kind of withdrawal. Unknown kinds are refused before any key material
    // is copied.
    const auto prefix = protocol::constants::withdrawal_credentials_prefix(params.withdrawal_credentials);
    if (!prefix) throw exceptions::ArgumentError("The withdrawal credentials are of no known kind.");
    std::copy(params.signing_sk.begin(), params.signing_sk.end(), signing_sk_.value.begin());
    // The given bytes are kept whole, not rebuilt from a key or an address, so the deposit carries
    // exactly what the caller passed.
    auto& credentials = given_withdrawal_credentials_.emplace();
    std::copy(params.withdrawal_credentials.begin(), params.withdrawal_credentials.end(), credentials.begin());
    // Every accepted kind other than BLS is treated as carrying an address after the prefix and 11
    // more bytes. Cutting off the first 12 of 32 bytes leaves the 20 of the address.
    if (*prefix != constants::BLS_WITHDRAWAL_PREFIX) {
        hex_zel1_withdrawal_address_ = "0x" + crypto::to_hex(params.withdrawal_credentials.subspan(12));
    }
    compounding_ = *prefix == constants::COMPOUNDING_WITHDRAWAL_PREFIX;
}

// Computed anew from the secret key on each call, not cached. Callers that need it often should
// keep the result.
bls::PublicKey Credential::signing_pk() const { return bls::SkToPk(signing_sk_); }

bls::PublicKey Credential::withdrawal_pk() const { return bls::SkToPk(withdrawal_sk_); }

// Empty for a credential without an address, so callers must test the result or know from the
// withdrawal type that there is one.
std::optional<std::array<std::uint8_t, 20>> Credential::zel1_withdrawal_address() const {
    if (!hex_zel1_withdrawal_address_) return std::nullopt;
    return crypto::address_to_bytes(*hex_zel1_withdrawal_address_);
}

// The order of the tests matters. Given credentials win because they are used verbatim, and
// compounding comes before the plain address case because a compounding credential has an address
// too and would otherwise be taken for the plain kind.
std::uint8_t Credential::withdrawal_prefix() const {
    if (given_withdrawal_credentials_) return (*given_withdrawal_credentials_)[0];
    if (compounding_) return constants::COMPOUNDING_WITHDRAWAL_PREFIX;
    return hex_zel1_withdrawal_address_ ? constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX : constants::BLS_WITHDRAWAL_PREFIX;
}

// The cast works only while the values of WithdrawalType equal the prefix bytes. A new prefix
// therefore needs its enumerator with the same number.
WithdrawalType Credential::withdrawal_type() const { return static_cast<WithdrawalType>(withdrawal_prefix()); }

std::array<std::uint8_t, 32> Credential::withdrawal_credentials() const {
    if (given_withdrawal_credentials_) return *given_withdrawal_credentials_;
    std::array<std::uint8_t, 32> credentials{};
    // BLS credentials come from the withdrawal key; the other kinds are made of the prefix and the
    // address.
    if (withdrawal_type() == WithdrawalType::BLS_WITHDRAWAL) {
        credentials = key_source::bls_withdrawal_credentials(withdrawal_sk_);
    } else {
        // The dereference relies on the constructors: without given credentials, a prefix other
        // than BLS arises only when an address is stored.
        credentials = address_withdrawal_credentials(withdrawal_prefix(), *zel1_withdrawal_address());
    }
    return credentials;
}

// The amount is checked here, so signed_deposit() and deposit_datum_dict(), which both pass
// through this method, refuse a bad amount before anything is signed. Both bounds are allowed
// values, and the upper one depends on the withdrawal prefix.
ssz::DepositMessage Credential::deposit_message() const {
    if (amount_ < constants::MIN_DEPOSIT_AMOUNT || amount_ > constants::max_deposit_amount(withdrawal_prefix())) {
        throw exceptions::ValidationError(text::coins_text(amount_) +
                                          " ZEL deposits are not within the bounds of this cli.");
    }
    return ssz::DepositMessage(signing_pk(), withdrawal_credentials(), amount_);
}

// Signs the message root mixed with the deposit domain, then puts the signature beside the same
// three fields. The domain takes only the genesis fork version from the chain setting, so a
// deposit signed for one version does not verify under another.
ssz::DepositData Credential::signed_deposit() const {
    const ssz::DepositMessage message = deposit_message();
    const auto domain = ssz::compute_deposit_domain(chain_setting_.GENESIS_FORK_VERSION);
    const auto signing_root = ssz::compute_signing_root(message, domain);
    const auto signature = bls::Sign(signing_sk_, signing_root);
    return ssz::DepositData(message.pubkey, message.withdrawal_credentials, message.amount, signature);
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the fields in the file.
ordered_json Credential::deposit_datum_dict() const {
    const ssz::DepositData deposit = signed_deposit();
    ordered_json datum = ordered_json::object();
    datum["pubkey"] = hex(deposit.pubkey);
    datum["withdrawal_credentials"] = hex(deposit.withdrawal_credentials);
    datum["amount"] = deposit.amount;
    datum["signature"] = hex(deposit.signature);
    // The message of the deposit just signed: the same fields, without signing again.
    const ssz::DepositMessage message(deposit.pubkey, deposit.withdrawal_credentials, deposit.amount);
    // Two different roots: this one covers the key, credentials and amount, while the next also
    // covers the signature.
    datum["deposit_message_root"] = hex(message.hash_tree_root());
    datum["deposit_data_root"] = hex(deposit.hash_tree_root());
    datum["fork_version"] = hex(chain_setting_.GENESIS_FORK_VERSION);
    datum["network_name"] = chain_setting_.NETWORK_NAME;
    datum["quelvar_version"] = protocol::settings::QUELVAR_VERSION;
    return datum;
}

// Encrypts one key in a single step. The batch exports take the longer way of prepare, derive and
// seal so that many derivations can run side by side.
keystore::Keystore Credential::signing_keystore(std::string_view password) const {
    return keystore::ScryptKeystore::encrypt(
        {.secret = signing_sk_.value, .password = password, .path = signing_key_path_});
}

// ---- CredentialList -----------------------------------------------------------------------

CredentialList::CredentialList(std::vector<Credential> credentials, const Clock& clock, progress::Reporter& progress)
    : credentials_(std::move(credentials)), seconds_(clock()), progress_(&progress) {}

// Throws when the per-validator data of a batch would not fit beside one lane of the key
// derivation. It needs only the count, so it can run before any keys are derived.
void CredentialList::require_memory(std::uint64_t count) {
    constexpr auto N = keystore::ScryptKeystore::N, R = keystore::ScryptKeystore::R;
    scrypt_engine::require_memory(N, R);
    const std::uint64_t budget = memory_limits::budget(memory_limits::current(), 0);
    const std::uint64_t lane = scrypt_engine::lane_bytes(N, R);
    // The values are unsigned, so a plain subtraction would wrap to a huge number when the lane
    // exceeds the budget. With no room, any count above zero is refused.
    const std::uint64_t room = budget > lane ? budget - lane : 0;
    // Dividing the room avoids computing count * MEMORY_PER_VALIDATOR, which could overflow for a
    // huge count. At 8 KiB each, a room of 1 MiB admits 128 validators and refuses 129.
    if (count > room / MEMORY_PER_VALIDATOR) {
        constexpr std::uint64_t MIB = 1ULL << 20;
        // Keeps PER_MIB exact at 128, so that the rounding in the message is right.
        static_assert(MIB % MEMORY_PER_VALIDATOR == 0);
        constexpr std::uint64_t PER_MIB = MIB / MEMORY_PER_VALIDATOR;
        throw std::runtime_error("Not enough memory for " + std::to_string(count) + " validators: they need " +
                                 std::to_string(count / PER_MIB + (count % PER_MIB != 0 ? 1 : 0)) +
                                 " MiB beside the key derivation, and " + std::to_string(room / MIB) +
                                 " MiB are available.");
    }
}

// Derives num_keys keys from start_index on and pairs them with the amounts by position. The
// counts are compared first, so a mismatch fails before the derivation, and amounts[k] below stays
// in range.
CredentialList CredentialList::from_mnemonic(const FromMnemonicParams& params) {
    if (params.amounts.size() != params.num_keys) {
        throw exceptions::ArgumentError("The number of keys (" + std::to_string(params.num_keys) +
                                        ") doesn't equal to the corresponding deposit amounts (" +
                                        std::to_string(params.amounts.size()) + ").");
    }
    const auto keys = key_source::KeySource({.mnemonic = params.mnemonic,
                                             .mnemonic_password = params.mnemonic_password,
                                             .start_index = params.start_index,
                                             .count = params.num_keys})
                          .keys(params.progress);
    std::vector<Credential> credentials;
    credentials.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        credentials.emplace_back(ValidatorKeysParams{.keys = keys[k],
                                                     .amount = params.amounts[k],
                                                     .chain_setting = params.chain_setting,
                                                     .hex_zel1_withdrawal_address = params.hex_zel1_withdrawal_address,
                                                     .compounding = params.compounding});
    }
    // The list reads the clock now and keeps a pointer to the reporter, so the reporter must
    // outlive the list.
    return CredentialList(std::move(credentials), params.clock, params.progress);
}

// Every keystore gets its own salt, IV and UUID, drawn in order; the keystores are prepared,
// derived and written piece by piece, in order. On a failure the keystores before it are written
// and progress shows them, as in an in-order run.
std::vector<std::filesystem::path> CredentialList::export_keystores(std::string_view password,
                                                                    const std::filesystem::path& folder) const {
    progress::Phase phase(*progress_, progress::Step::keystore_creation, credentials_.size());
    std::vector<std::filesystem::path> paths;
    paths.reserve(credentials_.size());
    const std::size_t width = piece_width();
    // Ten credentials at a width of 4 make the pieces 0 to 3, 4 to 7 and 8 to 9. The vectors
    // inside the loop die with each piece, which bounds the memory used.
    for (std::size_t start = 0; start < credentials_.size(); start += width) {
        const std::size_t end = std::min(credentials_.size(), start + width);
        std::vector<keystore::Keystore> keystores;
        std::vector<keystore::KdfJob> jobs;
        keystores.reserve(end - start);
        jobs.reserve(end - start);
        // Held back instead of thrown at once, so that the keystores prepared before the failure
        // still get derived and written.
        std::exception_ptr failure;
        for (std::size_t k = start; k < end; ++k) {
            try {
                keystore::Keystore prepared = prepared_keystore(credentials_[k], password);
                // The job must be made before the keystore is moved away in the next line, since
                // it is built from the keystore's kdf section. Both are pushed only after both
                // exist, which keeps the two vectors in step.
                keystore::KdfJob job = keystore::kdf_job(prepared.crypto.kdf, password);
                keystores.push_back(std::move(prepared));
                jobs.push_back(std::move(job));
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
        // Passing start as the items already done lets the progress continue from the earlier
        // pieces.
        DerivedKeys derived = derive_keys(jobs, phase, start);
        for (std::size_t i = 0; i < derived.keys.size(); ++i) {
            keystores[i].seal(credentials_[start + i].signing_sk().value, derived.keys[i]);
            paths.push_back(save_keystore(keystores[i], folder, seconds_));
            phase.advance();
        }
        // The derivation error goes first because jobs holds only positions before the preparation
        // failure. If position 1 fails to derive and position 3 failed to prepare, keystore 0 is
        // written and the error of position 1 is thrown.
        if (derived.error) std::rethrow_exception(derived.error);
        if (failure) std::rethrow_exception(failure);
    }
    return paths;
}

// Signs all deposits in parallel, then writes them as one array. An exception from any entry
// leaves before the write, so no partial deposit file is made.
std::filesystem::path CredentialList::export_deposit_data_json(const std::filesystem::path& folder) const {
    ordered_json deposit_data = ordered_json::array();
    {
        // The inner block ends the phase once the entries are collected, before the file is
        // written.
        progress::Phase phase(*progress_, progress::Step::deposit_data_creation, credentials_.size());
        parallel::CompletedPrefix prefix(credentials_.size());
        // The worker calls run at the same time on a shared list. They only read their credential
        // and build local values, so they need no lock.
        auto entries = parallel::map(
            credentials_.size(), [&](std::size_t k) { return credentials_[k].deposit_datum_dict(); },
            progress::prefix_progress(phase, prefix));
        for (auto& entry : entries) deposit_data.push_back(std::move(entry));
    }
    const auto filefolder = timed_path(folder, "deposit_data", seconds_);
    file_handling::write_read_only(filefolder, file_handling::json_text(deposit_data));
    return filefolder;
}

// The files are read and their keys derived piece by piece, in order; the first position that
// fails decides, as in an in-order run, which stops there: its error is rethrown, or false
// returned.
bool CredentialList::verify_keystores(std::span<const std::filesystem::path> keystore_filefolders,
                                      std::string_view password) const {
    const std::size_t pairs = std::min(credentials_.size(), keystore_filefolders.size());
    progress::Phase phase(*progress_, progress::Step::keystore_verification, credentials_.size());
    const std::size_t width = piece_width();
    for (std::size_t start = 0; start < pairs; start += width) {
        const std::size_t end = std::min(pairs, start + width);
        std::vector<keystore::Keystore> keystores;
        std::vector<keystore::KdfJob> jobs;
        keystores.reserve(end - start);
        jobs.reserve(end - start);
        std::exception_ptr failure;
        for (std::size_t k = start; k < end; ++k) {
            try {
                keystore::Keystore read = keystore::Keystore::from_file(keystore_filefolders[k]);
                // As in the export, the job has to be taken from the keystore before it is moved
                // into the vector.
                keystore::KdfJob job = read.decrypt_job(password);
                keystores.push_back(std::move(read));
                jobs.push_back(std::move(job));
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
        // Keys are available only for the files before the first failure in this piece, which is
        // what the loop below walks.
        const DerivedKeys derived = derive_keys(jobs, phase, start);
        for (std::size_t i = 0; i < derived.keys.size(); ++i) {
            const crypto::SecretBytes secret = keystores[i].decrypt_with_key(derived.keys[i]);
            // Compared as numbers, so leading zero bytes of a stored secret make no difference.
            // Returning here, before the stored errors are looked at, keeps the order: a wrong key
            // at position 2 gives false even if the file at position 3 could not be read.
            if (!equal_as_numbers(secret, credentials_[start + i].signing_sk().value)) return false;
            phase.advance();
        }
        if (derived.error) std::rethrow_exception(derived.error);
        if (failure) std::rethrow_exception(failure);
    }
    return true;
}

namespace {

// The same derivation, field by field: the check of a keystore derived from the parameters it was
// made with may stand for the derivation from its file only when the file names exactly those.
bool same_derivation(const keystore::KdfJob& a, const keystore::KdfJob& b) {
    // Any difference makes the caller derive again from the file, so comparing a field that the
    // chosen function does not use costs at most one extra derivation. Leaving out one that
    // matters would let a key stand for parameters the file does not name.
    return a.use_scrypt == b.use_scrypt && a.n == b.n && a.r == b.r && a.p == b.p && a.dklen == b.dklen && a.c == b.c &&
           a.prf == b.prf && a.salt == b.salt &&
           std::equal(a.password.begin(), a.password.end(), b.password.begin(), b.password.end());
}

}  // namespace

// Writes the keystores and checks them in one pass, with two derivations per keystore run
// together. Trouble in making a keystore is thrown, while trouble in checking one is stored in the
// result, for checked_keystores() to raise later under the verification step.
CredentialList::CheckedKeystores CredentialList::export_and_check_keystores(std::string_view password,
                                                                            const std::filesystem::path& folder) const {
    const std::size_t count = credentials_.size();
    progress::Phase phase(*progress_, progress::Step::keystore_creation, count);
    // Every keystore is prepared first, its salt, IV and UUID drawn in order; a failure ends the
    // batch there, and the keystores before it are still written and checked.
    std::vector<keystore::Keystore> keystores;
    std::vector<keystore::KdfJob> jobs;
    std::exception_ptr failure;
    keystores.reserve(count);
    // Jobs lie in pairs: 2k makes keystore k and 2k + 1 checks it. Reserving the space up front
    // means that the pushes below do not reallocate, so a pair is not split by a failed
    // allocation.
    jobs.reserve(2 * count);
    for (std::size_t k = 0; k < count; ++k) {
        try {
            // Both jobs are built before anything is pushed, so a throw here leaves no job without
            // its keystore.
            keystore::Keystore prepared = prepared_keystore(credentials_[k], password);
            // The keystore's own derivation, and a second one of the same parameters for its
            // check: both side by side, so that no check waits for its keystore to be written.
            keystore::KdfJob making = keystore::kdf_job(prepared.crypto.kdf, password);
            keystore::KdfJob check = keystore::kdf_job(prepared.crypto.kdf, password);
            jobs.push_back(std::move(making));
            jobs.push_back(std::move(check));
            keystores.push_back(std::move(prepared));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    const std::size_t made = keystores.size();
    // Two jobs make one item, hence the 2.0: with 6 jobs for 3 keystores, half of the work shows
    // as 1.5 items.
    DerivedKeys derived = derive_keys(jobs, phase, 0, 2.0);

    // Each keystore whose key was derived is sealed and written, in order.
    CheckedKeystores written;
    // Half the number of keys, rounded up, because a keystore can be written once its making key
    // exists, even without its check key. Five keys mean keystores 0, 1 and 2 can be sealed, the
    // last of them lacking its check.
    const std::size_t sealed = std::min(made, derived.keys.size() / 2 + (derived.keys.size() % 2));
    for (std::size_t k = 0; k < sealed; ++k) {
        keystores[k].seal(credentials_[k].signing_sk().value, derived.keys[2 * k]);
        written.paths.push_back(save_keystore(keystores[k], folder, seconds_));
    }
    // Fewer sealed than made means the keys ran out at a making job, so derived.error is set. The
    // files written so far stay on disk, and no check runs.
    if (sealed < made) std::rethrow_exception(derived.error);

    // Then read back and checked: its file must name the derivation that its check ran (else the
    // file's own derivation is run here), and decrypt with that key to the signing key.
    written.checks.found.assign(made, KeystoreChecks::Found::unchecked);
    written.checks.errors.resize(made);
    for (std::size_t k = 0; k < made; ++k) {
        auto& found = written.checks.found[k];
        try {
            // Can apply only to the last keystore: all making keys exist at this point, so at most
            // the final check key is missing. Throwing inside the try records the error as that
            // keystore's check result.
            if (2 * k + 1 >= derived.keys.size()) std::rethrow_exception(derived.error);
            const keystore::Keystore read = keystore::Keystore::from_file(written.paths[k]);
            const keystore::KdfJob from_file = read.decrypt_job(password);
            // The check key may be used only if the file, as read back, asks for the same
            // derivation. Otherwise the slow derivation runs here for this one file, and its
            // result decides.
            const crypto::SecretBytes secret = same_derivation(from_file, jobs[2 * k + 1])
                                                   ? read.decrypt_with_key(derived.keys[2 * k + 1])
                                                   : read.decrypt_with_key(from_file.derive());
            found = equal_as_numbers(secret, credentials_[k].signing_sk().value)
                        ? KeystoreChecks::Found::holds_the_key
                        : KeystoreChecks::Found::holds_another_key;
        } catch (...) {
            found = KeystoreChecks::Found::error;
            // One failed check does not stop the others. The exception is kept by position, so
            // that it can be rethrown where an in-order verification would have met it.
            written.checks.errors[k] = std::current_exception();
        }
        phase.advance();
    }
    // Thrown last, after the earlier keystores are written and checked. The caller then gets the
    // exception instead of the check results, though the files remain.
    if (failure) std::rethrow_exception(failure);
    return written;
}

// Replays the stored check results as if the files were being verified now, without reading or
// deriving anything. The first position that is not good decides, either by false or by its stored
// exception, matching how verify_keystores() answers.
bool CredentialList::checked_keystores(const CheckedKeystores& written) const {
    progress::Phase phase(*progress_, progress::Step::keystore_verification, credentials_.size());
    const std::size_t pairs = std::min(credentials_.size(), written.paths.size());
    for (std::size_t k = 0; k < pairs; ++k) {
        // Uses at(), so a result with fewer checks than paths throws instead of reading past the
        // end.
        switch (written.checks.found.at(k)) {
            case KeystoreChecks::Found::unchecked:
            case KeystoreChecks::Found::error:
                // std::rethrow_exception must not be given a null pointer, so a position without a
                // stored exception counts as not verified.
                if (!written.checks.errors.at(k)) return false;
                std::rethrow_exception(written.checks.errors.at(k));
            case KeystoreChecks::Found::holds_another_key:
                return false;
            case KeystoreChecks::Found::holds_the_key:
                break;
        }
        phase.advance();
    }
    return true;
}

// ---- Files of an earlier run ------------------------------------------------------------

std::vector<KeyAlreadyWritten> keys_already_written(const std::filesystem::path& folder,
                                                    std::span<const std::string> pubkeys) {
    std::vector<std::filesystem::path> keystores, deposit_files;
    std::error_code error;
    // The error-code forms keep the scan from throwing: a missing or unreadable folder simply
    // gives no files. An error set by is_regular_file() below does not end the loop, since the
    // increment sets the code anew before it is tested.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".json") || !it->is_regular_file(error)) continue;
        // These prefixes must match the stems used by save_keystore() and
        // export_deposit_data_json(), or files of earlier runs would go unnoticed.
        if (name.starts_with("keystore-")) keystores.push_back(it->path());
        if (name.starts_with("deposit_data-")) deposit_files.push_back(it->path());
    }
    if (keystores.empty() && deposit_files.empty()) return {};

    // Each public key with the files that hold it; a file that holds a key twice counts once.
    std::map<std::string, std::set<std::filesystem::path>, std::less<>> held;
    // Accepts any JSON value and ignores what is not an object with a string "pubkey", so foreign
    // or damaged files are skipped without an error.
    const auto note = [&held](const ordered_json& object, const std::filesystem::path& file) {
        if (!object.is_object()) return;
        const auto pubkey = object.find("pubkey");
        if (pubkey == object.end() || !pubkey->is_string()) return;
        std::string hex = pubkey->get<std::string>();
        // Lower-cases the key so that files differing only in letter case fall together. The
        // pubkeys to look up are not converted, so callers must pass them in lower case and
        // without "0x" to match the form that deposit_datum_dict() writes.
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        held[hex].insert(file);
    };
    const auto read = [](const std::filesystem::path& file, file_handling::InputKind kind) -> ordered_json {
        try {
            return file_handling::read_json_file(file, kind);
        } catch (const std::exception&) {
            return nullptr;  // unreadable or not JSON: it holds nothing that can be told
        }
    };
    // A keystore file is one object with one key, while a deposit file is an array with a key per
    // entry. The null that read returns on failure passes neither test.
    for (const auto& file : keystores) note(read(file, file_handling::InputKind::keystore), file);
    for (const auto& file : deposit_files) {
        const ordered_json entries = read(file, file_handling::InputKind::deposit_data);
        if (!entries.is_array()) continue;
        for (const auto& entry : entries) note(entry, file);
    }

    std::vector<KeyAlreadyWritten> found;
    for (const auto& pubkey : pubkeys) {
        const auto it = held.find(pubkey);
        // The result follows the order of pubkeys, and a key asked for twice is reported twice.
        // Its files come sorted by path, as the set holds them.
        if (it != held.end()) found.push_back({pubkey, {it->second.begin(), it->second.end()}});
    }
    return found;
}

// ---- Voluntary exits ----------------------------------------------------------------------

ssz::Root voluntary_exit_domain(const protocol::settings::BaseChainSetting& chain_setting) {
    // Some chain settings carry no exit fork version. Without it there is no domain to sign under,
    // so this stops the exit before a signature is made.
    if (chain_setting.EXIT_FORK_VERSION.empty()) {
        throw exceptions::ArgumentError("The chain setting " + chain_setting.NETWORK_NAME +
                                        " has no exit fork version.");
    }
    return ssz::compute_voluntary_exit_domain(chain_setting.EXIT_FORK_VERSION, chain_setting.GENESIS_VALIDATORS_ROOT);
}

// The signature covers the epoch and validator index under the chain's exit domain, so it holds
// for that chain only. An exit is signed with the signing key, not the withdrawal key.
ssz::SignedVoluntaryExit sign_voluntary_exit(const crypto::SecretKey& signing_sk, const VoluntaryExitParams& params) {
    const ssz::VoluntaryExit message(params.epoch, params.validator_index);
    const auto signing_root = ssz::compute_signing_root(message, voluntary_exit_domain(params.chain_setting));
    return ssz::SignedVoluntaryExit(message, bls::Sign(signing_sk, signing_root));
}

std::string voluntary_exit_json(const ssz::SignedVoluntaryExit& exit) {
    ordered_json message = ordered_json::object();
    // Numbers are written as strings, since many JSON readers hold numbers as doubles and lose
    // exactness above 2^53.
    message["epoch"] = std::to_string(exit.message.epoch);
    message["validator_index"] = std::to_string(exit.message.validator_index);
    ordered_json signed_exit = ordered_json::object();
    signed_exit["message"] = std::move(message);
    signed_exit["signature"] = prefixed_hex(exit.signature);
    // The compact form that nodes take, unlike the other output files; every character is ASCII.
    return signed_exit.dump();
}

// Signs all exits first, then writes one file for each. A failure while signing therefore leaves
// no files behind.
std::vector<std::filesystem::path> export_voluntary_exits(const std::filesystem::path& folder,
                                                          const ExportVoluntaryExitsParams& params) {
    if (params.signing_keys.size() != params.validator_indices.size()) {
        throw exceptions::RangeError("There are " + std::to_string(params.signing_keys.size()) + " signing keys but " +
                                     std::to_string(params.validator_indices.size()) + " validator indices.");
    }
    const std::size_t count = params.signing_keys.size();
    std::vector<std::string> texts;
    {
        progress::Phase phase(params.progress, progress::Step::voluntary_exit_creation, count);
        parallel::CompletedPrefix prefix(count);
        // texts[k] is later paired with validator_indices[k] for its file name, so the results
        // must stay in index order.
        texts = parallel::map(
            count,
            [&](std::size_t k) {
                return voluntary_exit_json(
                    sign_voluntary_exit(params.signing_keys[k], {.epoch = params.epoch,
                                                                 .validator_index = params.validator_indices[k],
                                                                 .chain_setting = params.chain_setting}));
            },
            progress::prefix_progress(phase, prefix));
    }
    // One reading of the clock names every file of the run.
    const std::int64_t seconds = params.clock();
    std::vector<std::filesystem::path> paths;
    std::vector<file_handling::NamedText> files;
    paths.reserve(count);
    files.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Within a run the names differ only by validator index, so the indices must be distinct
        // for each exit to have its own file. Index 7 at second 100 gives
        // "voluntary_exit-7-100.json".
        paths.push_back(timed_path(folder, "voluntary_exit-" + std::to_string(params.validator_indices[k]), seconds));
        // The writer gets the folder separately, so only the bare file name goes in here, while
        // paths keeps the full path for the caller.
        files.push_back({.name = paths.back().filename().string(), .text = std::move(texts[k])});
    }
    file_handling::write_read_only_files(folder, files);
    return paths;
}

// ---- Changes of withdrawal credentials ---------------------------------------------------

ssz::SignedBLSToExecutionChange sign_bls_to_execution_change(const crypto::SecretKey& withdrawal_sk,
                                                             const BLSToExecutionChangeParams& params) {
    if (params.execution_address.empty()) throw exceptions::ArgumentError("The execution address should NOT be empty.");
    // The message names the public key of the withdrawal key, because BLS withdrawal credentials
    // hold only a hash of it and the chain needs the key itself to match and verify the change.
    const ssz::BLSToExecutionChange message(params.validator_index, bls::SkToPk(withdrawal_sk),
                                            crypto::address_to_bytes(params.execution_address));
    // Unlike the deposit domain, this one also takes in the genesis validators root, which ties
    // the change to one chain.
    const auto domain = ssz::compute_bls_to_execution_change_domain(params.chain_setting.GENESIS_FORK_VERSION,
                                                                    params.chain_setting.GENESIS_VALIDATORS_ROOT);
    const auto signing_root = ssz::compute_signing_root(message, domain);
    // Signed with the withdrawal key, since it is the holder of that key who may redirect the
    // funds.
    return ssz::SignedBLSToExecutionChange(message, bls::Sign(withdrawal_sk, signing_root));
}

// Builds one entry of the output array. The metadata lies outside the signed message, so it tells
// a reader which network the change is for but is not covered by the signature.
ordered_json bls_to_execution_change_dict(const ssz::SignedBLSToExecutionChange& change,
                                          const protocol::settings::BaseChainSetting& chain_setting) {
    ordered_json message = ordered_json::object();
    message["validator_index"] = std::to_string(change.message.validator_index);
    message["from_bls_pubkey"] = prefixed_hex(change.message.from_bls_pubkey);
    message["to_execution_address"] = prefixed_hex(change.message.to_execution_address);
    ordered_json metadata = ordered_json::object();
    metadata["network_name"] = chain_setting.NETWORK_NAME;
    metadata["genesis_validators_root"] = prefixed_hex(chain_setting.GENESIS_VALIDATORS_ROOT);
    metadata["quelvar_version"] = protocol::settings::QUELVAR_VERSION;
    ordered_json entry = ordered_json::object();
    entry["message"] = std::move(message);
    entry["signature"] = prefixed_hex(change.signature);
    entry["metadata"] = std::move(metadata);
    return entry;
}

// Moves many validators to one execution address: keys and indices are paired by position, and
// every entry gets the same address. All changes go into one file, written only after each of them
// has been signed.
std::filesystem::path export_bls_to_execution_change_json(const std::filesystem::path& folder,
                                                          const ExportBLSToExecutionChangesParams& params) {
    const std::size_t count = params.withdrawal_keys.size();
    if (count != params.validator_indices.size()) {
        throw exceptions::RangeError("There are " + std::to_string(count) + " withdrawal keys but " +
                                     std::to_string(params.validator_indices.size()) + " validator indices.");
    }
    // One reading of the clock names the file.
    const std::int64_t seconds = params.clock();
    ordered_json changes = ordered_json::array();
    {
        progress::Phase phase(params.progress, progress::Step::bls_to_execution_change_creation, count);
        parallel::CompletedPrefix prefix(count);
        auto entries = parallel::map(
            count,
            [&](std::size_t k) {
                return bls_to_execution_change_dict(
                    sign_bls_to_execution_change(params.withdrawal_keys[k],
                                                 {.validator_index = params.validator_indices[k],
                                                  .execution_address = params.execution_address,
                                                  .chain_setting = params.chain_setting}),
                    params.chain_setting);
            },
            progress::prefix_progress(phase, prefix));
        // Appended in index order, so entry k of the file belongs to withdrawal key k.
        for (auto& entry : entries) changes.push_back(std::move(entry));
    }
    const auto filefolder = timed_path(folder, "bls_to_execution_change", seconds);
    file_handling::write_read_only(filefolder, file_handling::json_text(changes));
    return filefolder;
}

}  // namespace quelvar::credentials
