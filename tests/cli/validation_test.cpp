/*
 * Pins down how the command-line validators turn typed text into values, and which message a
 * refusal carries. Tables of inputs drive the larger tests: an accepted input is compared with its
 * parsed value, and a refused one with the whole text of the exception. The expected
 * ValidationError texts come from the message catalog through the helpers below, so these tests
 * fix which key is used and leave its wording free. List validators are checked both for their
 * splitting and for the rule applied to each piece. The tests share no mutable state and can run
 * in any order.
 */
#include "quelvar/cli/validation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/scripted_terminal.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace constants = quelvar::protocol::constants;
namespace validation = quelvar::cli::validation;
namespace catalogs = quelvar::cli::catalogs;
using quelvar::crypto::Bytes;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::ValidationError;
using testing::ElementsAre;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The section is the name of the validator that raises the message, so equal keys in different
// sections stay apart. The argument order differs from load_text, which takes the key first and
// the section last.
std::string text_of(const std::string& section, const std::string& key) {
    return catalogs::load_text({key}, "utils/validation", section);
}

// The integer and index tests both expect this one text, whether the input is malformed or merely
// out of range.
std::string not_positive_integer() { return text_of("validate_int_range", "err_not_positive_integer"); }
// These refusals carry a newline before and after the catalog text; StrEq compares the whole
// message, so both must be added here.
std::string credentials_message(const std::string& key) {
    return "\n" + text_of("validate_bls_withdrawal_credentials", key) + "\n";
}

}  // namespace

TEST(Validation, PasswordLengthCountsCodePoints) {
    const std::string message = text_of("validate_password_strength", "msg_password_length");
    EXPECT_EQ(validation::validate_password_strength("12345678"), "12345678");
    // Eight code points in 16 bytes pass; seven in 14 bytes do not.
    EXPECT_EQ(validation::validate_password_strength("ééééééé1"), "ééééééé1");
    // Control characters do not count: the keystore removes them before deriving its key, so
    // eight tabs would encrypt with the empty password.
    for (const std::string password :
         {"1234567", "ééééééé", "", "\t\t\t\t\t\t\t\t", "1234567\x7f", "abc\xc2\x85\xc2\x9f\n\r\x01d"}) {
        // A refused entry can be long enough by raw count. The last one has eight code points, but
        // only a, b and c count: U+0085, U+009F, newline, carriage return and 0x1D are controls,
        // the hex escape taking in the final d.
        SCOPED_TRACE(password);
        // ThrowsMessage needs something to call, hence the lambda; the cast to void drops a result
        // that is not expected to be reached.
        EXPECT_THAT([&] { (void)validation::validate_password_strength(password); },
                    ThrowsMessage<ValidationError>(StrEq(message)));
    }
    // Nine code points, eight of them counted. The tab is left out of the count only: the password
    // comes back with it still in place.
    EXPECT_EQ(validation::validate_password_strength("1234\t5678"), "1234\t5678");
    // Text that is not UTF-8 is refused as any other password, to be typed again.
    EXPECT_THAT([&] { (void)validation::validate_password_strength("caf\xe9 au lait"); },
                ThrowsMessage<ValidationError>(StrEq(text_of("validate_password_strength", "err_password_not_utf8"))));
}

