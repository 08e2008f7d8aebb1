#include "quelvar/verification.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/text/text.hpp"

namespace quelvar::verification {

namespace bls = crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace file_handling = os::file_handling;
namespace progress = os::progress;
namespace ssz = crypto::ssz;
namespace text = text;
using file_handling::JsonType;
using nlohmann::ordered_json;

namespace {

void require_object(const ordered_json& value, std::string_view what) {
    if (!value.is_object()) throw exceptions::ArgumentError(std::string(what) + " should be a JSON object.");
}

// The result refers to the string held inside `object`, so the JSON value has to outlive it.
const std::string& text_member(const ordered_json& object, std::string_view key) {
    return file_handling::member(object, key, JsonType::text).get_ref<const std::string&>();
}

// Hex with or without "0x" (change file).
crypto::Bytes prefixed_hex_member(const ordered_json& object, std::string_view key) {
    return crypto::decode_hex(text_member(object, key));
}

// Decimal text with optional sign and white space around it. Absent for a whole number that no
// validator index equals (negative, or beyond 64 bits); ArgumentError for any other text.
std::optional<std::uint64_t> index_member(const ordered_json& object, std::string_view key) {
    const std::string& written = text_member(object, key);
    const auto number = text::read_whole_number(written);
    if (!number) {
        // The text is dumped as a JSON string with non-ASCII characters escaped, so the message
        // shows quotes and odd characters visibly, for example a tab as \t.
        throw exceptions::ArgumentError("The member \"" + std::string(key) +
                                        "\" should be a whole number in decimal. Got " +
                                        ordered_json(written).dump(-1, ' ', true) + ".");
    }
    // A minus sign alone does not rule a number out: "-0" has magnitude 0 and gives 0, while "-5"
    // gives an absent value. Callers compare that with the expected number, and an empty optional
    // differs from any number, so the check answers false instead of throwing.
    if (number->too_large || (number->negative && number->magnitude != 0)) return std::nullopt;
    return number->magnitude;
}

// The file's entries; ArgumentError when the top level is not an array.
ordered_json read_entries(const std::filesystem::path& filefolder, file_handling::InputKind kind) {
    ordered_json entries = file_handling::read_json_file(filefolder, kind);
    if (!entries.is_array()) {
        throw exceptions::ArgumentError("The file " + filefolder.string() + " should hold a JSON array.");
    }
    return entries;
}

template <class A, class B>
bool same_bytes(const A& a, const B& b) {
    // The four-iterator form of std::equal also compares lengths: ranges of different size give
    // false, and neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Both bounds are inclusive. The lower one is the same for every kind of credentials, the upper
// one depends on the prefix.
bool amount_in_bounds(std::uint64_t amount, std::uint8_t prefix) {
    return amount >= constants::MIN_DEPOSIT_AMOUNT && amount <= constants::max_deposit_amount(prefix);
}

// ---- Signatures, checked together ----------------------------------------------------------

// A signature that the checks of an entry reached, to be verified with those of the other
// entries: the public key and the signature as the file holds them, and the signing root of
// what the entry says was signed.
struct PendingSignature {
    crypto::Bytes pubkey;
    ssz::Root signing_root{};
    crypto::Bytes signature;
};

// What checking entry k found before its signature's turn: `fault` when it failed there;
// otherwise `signature`, which still has to verify, and `after`, the first fault of the checks
// that come after the signature.
template <class Fault>
struct Staged {
    std::optional<Fault> fault = std::nullopt;
    std::optional<PendingSignature> signature = std::nullopt;
    std::optional<Fault> after = std::nullopt;
};

// The check of every pending signature of `staged`, all at once over the executor (one set per
// entry whose checks reached its signature; the others answer `valid`, unread). on_done(k)
// hears of every entry k once its answer is known: at once for those without a signature to
// check. A fresh seed for every call keeps the scalars unknown to whoever wrote the file.
template <class Fault>
std::vector<bls::SignatureCheck> check_pending(std::span<const Staged<Fault>> staged,
                                               const parallel::OnDone& on_done = {}) {
    std::vector<bls::SignatureSet> sets;
    std::vector<std::size_t> owner;
    for (std::size_t k = 0; k < staged.size(); ++k) {
        if (!staged[k].signature) {
            if (on_done) on_done(k);
            continue;
        }
        const PendingSignature& pending = *staged[k].signature;
        sets.push_back({pending.pubkey, pending.signing_root, pending.signature});
        owner.push_back(k);
    }
    std::vector<bls::SignatureCheck> checks(staged.size(), bls::SignatureCheck::valid);
    const crypto::Bytes seed = crypto::random_bytes(32);
    const auto found =
        bls::check_signatures(sets, std::span<const std::uint8_t, 32>(seed.data(), 32), [&](std::size_t i) {
            if (on_done) on_done(owner[i]);
        });
    for (std::size_t i = 0; i < found.size(); ++i) checks[owner[i]] = found[i];
    return checks;
}

// The entries 0 .. count - 1 staged by stage(k) over the executor, and the checks of their
// pending signatures, all at once, with the progress counting whole entries in order. When
// stage(k) throws, the entries before k are still checked, as an in-order run checks them
// before it reaches k, and then the error of k is thrown.
template <class Fault>
struct Checked {
    std::vector<Staged<Fault>> staged;
    std::vector<bls::SignatureCheck> checks;
};
template <class Fault, class Stage>
Checked<Fault> stage_and_check(std::size_t count, Stage&& stage, progress::Phase& phase) {
    parallel::Prefix<Staged<Fault>> prefix = parallel::map_prefix(count, std::forward<Stage>(stage));
    parallel::CompletedPrefix done(count);
    Checked<Fault> checked{.staged = std::move(prefix.results), .checks = {}};
    checked.checks = check_pending<Fault>(checked.staged, progress::prefix_progress(phase, done));
    if (prefix.error) std::rethrow_exception(prefix.error);
    return checked;
}

// ---- The check of an entry on its own ------------------------------------------------------

constexpr DepositMember ALL_MEMBERS[] = {
    DepositMember::pubkey,       DepositMember::withdrawal_credentials, DepositMember::amount,
    DepositMember::signature,    DepositMember::deposit_message_root,   DepositMember::deposit_data_root,
    DepositMember::fork_version, DepositMember::network_name,
};

// The length in bytes of a hex member; 0 for the amount and the network name.
std::size_t byte_length(DepositMember member) {
    // The 0 for amount and network_name is no usable length: is_lower_hex would accept just the
    // empty text for it. form_fault handles those two members before it asks for a length.
    switch (member) {
        case DepositMember::pubkey:
            return 48;
        case DepositMember::signature:
            return 96;
        case DepositMember::withdrawal_credentials:
        case DepositMember::deposit_message_root:
        case DepositMember::deposit_data_root:
            return 32;
        case DepositMember::fork_version:
            return 4;
        case DepositMember::amount:
        case DepositMember::network_name:
            break;
    }
    return 0;
}

// Two characters stand for one byte, so a 48-byte pubkey needs exactly 96. A "0x" in front or an
// upper-case digit makes the text fail, unlike in the change and exit files, which are read
// through decode_hex.
bool is_lower_hex(std::string_view text, std::size_t bytes) {
    return text.size() == 2 * bytes && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The bytes of a hex member of an entry, absent when it is missing or not of its form.
std::optional<crypto::Bytes> member_bytes(const ordered_json& entry, DepositMember member) {
    const auto found = entry.find(std::string(member_name(member)));
    if (found == entry.end() || !found->is_string() ||
        !is_lower_hex(found->get_ref<const std::string&>(), byte_length(member))) {
        return std::nullopt;
    }
    return crypto::hex_to_bytes(found->get_ref<const std::string&>());
}

// The members of an entry that has them all in their forms.
struct Members {
    crypto::Bytes pubkey, withdrawal_credentials;
    std::uint64_t amount = 0;
    crypto::Bytes signature, deposit_message_root, deposit_data_root, fork_version;
    std::string network_name;
};

// The first member that is missing or not of its form, in file order.
std::optional<DepositFault> form_fault(const ordered_json& entry) {
    // The order of ALL_MEMBERS decides which fault is reported: an entry with a malformed amount
    // and no signature yields the amount, which comes first.
    for (const DepositMember member : ALL_MEMBERS) {
        const auto found = entry.find(std::string(member_name(member)));
        if (found == entry.end()) return DepositFault{member, DepositFaultReason::missing};
        // The JSON parser stores a whole number as unsigned when it has no minus sign and fits 64
        // bits. So -1, 1.0 and the quoted text "1" are malformed amounts, while 0 passes here and
        // is left to the bounds check.
        const bool good =
            member == DepositMember::amount ? found->is_number_unsigned()
            : member == DepositMember::network_name
                ? found->is_string()
                : found->is_string() && is_lower_hex(found->get_ref<const std::string&>(), byte_length(member));
        if (!good) return DepositFault{member, DepositFaultReason::malformed};
    }
    return std::nullopt;
}

// Call this after form_fault has found nothing. It repeats none of those checks, and `at` throws
// for an absent member.
Members read_members(const ordered_json& entry) {
    const auto hex = [&entry](DepositMember member) {
        return crypto::hex_to_bytes(entry.at(std::string(member_name(member))).get_ref<const std::string&>());
    };
    return {.pubkey = hex(DepositMember::pubkey),
            .withdrawal_credentials = hex(DepositMember::withdrawal_credentials),
            .amount = entry.at("amount").get<std::uint64_t>(),
            .signature = hex(DepositMember::signature),
            .deposit_message_root = hex(DepositMember::deposit_message_root),
            .deposit_data_root = hex(DepositMember::deposit_data_root),
            .fork_version = hex(DepositMember::fork_version),
            .network_name = entry.at("network_name").get<std::string>()};
}

// True when `bytes` with one of its hex digits changed satisfies `agrees`.
bool one_digit_away(crypto::Bytes bytes, const std::function<bool(std::span<const std::uint8_t>)>& agrees) {
    // `bytes` is a copy owned by this function, so it can be altered in place. Up to 30 variants
    // per byte are tried, 15 for either hex digit, which makes at most 1440 calls of `agrees` for
    // a 48-byte key.
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const std::uint8_t original = bytes[k];
        for (const std::uint8_t mask : {std::uint8_t{0xf0}, std::uint8_t{0x0f}}) {
            for (std::uint8_t digit = 0; digit < 16; ++digit) {
                // The mask selects the digit to replace; the other one is kept. For 0x3a with mask
                // 0xf0 and digit 5, the kept part is 0x0a and the new part 0x50, giving 0x5a. With
                // mask 0x0f the same digit gives 0x35.
                const auto changed = static_cast<std::uint8_t>((original & ~mask) | (digit * (mask == 0x0f ? 1 : 16)));
                // One of the 16 digits rebuilds the byte as it was, which is no change to test.
                if (changed == original) continue;
                bytes[k] = changed;
                if (agrees(bytes)) return true;
            }
        }
        // Put the byte back before moving on; otherwise later candidates would differ from the
        // input in more than one digit.
        bytes[k] = original;
    }
    return false;
}

// True when `amount` written with one of its decimal digits changed satisfies `agrees`.
bool one_decimal_digit_away(std::uint64_t amount, const std::function<bool(std::uint64_t)>& agrees) {
    const std::string written = std::to_string(amount);
    for (std::size_t k = 0; k < written.size(); ++k) {
        for (char digit = '0'; digit <= '9'; ++digit) {
            // Skips the digit already there, and a leading zero, which would shorten the number.
            // An amount of 32000000000 thus has 8 candidates for its first digit and 9 for each of
            // the other ten, 98 in all.
            if (digit == written[k] || (k == 0 && digit == '0' && written.size() > 1)) continue;
            std::string changed = written;
            changed[k] = digit;
            const auto value = text::read_whole_number(changed);
            // Changing a digit of a 20-digit amount can push it beyond 64 bits; such a candidate
            // is dropped, since no amount could hold it.
            if (value && !value->too_large && agrees(value->magnitude)) return true;
        }
    }
    return false;
}

// Which of pubkey, withdrawal_credentials and amount was changed, when one of them differs in
// one digit from values that agree with deposit_message_root.
std::optional<DepositMember> changed_member(const Members& m) {
    // Recomputes the message root with one value replaced and the other two as read.
    // deposit_message_root serves as the reference, so a search can succeed only if that root is
    // still the one of the unchanged message.
    const auto agrees_with_root = [&m](std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> credentials,
                                       std::uint64_t amount) {
        return same_bytes(ssz::DepositMessage(pubkey, credentials, amount).hash_tree_root(), m.deposit_message_root);
    };
    // The searches run one after another, changing a single member at a time. Two altered members,
    // or two altered digits in one, are not found, and the result is then absent.
    if (one_digit_away(m.pubkey,
                       [&](auto pubkey) { return agrees_with_root(pubkey, m.withdrawal_credentials, m.amount); })) {
        return DepositMember::pubkey;
    }
    if (one_digit_away(m.withdrawal_credentials,
                       [&](auto credentials) { return agrees_with_root(m.pubkey, credentials, m.amount); })) {
        return DepositMember::withdrawal_credentials;
    }
    if (one_decimal_digit_away(m.amount, [&](std::uint64_t amount) {
            return agrees_with_root(m.pubkey, m.withdrawal_credentials, amount);
        })) {
        return DepositMember::amount;
    }
    return std::nullopt;
}

// check_deposit up to the signature, whose check is left to the caller: the faults of the
// members' forms, of the chain, and of the roots come before it; those of deposit_data_root, of
// the kind of withdrawal credentials, of the amount's bounds and of the derived keys after it.
// Throws ArgumentError for an entry that is not a JSON object.
Staged<DepositFault> deposit_stages(const ordered_json& entry,
                                    const protocol::settings::BaseChainSetting& chain_setting,
                                    const key_source::ValidatorKeys* derived) {
    using enum DepositFaultReason;
    using Fault = DepositFault;
    require_object(entry, "A deposit-data entry");
    if (const auto fault = form_fault(entry)) return {.fault = fault};
    const Members m = read_members(entry);
    if (!same_bytes(m.fork_version, chain_setting.GENESIS_FORK_VERSION)) {
        return {.fault = Fault{DepositMember::fork_version, other_chain}};
    }
    if (m.network_name != chain_setting.NETWORK_NAME) return {.fault = Fault{DepositMember::network_name, other_chain}};

    const ssz::DepositMessage message(m.pubkey, m.withdrawal_credentials, m.amount);
    const bool message_agrees = same_bytes(message.hash_tree_root(), m.deposit_message_root);
    const bool data_agrees =
        same_bytes(ssz::DepositData(m.pubkey, m.withdrawal_credentials, m.amount, m.signature).hash_tree_root(),
                   m.deposit_data_root);
    if (!message_agrees && !data_agrees) {
        // The message itself differs from the one both roots were made of.
        return {.fault = Fault{changed_member(m).value_or(DepositMember::deposit_message_root), inconsistent}};
    }
    if (!message_agrees) return {.fault = Fault{DepositMember::deposit_message_root, inconsistent}};
    // The message is the one of deposit_message_root: either the signature or deposit_data_root,
    // the two other inputs of deposit_data_root, is wrong when it disagrees. The signature is
    // checked next (first_fault), under the chain's deposit domain.
    Staged<DepositFault> staged{
        .fault = std::nullopt,
        .signature = PendingSignature{.pubkey = m.pubkey,
                                      .signing_root = ssz::compute_signing_root(
                                          message, ssz::compute_deposit_domain(chain_setting.GENESIS_FORK_VERSION)),
                                      .signature = m.signature},
        .after = std::nullopt};
    const auto prefix = constants::withdrawal_credentials_prefix(m.withdrawal_credentials);
    if (!data_agrees) {
        staged.after = Fault{DepositMember::deposit_data_root, inconsistent};
    } else if (!prefix) {
        staged.after = Fault{DepositMember::withdrawal_credentials, unknown_credentials};
    } else if (!amount_in_bounds(m.amount, *prefix)) {
        staged.after = Fault{DepositMember::amount, out_of_bounds};
    } else if (derived != nullptr) {
        if (!same_bytes(m.pubkey, derived->signing_pk())) {
            staged.after = Fault{DepositMember::pubkey, not_from_mnemonic};
        } else if (*prefix == constants::BLS_WITHDRAWAL_PREFIX && derived->has_withdrawal_sk() &&
                   !same_bytes(m.withdrawal_credentials,
                               key_source::bls_withdrawal_credentials(derived->withdrawal_pk()))) {
            staged.after = Fault{DepositMember::withdrawal_credentials, not_from_mnemonic};
        }
    }
    return staged;
}

// The first fault of an entry once its signature's check is known: a signature cannot verify
// under bytes that are no public key, so such a key is what is wrong.
std::optional<DepositFault> first_fault(const Staged<DepositFault>& staged, bls::SignatureCheck check) {
    if (staged.fault) return staged.fault;
    switch (check) {
        case bls::SignatureCheck::bad_pubkey:
            return DepositFault{DepositMember::pubkey, DepositFaultReason::not_a_public_key};
        case bls::SignatureCheck::bad_signature:
            return DepositFault{DepositMember::signature, DepositFaultReason::bad_signature};
        case bls::SignatureCheck::valid:
            break;
    }
    return staged.after;
}

// deposit_fault up to the signature: the entry's members against what the run meant to write
// first, so that a wrong value is named as such rather than as a root that disagrees with it,
// then the stages of any entry.
Staged<DepositFault> written_stages(const ordered_json& entry, const ExpectedDeposit& expected,
                                    const protocol::settings::BaseChainSetting& chain_setting) {
    require_object(entry, "A deposit-data entry");
    if (const auto fault = form_fault(entry)) return {.fault = fault};
    const Members m = read_members(entry);
    const auto differs = [](DepositMember member) {
        return Staged<DepositFault>{.fault = DepositFault{member, DepositFaultReason::inconsistent}};
    };
    if (!same_bytes(m.pubkey, expected.pubkey)) return differs(DepositMember::pubkey);
    if (!same_bytes(m.withdrawal_credentials, expected.withdrawal_credentials)) {
        return differs(DepositMember::withdrawal_credentials);
    }
    if (m.amount != expected.amount) return differs(DepositMember::amount);
    return deposit_stages(entry, chain_setting, nullptr);
}

}  // namespace

// These names are also the keys used to look members up in the JSON, so a changed spelling here
// changes which files are accepted.
std::string_view member_name(DepositMember member) {
    switch (member) {
        case DepositMember::pubkey:
            return "pubkey";
        case DepositMember::withdrawal_credentials:
            return "withdrawal_credentials";
        case DepositMember::amount:
            return "amount";
        case DepositMember::signature:
            return "signature";
        case DepositMember::deposit_message_root:
            return "deposit_message_root";
        case DepositMember::deposit_data_root:
            return "deposit_data_root";
        case DepositMember::fork_version:
            return "fork_version";
        case DepositMember::network_name:
            break;
    }
    // network_name leaves the switch by `break`, so that the function ends in a return on every
    // path.
    return "network_name";
}

bool bls_withdrawal_credentials_match(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                      std::span<const std::uint8_t> withdrawal_pk) {
    const auto hashed = crypto::SHA256(withdrawal_pk);
    // The test for emptiness must come before subspan(1), which is undefined on an empty span.
    // Credentials of any length other than 32 compare unequal, because 31 bytes of the hash remain
    // on the other side.
    return !bls_withdrawal_credentials.empty() &&
           same_bytes(bls_withdrawal_credentials.subspan(1), std::span<const std::uint8_t>(hashed).subspan(1));
}

ExpectedDeposit expected_deposit(const credentials::Credential& credential) {
    return {.pubkey = credential.signing_pk(),
            .withdrawal_credentials = credential.withdrawal_credentials(),
            .amount = credential.amount()};
}

std::optional<DepositMember> deposit_fault(const ordered_json& deposit_data_dict, const ExpectedDeposit& expected,
                                           const protocol::settings::BaseChainSetting& chain_setting) {
    const std::array<Staged<DepositFault>, 1> staged{written_stages(deposit_data_dict, expected, chain_setting)};
    const auto fault = first_fault(staged[0], check_pending<DepositFault>(staged)[0]);
    return fault ? std::optional(fault->member) : std::nullopt;
}

std::optional<DepositMember> deposit_fault(const ordered_json& deposit_data_dict,
                                           const credentials::Credential& credential) {
    return deposit_fault(deposit_data_dict, expected_deposit(credential), credential.chain_setting());
}

bool validate_deposit(const ordered_json& deposit_data_dict, const credentials::Credential& credential) {
    return !deposit_fault(deposit_data_dict, credential);
}

std::optional<DepositFault> deposit_form_fault(const ordered_json& deposit_data_dict) {
    require_object(deposit_data_dict, "A deposit-data entry");
    return form_fault(deposit_data_dict);
}

std::optional<DepositFault> check_deposit(const ordered_json& deposit_data_dict,
                                          const protocol::settings::BaseChainSetting& chain_setting,
                                          const key_source::ValidatorKeys* derived) {
    const std::array<Staged<DepositFault>, 1> staged{deposit_stages(deposit_data_dict, chain_setting, derived)};
    return first_fault(staged[0], check_pending<DepositFault>(staged)[0]);
}

ordered_json read_deposit_data_json(const std::filesystem::path& filefolder) {
    return read_entries(filefolder, file_handling::InputKind::deposit_data);
}

std::vector<SharedPubkey> shared_pubkeys(std::span<const CheckedDeposit> checked) {
    std::vector<SharedPubkey> found;
    // The keys are views into the strings of `checked`, which stay put during the loop. Views into
    // `found` would not do, as its strings move when the vector grows.
    std::map<std::string_view, std::size_t> position_of;  // a public key's place in `found`
    for (std::size_t k = 0; k < checked.size(); ++k) {
        // Positions count all entries, including the skipped ones, so they still match the
        // caller's list.
        if (!checked[k].pubkey || checked[k].same_as) continue;
        // found.size() is the place the next push_back fills, and emplace leaves an existing key's
        // place alone. For keys A, B, A, `found` becomes A with entries 0 and 2, and B with entry
        // 1; the erase below then leaves A.
        const auto [at, first] = position_of.emplace(*checked[k].pubkey, found.size());
        if (first) found.push_back({.pubkey = *checked[k].pubkey, .entries = {}});
        found[at->second].entries.push_back(k);
    }
    std::erase_if(found, [](const SharedPubkey& shared) { return shared.entries.size() < 2; });
    return found;
}

std::vector<CheckedDeposit> check_deposit_data(const ordered_json& entries,
                                               const protocol::settings::BaseChainSetting& chain_setting,
                                               std::span<const key_source::ValidatorKeys> derived,
                                               progress::Reporter& progress) {
    if (!derived.empty() && derived.size() != entries.size()) {
        throw exceptions::ArgumentError("There are " + std::to_string(entries.size()) + " deposit-data entries but " +
                                        std::to_string(derived.size()) + " derived keys.");
    }
    const std::size_t count = entries.size();
    progress::Phase phase(progress, progress::Step::deposit_verification, count);
    // Every entry is checked up to its signature first, then every signature at once. The first
    // pass shows as the first part of each entry's progress, the signatures as the rest.
    constexpr double FIRST_PASS_SHARE = 0.2;
    parallel::CompletedPrefix first_pass(count);
    struct Entry {
        CheckedDeposit checked;
        Staged<DepositFault> staged;
    };
    std::vector<Entry> found = parallel::map(
        count,
        [&](std::size_t k) {
            const ordered_json& entry = entries[k];
            Entry e;
            if (!entry.is_object()) {
                e.checked.not_an_object = true;
                return e;
            }
            e.staged = deposit_stages(entry, chain_setting, derived.empty() ? nullptr : &derived[k]);
            CheckedDeposit& checked = e.checked;
            const auto pubkey = entry.find("pubkey");
            if (pubkey != entry.end() && pubkey->is_string() &&
                is_lower_hex(pubkey->get_ref<const std::string&>(), byte_length(DepositMember::pubkey))) {
                checked.pubkey = pubkey->get<std::string>();
            }
            const auto amount = entry.find("amount");
            if (amount != entry.end() && amount->is_number_unsigned()) checked.amount = amount->get<std::uint64_t>();
            if (const auto bytes = member_bytes(entry, DepositMember::withdrawal_credentials)) {
                checked.withdrawal_credentials.emplace();
                std::copy(bytes->begin(), bytes->end(), checked.withdrawal_credentials->begin());
            }
            if (const auto bytes = member_bytes(entry, DepositMember::fork_version)) {
                checked.fork_version.emplace();
                std::copy(bytes->begin(), bytes->end(), checked.fork_version->begin());
            }
            const auto network_name = entry.find("network_name");
            if (network_name != entry.end() && network_name->is_string()) {
                checked.network_name = network_name->get<std::string>();
            }
            return e;
        },
        [&](std::size_t k) {
            if (first_pass.mark(k) > 0) phase.partial(FIRST_PASS_SHARE * static_cast<double>(first_pass.length()));
        });
    std::vector<Staged<DepositFault>> staged;
    staged.reserve(count);
    for (auto& e : found) staged.push_back(std::move(e.staged));
    parallel::CompletedPrefix prefix(count);
    const auto checks = check_pending<DepositFault>(staged, progress::prefix_progress(phase, prefix));
    std::vector<CheckedDeposit> all;
    all.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        all.push_back(std::move(found[k].checked));
        if (!all.back().not_an_object) all.back().fault = first_fault(staged[k], checks[k]);
    }
    // Compared as unordered JSON, so that members written in another order are the same.
    std::map<nlohmann::json, std::size_t> first_of;
    for (std::size_t k = 0; k < count; ++k) {
        const auto [at, first] = first_of.emplace(nlohmann::json(entries[k]), k);
        if (!first) all[k].same_as = at->second;
    }
    return all;
}

namespace {

// Entry i of the file against expected(i) for the chain chain(i), as deposit_fault checks it, for
// every i below the shorter of the file's entries and `count`: whether all pass and the file
// holds exactly `count` entries.
bool verify_written_deposits(const std::filesystem::path& filefolder, std::size_t count,
                             const std::function<ExpectedDeposit(std::size_t)>& expected,
                             const std::function<const protocol::settings::BaseChainSetting&(std::size_t)>& chain,
                             progress::Reporter& progress) {
    const ordered_json entries = read_entries(filefolder, file_handling::InputKind::deposit_data);
    progress::Phase phase(progress, progress::Step::deposit_verification, entries.size());
    const std::size_t pairs = std::min(entries.size(), count);
    const auto checked = stage_and_check<DepositFault>(
        pairs, [&](std::size_t i) { return written_stages(entries[i], expected(i), chain(i)); }, phase);
    bool all_valid = true;
    for (std::size_t i = 0; i < pairs; ++i) {
        all_valid = all_valid && !first_fault(checked.staged[i], checked.checks[i]);
    }
    // A file with fewer or more entries than the run made deposits is not the run's file.
    return all_valid && entries.size() == count;
}

}  // namespace

bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                              std::span<const credentials::Credential> credentials, progress::Reporter& progress) {
    const std::vector<ExpectedDeposit> expected =
        parallel::map(credentials.size(), [&](std::size_t i) { return expected_deposit(credentials[i]); });
    return verify_written_deposits(
        filefolder, credentials.size(), [&](std::size_t i) { return expected[i]; },
        [&](std::size_t i) -> const protocol::settings::BaseChainSetting& { return credentials[i].chain_setting(); },
        progress);
}

