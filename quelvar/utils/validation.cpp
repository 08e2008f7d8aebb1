/*
 * Turns typed text into checked values, and checks written JSON files against the credentials they
 * belong to. The validators of typed input throw ValidationError with catalog text; the list forms
 * split their input first and pass each piece through the check for a single value. The file
 * functions read an array, pair its entries with credentials by position and hand a per-entry
 * check to check_all, which runs it on the workers. An entry check decodes its members before it
 * compares any of them, so malformed content throws while a plain mismatch answers false. No state
 * is kept between calls.
 */
#include "quelvar/utils/validation.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <system_error>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/bls.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/utils/options.hpp"
#include "quelvar/utils/parallel.hpp"
#include "quelvar/utils/ssz.hpp"

namespace quelvar::utils::validation {

namespace {

constexpr std::string_view MODULE_PATH = "utils/validation";

// The section is the name of the public function that owns the message, so an index refused by
// validate_validator_indices is reported with the text of validate_int_range.
std::string text_of(std::string_view section, std::string_view key) {
    return intl::load_text({std::string(key)}, MODULE_PATH, section);
}

// "\n<text>\n", the framing of the withdrawal-credential messages.
exceptions::ValidationError credentials_error(std::string_view key) {
    return exceptions::ValidationError("\n" + text_of("validate_bls_withdrawal_credentials", key) + "\n");
}

// Both integer readers trim with this ASCII set, independent of the locale. Any other kind of
// space stays in the text and makes it invalid.
constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

// True when `n` read as a real number (a double, rounded to nearest) keeps its value exactly.
bool is_exact_real(std::int64_t n) {
    // A double holds 53 significant bits: 9007199254740992 (2^53) comes back unchanged, while
    // 9007199254740993 rounds to 2^53 and fails the comparison. The largest int64 rounds up to
    // 2^63, which is why the bound is tested before converting back.
    const double real = static_cast<double>(n);
    // 2^63 itself lies outside int64; every double below it converts back without overflow.
    if (real >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(real) == n;
}

// The integer that `text` spells: optional sign, decimal digits, white space around. Absent
// when it spells none, or one outside int64 (which no range here can hold).
std::optional<std::int64_t> read_integer(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return std::nullopt;
    // A character other than white space exists here, so the length is at least 1 and front()
    // below is defined. For "  12 " the first is at 2 and the last at 3, which leaves "12".
    text = text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
    // from_chars takes a minus sign but no plus sign; a plus sign must not hide another sign.
    if (text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would read as -5. A lone "+" leaves nothing, and front() needs
        // at least one character, so empty() is asked first. "++5" needs no test, because
        // from_chars refuses the second plus.
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars reports success as soon as it has read some digits: "12x" gives 12 with `end` at
    // the x. Only the comparison with the end of the text refuses such a tail; overflow shows up
    // in `error`.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ---- Reading the output files ----

using nlohmann::ordered_json;

// Being [[noreturn]], it may stand as the last statement of a function that returns a value, as in
// amount_member.
[[noreturn]] void wrong_type(std::string_view key, std::string_view expected) {
    throw exceptions::ArgumentError("The member \"" + std::string(key) + "\" should be " + std::string(expected) + ".");
}

void require_object(const ordered_json& value, std::string_view what) {
    if (!value.is_object()) throw exceptions::ArgumentError(std::string(what) + " should be a JSON object.");
}

// The result refers into the parsed document, so it may be used only while that document lives.
const ordered_json& object_member(const ordered_json& object, std::string_view key) {
    const ordered_json& member = file_handling::required(object, key);
    if (!member.is_object()) wrong_type(key, "a JSON object");
    return member;
}

const std::string& text_member(const ordered_json& object, std::string_view key) {
    const ordered_json& member = file_handling::required(object, key);
    if (!member.is_string()) wrong_type(key, "text");
    return member.get_ref<const std::string&>();
}

// Hex without prefix, either case (deposit-data file).
crypto::Bytes hex_member(const ordered_json& object, std::string_view key) {
    return crypto::hex_to_bytes(text_member(object, key));
}

// Hex with or without "0x" (change file).
crypto::Bytes prefixed_hex_member(const ordered_json& object, std::string_view key) {
    return crypto::decode_hex(text_member(object, key));
}

// A JSON integer in base units. A negative amount reads as 0: both fail the bounds check,
// which is the first use of the amount.
std::uint64_t amount_member(const ordered_json& object, std::string_view key) {
    const ordered_json& member = file_handling::required(object, key);
    // The order matters: is_number_integer is also true for unsigned values, so asking it first
    // would turn valid amounts into 0. The parser stores integers without a minus sign as
    // unsigned. A number written with a fraction or exponent, such as 32.0, is neither and is
    // refused by type.
    if (member.is_number_unsigned()) return member.get<std::uint64_t>();
    if (member.is_number_integer()) return 0;
    wrong_type(key, "a whole number");
}

// Decimal text with optional sign and white space around it. Absent for a whole number that no
// validator index equals (negative, or beyond 64 bits); ArgumentError for any other text.
std::optional<std::uint64_t> index_member(const ordered_json& object, std::string_view key) {
    const std::string& text = text_member(object, key);
    // The rejected text is quoted as a JSON string with everything outside ASCII escaped, so
    // quotes, control characters and other scripts stay readable in the message.
    const auto not_whole = [&] {
        return exceptions::ArgumentError("The member \"" + std::string(key) +
                                         "\" should be a whole number in decimal. Got " +
                                         ordered_json(text).dump(-1, ' ', true) + ".");
    };
    std::string_view digits = text;
    const auto first = digits.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) throw not_whole();
    digits = digits.substr(first, digits.find_last_not_of(WHITE_SPACE) - first + 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The digits are checked before the conversion so that size and form stay separate:
    // 99999999999999999999 is a whole number and goes on to read as absent, while "12x", "+-5" and
    // a lone sign throw.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw not_whole();
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Too large is not malformed: the caller compares the absent value with the expected index and
    // answers false instead of throwing.
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc() || end != digits.data() + digits.size()) throw not_whole();
    // "-0" still means index 0; only a negative number other than zero reads as absent.
    if (negative && value != 0) return std::nullopt;
    return value;
}

// The file's entries; ArgumentError when the top level is not an array.
ordered_json read_entries(const std::filesystem::path& filefolder) {
    ordered_json entries = file_handling::read_json_file(filefolder);
    if (!entries.is_array()) {
        throw exceptions::ArgumentError("The file " + filefolder.string() + " should hold a JSON array.");
    }
    return entries;
}

// Checks pair i with check(i) for every i in [0, pairs) on the workers and answers whether all
// passed. The bar counts the checked prefix, and an error is that of the lowest failing pair,
// so both end as in an in-order run that checks every pair and stops at the first error.
bool check_all(std::size_t pairs, const std::function<bool(std::size_t)>& check, options::ProgressBar& bar) {
    parallel::CompletedPrefix prefix(pairs);
    // std::vector<bool> packs its elements into shared words; one byte per pair does not.
    const std::vector<char> valid = parallel::map(
        pairs, [&](std::size_t i) { return static_cast<char>(check(i)); },
        [&](std::size_t i) {
            // When pairs finish in the order 2, 0, 1, the bar stands at 0, then 1, then 3: pair 2
            // counts only once pairs 0 and 1 are done.
            if (const std::size_t grown = prefix.mark(i)) bar.update(grown);
        });
    // Over no pairs this is true, so an empty array or an empty credential span passes.
    return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

// The four-iterator form of std::equal also compares the lengths, so ranges of different size are
// unequal and neither is read past its end. The two container types may differ, such as a vector
// and an array.
template <class A, class B>
bool same_bytes(const A& a, const B& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The length is in code points, not bytes: four letters of two bytes each fill 8 bytes and are
// still too short. The returned view is the caller's own, so its buffer must outlive the result.
std::string_view validate_password_strength(std::string_view password) {
    if (intl::code_point_count(password) < 8) {
        throw exceptions::ValidationError(text_of("validate_password_strength", "msg_password_length"));
    }
    return password;
}

// With low 0 and high 4294967296, the number 4294967295 passes and 4294967296 throws. A value that
// is not exact and a value out of range give the same message.
std::int64_t validate_int_range(std::int64_t num, std::int64_t low, std::int64_t high) {
    // The number read as a real number must keep its value, as for text.
    if (!is_exact_real(num) || num < low || num >= high) {
        throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    }
    return num;
}

// Only the reading differs from the overload for numbers: " +7 " becomes 7 and then meets the same
// bounds. Text that is no integer and text beyond int64 fail alike.
std::int64_t validate_int_range(std::string_view num, std::int64_t low, std::int64_t high) {
    const auto value = read_integer(num);
    if (!value) throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    return validate_int_range(*value, low, high);
}

std::optional<std::string> validate_zel1_withdrawal_address(const std::optional<std::string_view>& address) {
    if (!address) return std::nullopt;
    if (!crypto::is_hex_address(*address)) {
        throw exceptions::ValidationError(text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr"));
    }
    // Tested on the text as typed, because the checksum lives in the mix of upper and lower case,
    // which normalising below removes.
    if (!crypto::is_checksum_address(*address)) {
        throw exceptions::ValidationError(
            text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr_checksum"));
    }
    std::string normalized = crypto::to_normalized_address(*address);
    options::echo("\n" + text_of("validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal") + "\n");
    return normalized;
}

std::vector<std::string> normalize_input_list(std::string_view input) {
    // The two-character separators must come first. "1, 2" then splits into "1" and "2"; with ","
    // tried first, the space would count as a second separator and add an empty piece between
    // them. "1 ,2" does give that empty piece, since no separator here is a space followed by a
    // comma.
    static constexpr std::string_view separators[] = {"; ", ", ", " ", ",", ";"};
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < input.size()) {
        const auto separator = std::find_if(std::begin(separators), std::end(separators),
                                            [&](std::string_view s) { return input.substr(i).starts_with(s); });
        if (separator != std::end(separators)) {
            pieces.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            current.clear();
            i += separator->size();
        } else {
            current.push_back(input[i++]);
        }
    }
    // The last piece is stored even when empty: empty input gives one empty piece, and "1," gives
    // "1" and an empty one. The list validators then refuse the empty piece.
    pieces.push_back(std::move(current));
    return pieces;
}

// Only a lower-case "0x" is removed, and only once. The length is not checked here, and the
// ArgumentError of the decoder passes through to the caller.
crypto::Bytes normalize_bls_withdrawal_credentials_to_bytes(std::string_view bls_withdrawal_credentials) {
    if (bls_withdrawal_credentials.starts_with("0x")) bls_withdrawal_credentials.remove_prefix(2);
    return crypto::hex_to_bytes(bls_withdrawal_credentials);
}

// The size is tested first, so the index and the iterator offsets below stay within the 32 bytes:
// byte 0 is the prefix, bytes 1 to 11 are zero and bytes 12 to 31 hold the address, which is not
// examined.
bool is_zel1_address_withdrawal_credentials(std::span<const std::uint8_t> withdrawal_credentials) {
    return withdrawal_credentials.size() == 32 &&
           withdrawal_credentials[0] == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX &&
           std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                       [](std::uint8_t b) { return b == 0; });
}

crypto::Bytes validate_bls_withdrawal_credentials(std::string_view bls_withdrawal_credentials) {
    crypto::Bytes bytes;
    try {
        bytes = normalize_bls_withdrawal_credentials_to_bytes(bls_withdrawal_credentials);
    } catch (const exceptions::ArgumentError&) {
        throw credentials_error("err_not_bls_form");
    }
    // Asked before the general test, which would refuse these bytes too, so that the user learns
    // the credentials already have the execution-address form.
    if (is_zel1_address_withdrawal_credentials(bytes)) throw credentials_error("err_is_already_zel1_form");
    // The size test also guards bytes[0], which does not exist when the text held no digits.
    if (bytes.size() != 32 || bytes[0] != constants::BLS_WITHDRAWAL_PREFIX) throw credentials_error("err_not_bls_form");
    return bytes;
}

// The first bad piece ends the whole list with its error, so no partial list is returned.
// Duplicates are kept.
std::vector<crypto::Bytes> validate_bls_withdrawal_credentials_list(
    std::string_view input_bls_withdrawal_credentials_list) {
    std::vector<crypto::Bytes> list;
    for (const auto& piece : normalize_input_list(input_bls_withdrawal_credentials_list)) {
        list.push_back(validate_bls_withdrawal_credentials(piece));
    }
    return list;
}

std::vector<std::uint64_t> validate_validator_indices(std::string_view input_validator_indices) {
    std::vector<std::uint64_t> indices;
    for (const auto& piece : normalize_input_list(input_validator_indices)) {
        // The lower bound 0 makes the cast to unsigned lossless, and the upper bound 2^32 lies far
        // below 2^53, so the exactness test refuses no index in the range.
        indices.push_back(static_cast<std::uint64_t>(validate_int_range(piece, 0, 4294967296)));
    }
    return indices;
}

}  // namespace quelvar::utils::validation

namespace quelvar::utils::validation {

void validate_bls_withdrawal_credentials_matching(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                                  const credentials::Credential& credential) {
    const auto hashed = crypto::SHA256(credential.withdrawal_pk());
    // subspan(1) needs at least one byte, hence the test for empty first. Byte 0 is left out
    // because the credentials carry their type prefix there in place of the first hash byte. Any
    // length other than 32 fails too, as the remaining lengths then differ.
    if (bls_withdrawal_credentials.empty() ||
        !same_bytes(bls_withdrawal_credentials.subspan(1), std::span<const std::uint8_t>(hashed).subspan(1))) {
        throw exceptions::ValidationError(
            "\n" + text_of("validate_bls_withdrawal_credentials_matching", "err_not_matching") + "\n");
    }
}

// ---- Output files ----

bool validate_deposit(const ordered_json& deposit_data_dict, const credentials::Credential& credential) {
    require_object(deposit_data_dict, "A deposit-data entry");
    const crypto::Bytes pubkey = hex_member(deposit_data_dict, "pubkey");
    const crypto::Bytes withdrawal_credentials = hex_member(deposit_data_dict, "withdrawal_credentials");
    const std::uint64_t amount = amount_member(deposit_data_dict, "amount");
    const crypto::Bytes signature = hex_member(deposit_data_dict, "signature");
    const crypto::Bytes deposit_data_root = hex_member(deposit_data_dict, "deposit_data_root");
    const crypto::Bytes fork_version = hex_member(deposit_data_dict, "fork_version");

    if (pubkey.size() != 48) return false;
    if (!same_bytes(pubkey, credential.signing_pk())) return false;
    // The prefix read and the offsets up to 12 below rely on these 32 bytes.
    if (withdrawal_credentials.size() != 32) return false;
    const std::uint8_t prefix = withdrawal_credentials[0];
    // The entry and the credential must be of the same kind. An entry with the BLS prefix for a
    // credential of the execution-address kind matches neither branch and ends in the last one,
    // false.
    if (prefix == constants::BLS_WITHDRAWAL_PREFIX &&
        credential.withdrawal_prefix() == constants::BLS_WITHDRAWAL_PREFIX) {
        const auto hashed = crypto::SHA256(credential.withdrawal_pk());
        if (!std::equal(withdrawal_credentials.begin() + 1, withdrawal_credentials.end(), hashed.begin() + 1)) {
            return false;
        }
    } else if (prefix == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX &&
               credential.withdrawal_prefix() == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX) {
        if (!std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                         [](std::uint8_t b) { return b == 0; })) {
            return false;
        }
        const auto address = credential.zel1_withdrawal_address();
        // An absent address is caught before it is dereferenced. The comparison includes the
        // length, so the 20 bytes from offset 12 must be the whole address.
        if (!address || !std::equal(withdrawal_credentials.begin() + 12, withdrawal_credentials.end(), address->begin(),
                                    address->end())) {
            return false;
        }
    } else {
        return false;
    }
    // The lower bound is exclusive and the upper inclusive: exactly MIN_DEPOSIT_AMOUNT fails,
    // exactly MAX_DEPOSIT_AMOUNT passes. A negative amount, read as 0, ends here.
    if (amount <= constants::MIN_DEPOSIT_AMOUNT || amount > constants::MAX_DEPOSIT_AMOUNT) return false;

    const ssz::DepositMessage message(pubkey, withdrawal_credentials, amount);
    // The domain is mixed into the signed root, so a signature made under a different fork version
    // than the entry states fails Verify.
    const auto domain = ssz::compute_deposit_domain(fork_version);
    const auto signing_root = ssz::compute_signing_root(message, domain);
    if (!bls::Verify(pubkey, signing_root, signature)) return false;

    // The signature has its 96 bytes here: Verify refuses any other length.
    const ssz::DepositData deposit(pubkey, withdrawal_credentials, amount, signature);
    // This root covers the signature as well, while the signing root above covers only the key,
    // the credentials and the amount. A change to the stored root alone is therefore found only
    // here.
    return same_bytes(deposit.hash_tree_root(), deposit_data_root);
}

bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                              std::span<const credentials::Credential> credentials) {
    const ordered_json entries = read_entries(filefolder);
    options::ProgressBar bar(text_of("verify_deposit_data_json", "msg_deposit_verification"), entries.size());
    // The shorter length bounds both index uses in the lambda; surplus entries or credentials are
    // not looked at.
    const std::size_t pairs = std::min(entries.size(), credentials.size());
    // The workers share `entries` and `credentials` by reference and only read them. Both outlive
    // the call, since check_all returns its answer after the pairs are checked.
    return check_all(
        pairs, [&](std::size_t i) { return validate_deposit(entries[i], credentials[i]); }, bar);
}

bool validate_bls_to_execution_change(const ordered_json& btec_dict, const credentials::Credential& credential,
                                      const ValidateBLSToExecutionChangeParams& params) {
    require_object(btec_dict, "A BLS-to-execution-change entry");
    const ordered_json& message = object_member(btec_dict, "message");
    const std::optional<std::uint64_t> validator_index = index_member(message, "validator_index");
    const crypto::Bytes from_bls_pubkey = prefixed_hex_member(message, "from_bls_pubkey");
    const crypto::Bytes to_execution_address = prefixed_hex_member(message, "to_execution_address");
    const crypto::Bytes signature = prefixed_hex_member(btec_dict, "signature");
    const crypto::Bytes genesis_validators_root =
        prefixed_hex_member(object_member(btec_dict, "metadata"), "genesis_validators_root");

    // An absent optional differs from every number, so an index that was negative or too large
    // answers false here. Past this line the optional holds a value, which the dereference below
    // relies on.
    if (validator_index != params.input_validator_index) return false;
    const auto withdrawal_pk = credential.withdrawal_pk();
    if (!same_bytes(from_bls_pubkey, withdrawal_pk)) return false;
    const auto address = credential.zel1_withdrawal_address();
    // The entry's address must equal both the credential's and the one the user gave; agreement
    // with one is not enough. The test for an absent address comes first because the next operand
    // dereferences it.
    if (!address || !same_bytes(to_execution_address, *address) ||
        !same_bytes(to_execution_address, crypto::decode_hex(params.input_execution_address))) {
        return false;
    }
    // After this check the entry's root and the chain's are the same bytes, so the domain below
    // belongs to the chosen chain even though it is built from the entry's copy.
    if (!same_bytes(genesis_validators_root, params.chain_setting.GENESIS_VALIDATORS_ROOT)) return false;

    const ssz::BLSToExecutionChange change(*validator_index, from_bls_pubkey, to_execution_address);
    const auto domain =
        ssz::compute_bls_to_execution_change_domain(params.chain_setting.GENESIS_FORK_VERSION, genesis_validators_root);
    const auto signing_root = ssz::compute_signing_root(change, domain);
    // The key comes from the credential; it equals from_bls_pubkey by the check above, so the
    // signature is tested against the key named in the message.
    return bls::Verify(withdrawal_pk, signing_root, signature);
}

bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                         std::span<const credentials::Credential> credentials,
                                         const VerifyBLSToExecutionChangeParams& params) {
    const ordered_json entries = read_entries(filefolder);
    options::ProgressBar bar(text_of("verify_bls_to_execution_change_json", "msg_bls_to_execution_change_verification"),
                             entries.size());
    // Three sequences are indexed by i, so all three lengths limit the count: 5 entries, 4
    // credentials and 3 indices give 3 pairs.
    const std::size_t pairs = std::min({entries.size(), credentials.size(), params.input_validator_indices.size()});
    return check_all(
        pairs,
        [&](std::size_t i) {
            // The parameters are built anew for each pair because the index differs. The address
            // view and the chain setting still refer to the caller's data, which must live until
            // the call returns.
            return validate_bls_to_execution_change(entries[i], credentials[i],
                                                    {.input_validator_index = params.input_validator_indices[i],
                                                     .input_execution_address = params.input_execution_address,
                                                     .chain_setting = params.chain_setting});
        },
        bar);
}

}  // namespace quelvar::utils::validation