TEST(Validation, IntRangeReadsSignedDecimalText) {
    // The upper bound is exclusive and the lower one inclusive: with 1 and HIGH = 2^32, the text
    // 4294967295 passes while 4294967296 and 0 do not.
    constexpr std::int64_t HIGH = 4294967296;
    const std::vector<std::pair<std::string, std::int64_t>> accepted = {
        {"1", 1}, {"4294967295", 4294967295}, {" 7 ", 7}, {"+3", 3}, {"\t12\n", 12}, {"007", 7}};
    // Surrounding whitespace, one plus sign and leading zeros are allowed, and 007 reads as
    // decimal 7.
    for (const auto& [text, value] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validation::validate_int_range(text, 1, HIGH), value);
    }
    // Bad syntax, values outside the bounds and a number too large for 64 bits all end in the same
    // message, so an overflow must neither wrap around nor escape as another exception type.
    for (const std::string text : {"0", "4294967296", "2.5", "1e3", "0x10", "", "   ", "-1", "+", "+-1", "--1", "1 2",
                                   "one", "99999999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)validation::validate_int_range(text, 1, HIGH); },
                    ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
    }
    // A minus sign is valid syntax; -1 fails above for its value, whereas -0 is zero and meets an
    // inclusive lower bound of 0.
    EXPECT_EQ(validation::validate_int_range("-0", 0, HIGH), 0);
    // An argument that is already an integer obeys the same bounds as text: 0 is let in at the
    // bottom and HIGH is refused at the top.
    EXPECT_EQ(validation::validate_int_range(std::int64_t{0}, 0, HIGH), 0);
    EXPECT_THAT([] { (void)validation::validate_int_range(std::int64_t{HIGH}, 0, HIGH); },
                ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
}

TEST(Validation, IntRangeRefusesNumbersThatARealNumberCannotHold) {
    // 2^53 + 1 has no double of its own value; 2^53 has.
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(validation::validate_int_range("9007199254740992", 0, MAX), 9007199254740992);
    EXPECT_EQ(validation::validate_int_range(std::int64_t{9007199254740992}, 0, MAX), 9007199254740992);
    EXPECT_THAT([&] { (void)validation::validate_int_range("9007199254740993", 0, MAX); },
                ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
    EXPECT_THAT([&] { (void)validation::validate_int_range(std::int64_t{9007199254740993}, 0, MAX); },
                ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
    // MAX - 1 lies inside the half-open range, so only the precision rule can refuse it: the
    // nearest double is 2^63, not 2^63 - 2.
    EXPECT_THAT([&] { (void)validation::validate_int_range(MAX - 1, 0, MAX); },
                ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
}

TEST(Validation, NormalizeInputListSplitsAtEachSeparator) {
    // A comma or semicolon takes one following space with it, and a space elsewhere separates by
    // itself. So "1 ,2" is cut at the space and again at the comma, leaving an empty piece between
    // them, and "1;  2" is cut at "; " and at the second space. Empty pieces are kept at the ends
    // too, and tabs and newlines do not separate.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"1, 2", {"1", "2"}},      {"1,2", {"1", "2"}},       {"1 ,2", {"1", "", "2"}},
        {"1 , 2", {"1", "", "2"}}, {"1;  2", {"1", "", "2"}}, {"1; 2;3", {"1", "2", "3"}},
        {"1,", {"1", ""}},         {" 1", {"", "1"}},         {"", {""}},
        {"1\t2", {"1\t2"}},        {"1\n2", {"1\n2"}},        {",;", {"", "", ""}},
    };
    for (const auto& [text, pieces] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validation::normalize_input_list(text), pieces);
    }
}

TEST(Validation, ValidatorIndices) {
    EXPECT_THAT(validation::validate_validator_indices("1, 2,3;4; 5 6"), ElementsAre(1, 2, 3, 4, 5, 6));
    // Duplicates pass here, in the order given; refusing them is left to
    // validate_distinct_validator_indices.
    EXPECT_THAT(validation::validate_validator_indices("3,3"), ElementsAre(3, 3));
    EXPECT_THAT(validation::validate_validator_indices("0; 4294967295"), ElementsAre(0, 4294967295));
    // "1 , 2" fails because the split leaves an empty piece between the numbers. Empty text fails
    // likewise: it splits into one empty piece, not into an empty list.
    for (const std::string text : {"1,x", "1 , 2", "4294967296", "-1", ""}) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)validation::validate_validator_indices(text); },
                    ThrowsMessage<ValidationError>(StrEq(not_positive_integer())));
    }
}