bool verify_deposit_data_json(const std::filesystem::path& filefolder, std::span<const ExpectedDeposit> expected,
                              const protocol::settings::BaseChainSetting& chain_setting, progress::Reporter& progress) {
    return verify_written_deposits(
        filefolder, expected.size(), [&](std::size_t i) { return expected[i]; },
        [&](std::size_t) -> const protocol::settings::BaseChainSetting& { return chain_setting; }, progress);
}

namespace {

// A change or an exit that is not the one the run meant to sign: no signature to check.
struct Mismatch {};

bool passes(const Staged<Mismatch>& staged, bls::SignatureCheck check) {
    return !staged.fault && check == bls::SignatureCheck::valid && !staged.after;
}

// validate_bls_to_execution_change up to the signature, which is left to the caller.
Staged<Mismatch> change_stages(const ordered_json& btec_dict, std::span<const std::uint8_t> withdrawal_pk,
                               const ValidateBLSToExecutionChangeParams& params) {
    require_object(btec_dict, "A BLS-to-execution-change entry");
    const ordered_json& message = file_handling::member(btec_dict, "message", JsonType::object);
    const std::optional<std::uint64_t> validator_index = index_member(message, "validator_index");
    const crypto::Bytes from_bls_pubkey = prefixed_hex_member(message, "from_bls_pubkey");
    const crypto::Bytes to_execution_address = prefixed_hex_member(message, "to_execution_address");
    const crypto::Bytes signature = prefixed_hex_member(btec_dict, "signature");
    const crypto::Bytes genesis_validators_root =
        prefixed_hex_member(file_handling::member(btec_dict, "metadata", JsonType::object), "genesis_validators_root");

    const Staged<Mismatch> mismatch{.fault = Mismatch{}};
    if (validator_index != params.input_validator_index) return mismatch;
    if (!same_bytes(from_bls_pubkey, withdrawal_pk)) return mismatch;
    if (!same_bytes(to_execution_address, crypto::decode_hex(params.input_execution_address))) return mismatch;
    if (!same_bytes(genesis_validators_root, params.chain_setting.GENESIS_VALIDATORS_ROOT)) return mismatch;

    const ssz::BLSToExecutionChange change(*validator_index, from_bls_pubkey, to_execution_address);
    const auto domain =
        ssz::compute_bls_to_execution_change_domain(params.chain_setting.GENESIS_FORK_VERSION, genesis_validators_root);
    return {.signature = PendingSignature{.pubkey = crypto::Bytes(withdrawal_pk.begin(), withdrawal_pk.end()),
                                          .signing_root = ssz::compute_signing_root(change, domain),
                                          .signature = signature}};
}

// verify_voluntary_exit_json up to the signature, which is left to the caller.
Staged<Mismatch> exit_stages(const std::filesystem::path& filefolder, std::span<const std::uint8_t> pubkey,
                             const ValidateVoluntaryExitParams& params) {
    const ordered_json exit_dict = file_handling::read_json_file(filefolder, file_handling::InputKind::exit);
    require_object(exit_dict, "The file " + filefolder.string());
    const ordered_json& message = file_handling::member(exit_dict, "message", JsonType::object);
    const std::optional<std::uint64_t> epoch = index_member(message, "epoch");
    const std::optional<std::uint64_t> validator_index = index_member(message, "validator_index");
    const crypto::Bytes signature = prefixed_hex_member(exit_dict, "signature");

    if (epoch != params.input_epoch || validator_index != params.input_validator_index) return {.fault = Mismatch{}};
    const ssz::VoluntaryExit exit(*epoch, *validator_index);
    return {.signature = PendingSignature{.pubkey = crypto::Bytes(pubkey.begin(), pubkey.end()),
                                          .signing_root = ssz::compute_signing_root(
                                              exit, credentials::voluntary_exit_domain(params.chain_setting)),
                                          .signature = signature}};
}

// Whether every change or exit of stage_and_check passes.
bool all_pass(const Checked<Mismatch>& checked) {
    bool all = true;
    for (std::size_t i = 0; i < checked.staged.size(); ++i) all = all && passes(checked.staged[i], checked.checks[i]);
    return all;
}

}  // namespace