// One message per validator index: an index given twice is refused, naming the first index
// that the list holds a second time.
TEST(Validation, RepeatedValidatorIndices) {
    struct Case {
        std::vector<std::uint64_t> indices;
        // Optional, because 0 is a valid index and a repeated 0 must differ from no repeat at all.
        std::optional<std::uint64_t> repeated;
    };
    // The earliest second occurrence decides, not the earliest first one: in {7, 8, 8, 7} the
    // second 8 comes before the second 7, so 8 is named.
    const Case cases[] = {
        {{}, std::nullopt},   {{5}, std::nullopt},     {{1, 2, 3, 4294967295}, std::nullopt},
        {{5, 5}, 5},          {{4, 9, 4}, 4},          {{7, 8, 8, 7}, 8},
        {{1, 2, 3, 2, 1}, 2}, {{0, 4294967295, 0}, 0},
    };
    const std::string message = text_of("validate_distinct_validator_indices", "err_repeated_index");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.indices));
        EXPECT_EQ(validation::repeated_validator_index(c.indices), c.repeated);
        // Tests whether a value is present, not whether it is nonzero, so the case that repeats
        // index 0 takes this branch.
        if (c.repeated) {
            EXPECT_THAT([&] { (void)validation::validate_distinct_validator_indices(c.indices); },
                        ThrowsMessage<ValidationError>(StrEq(message + std::to_string(*c.repeated))));
        } else {
            // A list without repeats comes back unchanged, the empty list included.
            EXPECT_EQ(validation::validate_distinct_validator_indices(c.indices), c.indices);
        }
    }
}

TEST(Validation, BlsWithdrawalCredentialsTexts) {
    // 2 + 60 + 2 = 64 hex digits, which make 32 bytes. The letters let the upper-case spelling
    // below prove that digit case does not matter.
    const std::string bls = "00" + std::string(60, 'a') + "0f";
    const Bytes expected = quelvar::crypto::hex_to_bytes(bls);
    for (const std::string& text : {bls, "0x" + bls, "0x00" + std::string(60, 'A') + "0F"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validation::validate_bls_withdrawal_credentials(text), expected);
    }
    const std::string not_bls = credentials_message("err_not_bls_form");
    const std::string already_zel1 = credentials_message("err_is_already_zel1_form");
    // The special message needs the full shape: 01, 22 zero digits, then 40 address digits. A
    // single nonzero digit within those 22 brings back the general refusal, as does the prefix 02.
    // An upper-case 0X is not taken as a prefix, and 62 or 65 digits are the wrong length.
    const std::vector<std::pair<std::string, std::string>> rejected = {
        {"0X" + bls, not_bls},
        {bls + "0", not_bls},
        {"00" + std::string(61, 'a') + "g", not_bls},
        {"00" + std::string(60, 'a'), not_bls},
        {"02" + std::string(62, 'a'), not_bls},
        {"01" + std::string(22, '0') + std::string(40, 'f'), already_zel1},
        {"0x01" + std::string(22, '0') + std::string(40, '7'), already_zel1},
        {"01" + std::string(10, '0') + "1" + std::string(11, '0') + std::string(40, 'f'), not_bls},
        {"", not_bls},
    };
    for (const auto& [text, message] : rejected) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)validation::validate_bls_withdrawal_credentials(text); },
                    ThrowsMessage<ValidationError>(StrEq(message)));
    }
}

TEST(Validation, NormalizeBlsWithdrawalCredentialsToBytes) {
    // This step only decodes: two bytes, or none, pass without any check of length or kind.
    EXPECT_EQ(validation::normalize_bls_withdrawal_credentials_to_bytes("0x00aB"), (Bytes{0x00, 0xab}));
    EXPECT_EQ(validation::normalize_bls_withdrawal_credentials_to_bytes(""), Bytes{});
    // Malformed hex raises ArgumentError here, not ValidationError. As 0X is not stripped, the
    // message quotes it with the rest of the text.
    EXPECT_THAT([] { (void)validation::normalize_bls_withdrawal_credentials_to_bytes("0X00"); },
                ThrowsMessage<ArgumentError>(StrEq("Non-hexadecimal text: 0X00")));
    // The lower-case prefix is removed before the length is examined, so the message quotes 001
    // rather than 0x001.
    EXPECT_THAT([] { (void)validation::normalize_bls_withdrawal_credentials_to_bytes("0x001"); },
                ThrowsMessage<ArgumentError>(StrEq("Odd-length hex text: 001")));
}

TEST(Validation, BlsWithdrawalCredentialsListFirstBadEntryDecides) {
    const std::string a = "00" + std::string(62, '1');
    const std::string b = "0x00" + std::string(62, '2');
    const std::string zel1 = "01" + std::string(22, '0') + std::string(40, '3');
    EXPECT_THAT(validation::validate_bls_withdrawal_credentials_list(a + ", " + b),
                ElementsAre(quelvar::crypto::hex_to_bytes(a), quelvar::crypto::decode_hex(b)));
    // The valid first entry is passed over, then the 01 entry settles the message before zz is
    // looked at. The next check puts zz first and gets the other message.
    EXPECT_THAT([&] { (void)validation::validate_bls_withdrawal_credentials_list(a + "," + zel1 + ",zz"); },
                ThrowsMessage<ValidationError>(StrEq(credentials_message("err_is_already_zel1_form"))));
    EXPECT_THAT([&] { (void)validation::validate_bls_withdrawal_credentials_list("zz," + zel1); },
                ThrowsMessage<ValidationError>(StrEq(credentials_message("err_not_bls_form"))));
}

// Withdrawal credentials of every known kind, and the prefix that each kind reads as.
TEST(Validation, WithdrawalCredentialsOfAKnownKind) {
    const std::string address = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    // 22 zero digits are the 11 padding bytes between the prefix byte and the 20-byte address: 1 +
    // 11 + 20 = 32.
    const std::string zeros(22, '0');
    const std::string hash(62, 'c');
    for (const auto& [text, prefix] : std::vector<std::pair<std::string, std::uint8_t>>{
             {"00" + hash, 0x00},
             {"0x01" + zeros + address, 0x01},
             {"02" + zeros + address, 0x02},
             {"02" + zeros + "5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", 0x02}}) {
        SCOPED_TRACE(text);
        const Bytes bytes = validation::validate_withdrawal_credentials(text);
        ASSERT_EQ(bytes.size(), 32U);
        EXPECT_EQ(constants::withdrawal_credentials_prefix(bytes), prefix);
    }
    const std::string message =
        catalogs::load_text({"err_withdrawal_credentials"}, "utils/validation", "validate_withdrawal_credentials");
    // Each entry breaks one rule: unknown prefix 03, nonzero padding, 33 bytes, 31 bytes,
    // upper-case 0X, a digit that is not hex, and empty text. All share one message.
    for (const std::string& text :
         {"03" + zeros + address, "01" + std::string(20, '0') + "01" + address, "02" + zeros + address + "00",
          "00" + hash.substr(2), "0X00" + hash, "00" + hash.substr(1) + "g", std::string()}) {
        SCOPED_TRACE(text);
        EXPECT_THAT([&] { (void)validation::validate_withdrawal_credentials(text); },
                    ThrowsMessage<ValidationError>(StrEq(message)));
    }
    // The leading byte 0 would be a known prefix, but 31 bytes are not credentials, so there is no
    // prefix to report.
    EXPECT_EQ(constants::withdrawal_credentials_prefix(Bytes(31, 0)), std::nullopt);
}