bool validate_bls_to_execution_change(const ordered_json& btec_dict, std::span<const std::uint8_t> withdrawal_pk,
                                      const ValidateBLSToExecutionChangeParams& params) {
    const std::array<Staged<Mismatch>, 1> staged{change_stages(btec_dict, withdrawal_pk, params)};
    return passes(staged[0], check_pending<Mismatch>(staged)[0]);
}

bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                         std::span<const bls::PublicKey> withdrawal_pks,
                                         const VerifyBLSToExecutionChangeParams& params, progress::Reporter& progress) {
    const ordered_json entries = read_entries(filefolder, file_handling::InputKind::change_data);
    progress::Phase phase(progress, progress::Step::bls_to_execution_change_verification, entries.size());
    const std::size_t pairs = std::min({entries.size(), withdrawal_pks.size(), params.input_validator_indices.size()});
    const bool all_valid = all_pass(stage_and_check<Mismatch>(
        pairs,
        [&](std::size_t i) {
            return change_stages(entries[i], withdrawal_pks[i],
                                 {.input_validator_index = params.input_validator_indices[i],
                                  .input_execution_address = params.input_execution_address,
                                  .chain_setting = params.chain_setting});
        },
        phase));
    // One entry for every key and every validator index, and no more.
    return all_valid && entries.size() == withdrawal_pks.size() &&
           entries.size() == params.input_validator_indices.size();
}

bool verify_voluntary_exit_json(const std::filesystem::path& filefolder, std::span<const std::uint8_t> pubkey,
                                const ValidateVoluntaryExitParams& params) {
    const std::array<Staged<Mismatch>, 1> staged{exit_stages(filefolder, pubkey, params)};
    return passes(staged[0], check_pending<Mismatch>(staged)[0]);
}

bool verify_voluntary_exit_files(std::span<const std::filesystem::path> filefolders,
                                 std::span<const bls::PublicKey> pubkeys, const VerifyVoluntaryExitsParams& params,
                                 progress::Reporter& progress) {
    progress::Phase phase(progress, progress::Step::voluntary_exit_verification, filefolders.size());
    const std::size_t pairs = std::min({filefolders.size(), pubkeys.size(), params.input_validator_indices.size()});
    const bool all_valid = all_pass(stage_and_check<Mismatch>(
        pairs,
        [&](std::size_t i) {
            return exit_stages(filefolders[i], pubkeys[i],
                               {.input_epoch = params.input_epoch,
                                .input_validator_index = params.input_validator_indices[i],
                                .chain_setting = params.chain_setting});
        },
        phase));
    // One file for every key and every validator index, and no more.
    return all_valid && filefolders.size() == pubkeys.size() &&
           filefolders.size() == params.input_validator_indices.size();
}

}  // namespace quelvar::verification