TEST(Validation, Zel1WithdrawalAddress) {
    {
        // The terminal is given no input and records output, so the empty output shows that an
        // absent address passes through silently.
        quelvar::tests::ScriptedTerminal terminal({});
        EXPECT_EQ(validation::validate_zel1_withdrawal_address(std::nullopt), std::nullopt);
        EXPECT_EQ(terminal.output(), "");
    }
    const auto vectors = quelvar::tests::load_vectors("crypto/crypto/address-checksum.json");
    for (const auto& vector : vectors["valid"]) {
        const std::string address = vector.get<std::string>();
        SCOPED_TRACE(address);
        std::string lower = address;
        // tolower is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast to unsigned char.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        quelvar::tests::ScriptedTerminal terminal({});
        // The mixed case serves the checksum only; the accepted address is returned in lower case.
        EXPECT_EQ(validation::validate_zel1_withdrawal_address(address), lower);

        // One letter with its case changed breaks the checksum.
        std::string flipped = address;
        // The search starts behind the 0x prefix. The assertion after it stops the test before
        // npos could be used as an index.
        const auto letter = flipped.find_first_of("abcdefABCDEF", 2);
        ASSERT_NE(letter, std::string::npos);
        flipped[letter] = static_cast<char>(std::isupper(static_cast<unsigned char>(flipped[letter]))
                                                ? std::tolower(static_cast<unsigned char>(flipped[letter]))
                                                : std::toupper(static_cast<unsigned char>(flipped[letter])));
        EXPECT_THAT([&] { (void)validation::validate_zel1_withdrawal_address(flipped); },
                    ThrowsMessage<ValidationError>(
                        StrEq(text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr_checksum"))));
        // Cutting to 41 characters leaves 0x and 39 digits, which fails on form and so gets a
        // different message from the checksum failure.
        EXPECT_THAT([&] { (void)validation::validate_zel1_withdrawal_address(address.substr(0, 41)); },
                    ThrowsMessage<ValidationError>(
                        StrEq(text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr"))));
        // The check shows nothing; the commands show the withdrawal note.
        EXPECT_EQ(terminal.output(), "");
    }
}

// Deposit amounts in coins, as text: digits with at most 9 of them after the point, from 1 coin
// to the bound of the credential kind. The refusal names the bounds of that kind.
TEST(Validation, DepositAmountBoundsPerCredentialKind) {
    namespace constants = quelvar::protocol::constants;
    // One coin is 1'000'000'000 base units, so nine decimals are exact. An empty optional means
    // that the amount is refused under that bound.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> up_to_32;    // base units accepted with 0x00 and 0x01 credentials
        std::optional<std::uint64_t> up_to_2048;  // and with 0x02 credentials
    };
    // Both bounds are inclusive, and one base unit past them is refused. The twenty nines exceed
    // 64 bits even before scaling and must be refused, not wrapped. Unlike validate_int_range,
    // this validator accepts neither surrounding spaces nor a plus sign.
    const std::vector<Case> cases = {
        {"1", 1'000'000'000, 1'000'000'000},
        {"1.000000001", 1'000'000'001, 1'000'000'001},
        {"0.999999999", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"32", 32'000'000'000, 32'000'000'000},
        {"032.000000000", 32'000'000'000, 32'000'000'000},
        {"32.000000001", std::nullopt, 32'000'000'001},
        {"33.5", std::nullopt, 33'500'000'000},
        {"2048", std::nullopt, 2'048'000'000'000},
        {"2048.000000001", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"1.0000000001", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+32", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt},
        {".5", std::nullopt, std::nullopt},
        {"5.", std::nullopt, std::nullopt},
        {" 32", std::nullopt, std::nullopt},
        {"32 ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    const std::string message_32 = text_of("validate_deposit_amount", "err_deposit_amount");
    const std::string message_2048 = text_of("validate_deposit_amount", "err_compounding_deposit_amount");
    // An amount that a compounding validator would take says what it needs.
    const std::string message_needs_compounding =
        text_of("validate_deposit_amount", "err_deposit_amount_needs_compounding");
    // If the two texts were equal, the comparisons below could not tell which bound's message was
    // raised.
    EXPECT_NE(message_32, message_2048);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 33.5 fits only the larger bound, so under the smaller one it gets the compounding hint;
        // 0.999999999 fits neither and gets the plain 32-coin message.
        const std::string refused_up_to_32 = c.up_to_2048 ? message_needs_compounding : message_32;
        // Every text runs once per bound, with the result and the refusal that belong to it; the
        // message is only used when the optional is empty.
        for (const auto& [bound, accepted, message] :
             {std::tuple{constants::MAX_DEPOSIT_AMOUNT, c.up_to_32, refused_up_to_32},
              std::tuple{constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT, c.up_to_2048, message_2048}}) {
            if (accepted) {
                EXPECT_EQ(validation::validate_deposit_amount(c.text, bound), *accepted);
            } else {
                EXPECT_THAT([&] { (void)validation::validate_deposit_amount(c.text, bound); },
                            ThrowsMessage<ValidationError>(StrEq(message)));
            }
        }
    }
}
