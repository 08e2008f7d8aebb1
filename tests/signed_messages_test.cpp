// The signed messages of a file: the payloads of an exit file, a change file and a deposit-data
// file against those that another JSON library made of the same files; every way a file is not one
// of the three kinds, refused before any message is made; the names of their SVG files; and the
// read-back of an SVG file against its payload.
#include "quelvar/signed_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/os/file_handling.hpp"
#include "quelvar/text/qr_code.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace qr_code = quelvar::text::qr_code;
namespace signed_messages = quelvar::signed_messages;
using nlohmann::ordered_json;
using signed_messages::Form;
using signed_messages::Kind;
using signed_messages::Problem;
using signed_messages::Refused;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The base is the source directory that the build passes in as a macro, so the vectors are found
// whatever the working directory of the test run.
const fs::path VECTORS = fs::path(QUELVAR_SOURCE_DIR) / "tests" / "vectors";

// Reads in binary mode, so the bytes arrive without newline translation and can be compared with a
// payload byte for byte. A file that cannot be opened gives an empty string and no error here; in
// `changed` that then shows as a JSON parse error.
std::string text_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// These three paths are relative to VECTORS. The exit file holds one JSON object; the change file
// holds an array of three entries and the deposit file an array of four, and the positions and
// counts expected below rest on that.
const std::string EXIT_FILE = "golden/voluntary_exit_hoodi/voluntary_exit-123456-1700000000.json";
const std::string CHANGE_FILE = "signed_messages/bls_to_execution_change-three.json";
const std::string DEPOSIT_FILE = "signed_messages/deposit_data-four.json";

// The file `name` of the vectors with `change` applied to its JSON, written as the tool writes files.
std::string changed(const std::string& name, const std::function<void(ordered_json&)>& change) {
    // The ordered type keeps members in the order of the file. The plain `json` type would sort
    // them by name, and the payload tests, which depend on file order, would then see another
    // text.
    ordered_json json = ordered_json::parse(text_of(VECTORS / name));
    change(json);
    return quelvar::os::file_handling::json_text(json);
}

// One row of the refusal table: a label, the text given to `from_text`, and the values that the
// caught `Refused` must carry. The rows are filled in by position, so a field added or moved here
// means a change to each row.
struct Refusal {
    std::string name;
    std::string text;
    Problem problem;
    // Empty when the refusal comes before the kind is known, as for text that is not JSON. The
    // same problem can come with or without it: `[1, 2]` is `not_an_object` with no kind, while a
    // number as the third entry of a change file is `not_an_object` with the kind of a change.
    std::optional<Kind> kind;
    // Counts entries from 0. It is also 0 for an exit, which has no entries, and for a problem of
    // the file as a whole.
    std::size_t position;
    // The path of the member from its entry, joined with dots, as in `message.epoch`; empty when
    // the problem is not about one member.
    std::string member;
    // The form that the member should have had, set in the `member_form` rows and `none` in the
    // others.
    Form form;
    // How many hexadecimal digits the form asks for, without counting "0x": 192 for a signature,
    // 40 for an execution address. It is 0 for the forms that are not hexadecimal.
    std::size_t digits;
    std::string message;
};

}  // namespace

// Each message of the three files, read through the file gate, is the one that another JSON
// library made of it: kind, position, validator index or public key, payload and its digest.
TEST(SignedMessages, PayloadsOfTheThreeKinds) {
    const auto expected = quelvar::tests::load_vectors("signed_messages/payloads.json");
    for (const auto& file : expected.at("files")) {
        SCOPED_TRACE(file.at("name").get<std::string>());
        const auto messages = signed_messages::read(VECTORS / file.at("name").get<std::string>());
        // Fatal on purpose: the loop below indexes both lists with the same `k`, and reading a
        // constant JSON array past its end is undefined. A wrong count ends the whole test, so the
        // files after this one are not compared.
        ASSERT_EQ(messages.size(), file.at("messages").size());
        for (std::size_t k = 0; k < messages.size(); ++k) {
            const auto& m = messages[k];
            const auto& want = file.at("messages")[k];
            // The expected kind stands once per file, not per message, because the entries of one
            // file are all of one kind.
            EXPECT_EQ(signed_messages::kind_name(m.kind), file.at("kind").get<std::string>());
            EXPECT_EQ(m.position, want.at("position").get<std::size_t>());
            EXPECT_EQ(m.payload, want.at("payload").get<std::string>());
            // The size counts UTF-8 bytes, not characters, which is the measure that the vectors
            // record.
            EXPECT_EQ(m.payload.size(), want.at("bytes").get<std::size_t>());
            EXPECT_EQ(signed_messages::payload_digest(m.payload), want.at("sha256").get<std::string>());
            // A deposit is identified by its public key, the other two kinds by a validator index.
            // Each branch also checks that the identifier of the other sort is left unset.
            if (m.kind == Kind::deposit) {
                EXPECT_EQ(m.pubkey, want.at("pubkey").get<std::string>());
                EXPECT_FALSE(m.validator_index.has_value());
            } else {
                // Compares an optional with a plain number: an empty optional counts as unequal,
                // so a missing index is reported as a failed expectation and does not throw.
                EXPECT_EQ(m.validator_index, want.at("validator_index").get<std::uint64_t>());
                EXPECT_TRUE(m.pubkey.empty());
            }
        }
    }
    // The exit file is written compact already: its payload is the file, byte for byte.
    EXPECT_EQ(signed_messages::read(VECTORS / EXIT_FILE).front().payload, text_of(VECTORS / EXIT_FILE));
}

// A change keeps its message and signature in file order, without the other members; text that is
// not ASCII stays UTF-8; a deposit entry keeps every member.
TEST(SignedMessages, PayloadsKeepFileOrderAndUtf8) {
    const auto changes = signed_messages::from_text(changed(CHANGE_FILE, [](ordered_json& json) {
        // An ordered object keeps members as they are inserted, so these assignments set the file
        // order: metadata, signature, message. The signature before the message shows that the
        // payload follows the file and not a fixed order.
        ordered_json reordered = ordered_json::object();
        reordered["metadata"] = json[0]["metadata"];
        reordered["signature"] = json[0]["signature"];
        reordered["message"] = json[0]["message"];
        // Replaces the array of three by one with the rebuilt entry alone. The members were copied
        // out of `json[0]` before this, so nothing still refers to the array that goes away.
        json = ordered_json::array({reordered});
    }));
    ASSERT_EQ(changes.size(), 1U);
    // The metadata came first in the entry, so a payload that opens with the signature shows that
    // the member was dropped without leaving a comma or a space behind.
    EXPECT_TRUE(changes[0].payload.starts_with("{\"signature\":\"0xaf92e063")) << changes[0].payload;
    EXPECT_EQ(changes[0].payload.find("metadata"), std::string::npos);
    // The members inside the message keep their order too, and the two closing braces show that
    // nothing follows the message.
    EXPECT_TRUE(
        changes[0].payload.ends_with(",\"message\":{\"validator_index\":\"100\",\"from_bls_pubkey\":"
                                     "\"0x8ebe599559cbf3abbc6a72b25d8bc13fd9b5075283fcd9"
                                     "ec47b2a0bf6c5148a2e9e615b181e5b2c03abe63818ef70c61\",\"to_execution_address\":"
                                     "\"0x5aaeb6053f3e94c9b9a09f3366943"
                                     "5e7ef1beaed\"}}"))
        << changes[0].payload;

    const auto deposits = signed_messages::from_text(changed(DEPOSIT_FILE, [](ordered_json& json) {
        // Assigning to a member that is already there keeps its place, so the name still stands
        // between `fork_version` and `quelvar_version` in the payload expected below.
        json[0]["network_name"] = "r\u00e9seau \u7f51\u7edc";
        // A member that the other entries do not have, with nested values. The braces make an
        // object because each item is a pair that starts with a string; a new member goes to the
        // end of an ordered object, which is why the payload must end with it.
        json[0]["note"] = {{"a", 1}, {"b", ordered_json::array({true, nullptr})}};
    }));
    ASSERT_EQ(deposits.size(), 4U);
    // The expected text holds the characters themselves in UTF-8, so a payload that wrote them as
    // JSON escapes would fail here.
    EXPECT_TRUE(deposits[0].payload.ends_with(
        "\"fork_version\":\"00000000\",\"network_name\":\"r\u00e9seau \u7f51\u7edc\",\"quelvar_version\":\"2.4.0\","
        "\"note\":{\"a\":1,\"b\":[true,null]}}"))
        << deposits[0].payload;
}

// Every way a file is not one of the three kinds, found before any message is made: the first
// problem, in file order, with its kind, entry, member and form.
TEST(SignedMessages, RefusesWhatIsNotOneOfTheThreeKinds) {
    // Puts `value` at a JSON pointer, which may name a member (`/message/epoch`) or a whole entry
    // of an array (`/2`). The C++ type of the value decides its JSON type: 123456 becomes a number
    // and "12345a" a string, a difference that several rows depend on.
    const auto set = [](const std::string& file, std::string pointer, ordered_json value) {
        return changed(file,
                       [pointer, value](ordered_json& json) { json[ordered_json::json_pointer(pointer)] = value; });
    };
    // The pointer names the object that holds the member, and the key is given apart. An empty
    // pointer means the whole document, so the exit's signature is erased from the top level. A
    // key that is not there would leave the text as it was, and the row would then fail as not
    // refused.
    const auto erase = [](const std::string& file, std::string pointer, std::string key) {
        return changed(file,
                       [pointer, key](ordered_json& json) { json[ordered_json::json_pointer(pointer)].erase(key); });
    };
    const std::string keystore =
        text_of(VECTORS / "golden/keystore_scrypt/keystore-m_12381_3600_0_0_0-1700000000.json");
    std::string twice = text_of(VECTORS / EXIT_FILE);
    // Works on the text because a parsed JSON object holds a name once, so `changed` could not
    // make this input. The insertion goes before the last byte, which must be the closing brace:
    // the file has to end without a newline. The added value is also too short for a signature,
    // yet the repeated name is what gets reported.
    twice.insert(twice.size() - 1, ",\"signature\":\"0x00\"");
    const std::string signature_digits = "\"0x\" and 192 lower-case hexadecimal digits, as text";
    // Most rows spoil one thing in a good file. The limits sit close: the epoch
    // 18446744073709551616 is one more than a 64-bit unsigned number holds, and `substr(0, 193)`
    // of "0x" and 192 digits leaves 191 digits. The first entry settles the kind of an array, so a
    // deposit entry in second place among changes is reported as a change without `message`, not
    // as a mixed file.
    const std::vector<Refusal> cases = {
        {"not JSON", "{\"message\":", Problem::not_json, std::nullopt, 0, "", Form::none, 0,
         "The file does not hold JSON text."},
        {"JSON and more", text_of(VECTORS / EXIT_FILE) + "x", Problem::not_json, std::nullopt, 0, "", Form::none, 0,
         "The file does not hold JSON text."},
        {"a member twice", twice, Problem::repeated_member, std::nullopt, 0, "signature", Form::none, 0,
         "An object of the file holds the member \"signature\" twice."},
        {"a number", "42", Problem::not_a_message, std::nullopt, 0, "", Form::none, 0,
         "The file holds neither a JSON object (a signed voluntary exit) nor a JSON array (signed changes of "
         "withdrawal credentials or deposit-data entries)."},
        {"a keystore", keystore, Problem::not_an_exit, std::nullopt, 0, "", Form::none, 0,
         "The file holds a JSON object without \"message\": it is not a signed voluntary exit."},
        {"an empty array", "[]", Problem::empty, std::nullopt, 0, "", Form::none, 0,
         "The file holds an empty JSON array: it has no message."},
        {"an array of numbers", "[1, 2]", Problem::not_an_object, std::nullopt, 0, "", Form::none, 0,
         "Entry 0 of the file is not a JSON object."},
        {"an array of keystores", "[" + keystore + "]", Problem::unknown_entries, std::nullopt, 0, "", Form::none, 0,
         "The first entry of the file is neither a signed change of withdrawal credentials (with \"message\") nor a "
         "deposit-data entry (with \"withdrawal_credentials\" and \"amount\")."},
        {"exit: no signature", erase(EXIT_FILE, "", "signature"), Problem::member_missing, Kind::voluntary_exit, 0,
         "signature", Form::none, 0, "The voluntary exit has no member \"signature\"."},
        {"exit: no epoch", erase(EXIT_FILE, "/message", "epoch"), Problem::member_missing, Kind::voluntary_exit, 0,
         "message.epoch", Form::none, 0, "The voluntary exit has no member \"message.epoch\"."},
        {"exit: message not an object", set(EXIT_FILE, "/message", "0"), Problem::member_form, Kind::voluntary_exit, 0,
         "message", Form::object, 0, "The voluntary exit: the member \"message\" should be a JSON object."},
        {"exit: index as a number", set(EXIT_FILE, "/message/validator_index", 123456), Problem::member_form,
         Kind::voluntary_exit, 0, "message.validator_index", Form::decimal_text, 0,
         "The voluntary exit: the member \"message.validator_index\" should be a whole number in decimal digits, as "
         "text."},
        {"exit: index with a letter", set(EXIT_FILE, "/message/validator_index", "12345a"), Problem::member_form,
         Kind::voluntary_exit, 0, "message.validator_index", Form::decimal_text, 0,
         "The voluntary exit: the member \"message.validator_index\" should be a whole number in decimal digits, as "
         "text."},
        {"exit: epoch with a leading zero", set(EXIT_FILE, "/message/epoch", "0194048"), Problem::member_form,
         Kind::voluntary_exit, 0, "message.epoch", Form::decimal_text, 0,
         "The voluntary exit: the member \"message.epoch\" should be a whole number in decimal digits, as text."},
        {"exit: epoch of 2^64", set(EXIT_FILE, "/message/epoch", "18446744073709551616"), Problem::member_form,
         Kind::voluntary_exit, 0, "message.epoch", Form::decimal_text, 0,
         "The voluntary exit: the member \"message.epoch\" should be a whole number in decimal digits, as text."},
        {"exit: signature a digit short",
         changed(EXIT_FILE, [](ordered_json& j) { j["signature"] = j["signature"].get<std::string>().substr(0, 193); }),
         Problem::member_form, Kind::voluntary_exit, 0, "signature", Form::prefixed_hex, 192,
         "The voluntary exit: the member \"signature\" should be " + signature_digits + "."},
        {"exit: signature in capitals",
         changed(EXIT_FILE,
                 [](ordered_json& j) { j["signature"] = "0xAF" + j["signature"].get<std::string>().substr(4); }),
         Problem::member_form, Kind::voluntary_exit, 0, "signature", Form::prefixed_hex, 192,
         "The voluntary exit: the member \"signature\" should be " + signature_digits + "."},
        {"change: second entry without its address", erase(CHANGE_FILE, "/1/message", "to_execution_address"),
         Problem::member_missing, Kind::bls_to_execution_change, 1, "message.to_execution_address", Form::none, 0,
         "Entry 1 (a change of withdrawal credentials) has no member \"message.to_execution_address\"."},
        {"change: third entry with a short key", set(CHANGE_FILE, "/2/message/from_bls_pubkey", "0x8ebe"),
         Problem::member_form, Kind::bls_to_execution_change, 2, "message.from_bls_pubkey", Form::prefixed_hex, 96,
         "Entry 2 (a change of withdrawal credentials): the member \"message.from_bls_pubkey\" should be \"0x\" and 96 "
         "lower-case hexadecimal digits, as text."},
        {"change: address without 0x",
         set(CHANGE_FILE, "/0/message/to_execution_address", "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"),
         Problem::member_form, Kind::bls_to_execution_change, 0, "message.to_execution_address", Form::prefixed_hex, 40,
         "Entry 0 (a change of withdrawal credentials): the member \"message.to_execution_address\" should be \"0x\" "
         "and 40 lower-case hexadecimal digits, as text."},
        {"change: a deposit entry among changes",
         changed(CHANGE_FILE, [](ordered_json& j) { j[1] = ordered_json::parse(text_of(VECTORS / DEPOSIT_FILE))[0]; }),
         Problem::member_missing, Kind::bls_to_execution_change, 1, "message", Form::none, 0,
         "Entry 1 (a change of withdrawal credentials) has no member \"message\"."},
        {"change: a number among changes", set(CHANGE_FILE, "/2", 7), Problem::not_an_object,
         Kind::bls_to_execution_change, 2, "", Form::none, 0, "Entry 2 of the file is not a JSON object."},
        {"deposit: amount as text", set(DEPOSIT_FILE, "/2/amount", "2048000000000"), Problem::member_form,
         Kind::deposit, 2, "amount", Form::whole_number, 0,
         "Entry 2 (a deposit-data entry): the member \"amount\" should be a whole number."},
        {"deposit: no signature", erase(DEPOSIT_FILE, "/3", "signature"), Problem::member_missing, Kind::deposit, 3,
         "signature", Form::none, 0, "Entry 3 (a deposit-data entry) has no member \"signature\"."},
        {"deposit: a root a byte short",
         changed(DEPOSIT_FILE,
                 [](ordered_json& j) {
                     // Drops the first two of the 64 digits, which is one byte. The 62 that remain
                     // are still lower-case and even in number, so the count alone makes the form
                     // wrong.
                     j[1]["deposit_data_root"] = j[1]["deposit_data_root"].get<std::string>().substr(2);
                 }),
         Problem::member_form, Kind::deposit, 1, "deposit_data_root", Form::hex, 64,
         "Entry 1 (a deposit-data entry): the member \"deposit_data_root\" should be 64 lower-case hexadecimal "
         "digits, as text."},
        {"deposit: network name a number", set(DEPOSIT_FILE, "/0/network_name", 1), Problem::member_form, Kind::deposit,
         0, "network_name", Form::text, 0,
         "Entry 0 (a deposit-data entry): the member \"network_name\" should be text."},
        {"deposit: fork version with 0x", set(DEPOSIT_FILE, "/0/fork_version", "0x00000000"), Problem::member_form,
         Kind::deposit, 0, "fork_version", Form::hex, 8,
         "Entry 0 (a deposit-data entry): the member \"fork_version\" should be 8 lower-case hexadecimal digits, as "
         "text."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)signed_messages::from_text(c.text);
            // Reached when `from_text` returns normally. The failure is not fatal, so the
            // remaining rows still run. An exception of another type is not caught here and ends
            // the test at that row.
            ADD_FAILURE() << "not refused";
        } catch (const Refused& e) {
            EXPECT_EQ(e.problem, c.problem);
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.position, c.position);
            EXPECT_EQ(e.member, c.member);
            EXPECT_EQ(e.form, c.form);
            EXPECT_EQ(e.digits, c.digits);
            // The message is compared in full, so a change to the wording in the library has to be
            // made in the table as well.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Through the file gate: a file that is not read is refused as such, before its content is.
TEST(SignedMessages, ReadsThroughTheFileGate) {
    const quelvar::tests::TempDir dir;
    // The type matters as much as the text: `InputRefused` comes from the file gate, whereas
    // `Refused` would mean that the content had been looked at.
    EXPECT_THAT([&] { (void)signed_messages::read(dir.path()); },
                ThrowsMessage<quelvar::os::file_handling::InputRefused>(
                    StrEq(dir.path().string() + " is a folder, not a file.")));
    EXPECT_THAT([&] { (void)signed_messages::read(dir.path() / "none.json"); },
                ThrowsMessage<quelvar::os::file_handling::InputRefused>(
                    StrEq("There is no file at " + (dir.path() / "none.json").string() + ".")));
}

// The digest is the first 16 hexadecimal digits, or 8 bytes, of the SHA-256 of the payload, so it
// serves to compare payloads by eye and is not the full hash.
TEST(SignedMessages, DigestIsTheStartOfTheSha256) {
    // SHA-256("abc"), FIPS 180-2 appendix B.1.
    EXPECT_EQ(signed_messages::payload_digest("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(signed_messages::payload_digest(""), "e3b0c44298fc1c14");
}

// One name per message; messages that would share one take their positions.
TEST(SignedMessages, SvgNames) {
    // Names come back in the order of the messages, and `ElementsAre` checks that order along with
    // the count.
    const auto names_of = [](const std::string& name) {
        return signed_messages::svg_names(signed_messages::read(VECTORS / name));
    };
    EXPECT_THAT(names_of(EXIT_FILE), ElementsAre("voluntary_exit-123456.svg"));
    EXPECT_THAT(names_of(CHANGE_FILE), ElementsAre("bls_to_execution_change-100.svg", "bls_to_execution_change-101.svg",
                                                   "bls_to_execution_change-102.svg"));
    // A deposit has no validator index, so its name takes twelve hexadecimal digits instead; two
    // deposits for one key share them, as the next case shows.
    EXPECT_THAT(names_of(DEPOSIT_FILE), ElementsAre("deposit-b3e445d43871.svg", "deposit-aeb399bf5648.svg",
                                                    "deposit-92f46b0dcc7d.svg", "deposit-9948ea3862b8.svg"));
    // Two top-ups of the validator of key 0 among other deposits, and two changes of one validator.
    const auto top_ups = signed_messages::from_text(changed(DEPOSIT_FILE, [](ordered_json& j) {
        // The entry taken from the other deposit file has the same public key as entry 0 here, so
        // entries 0 and 2 would both be called `deposit-b3e445d43871.svg`.
        j[2] = ordered_json::parse(
            text_of(VECTORS / "golden/deposit_data_compounding_mainnet/deposit_data-1700000000.json"))[0];
    }));
    // Both messages that clash get a suffix, the first one included, and the others keep their
    // short names. The suffix is the position in the file, not a running count: the second of the
    // pair ends in `-2`, not `-1`.
    EXPECT_THAT(signed_messages::svg_names(top_ups),
                ElementsAre("deposit-b3e445d43871-0.svg", "deposit-aeb399bf5648.svg", "deposit-b3e445d43871-2.svg",
                            "deposit-9948ea3862b8.svg"));
    const auto twice = signed_messages::from_text(
        changed(CHANGE_FILE, [](ordered_json& j) { j[2]["message"]["validator_index"] = "100"; }));
    // The third change had index 102 and now shares 100 with the first, so the same rule gives
    // `-0` and `-2` and leaves 101 alone.
    EXPECT_THAT(signed_messages::svg_names(twice),
                ElementsAre("bls_to_execution_change-100-0.svg", "bls_to_execution_change-101.svg",
                            "bls_to_execution_change-100-2.svg"));
}

// An SVG file holds a payload only when our decoder reads that payload, at level M, from it.
TEST(SignedMessages, SvgFileHoldsItsPayloadOnly) {
    const quelvar::tests::TempDir dir;
    const std::string payload = signed_messages::read(VECTORS / EXIT_FILE).front().payload;
    // The stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before its path is returned and read. The lambda refers to `dir`, which
    // must outlive it.
    const auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        return dir.path() / name;
    };
    // With no options given, the code is made at the level that `svg_file_holds` asks for, so this
    // one serves as the good case.
    const auto code = qr_code::encode(payload);
    ASSERT_TRUE(code.has_value());
    const std::string svg = qr_code::svg_text(code->matrix);
    EXPECT_TRUE(signed_messages::svg_file_holds(write("right.svg", svg), payload));
    // The file is a good one, but the payload asked about has one more space at its end. With the
    // next check, which leaves out the first character, this shows that the whole text must be
    // equal: a shared beginning or ending is not enough.
    EXPECT_FALSE(signed_messages::svg_file_holds(write("right.svg.2", svg), payload + " "));
    EXPECT_FALSE(signed_messages::svg_file_holds(write("right.svg.3", svg), payload.substr(1)));
    // The same payload at another error correction level. Its text is right, so the refusal comes
    // from the level alone.
    const auto quartile = qr_code::encode(payload, {.ecc = qr_code::Ecc::quartile});
    ASSERT_TRUE(quartile.has_value());
    EXPECT_FALSE(signed_messages::svg_file_holds(write("quartile.svg", qr_code::svg_text(quartile->matrix)), payload));
    // A copy, so that the good matrix stays as it was encoded.
    qr_code::Matrix damaged = code->matrix;
    // Flips a single module. Error correction at level M can repair that much, and the file must
    // still be refused: a code counts when it is undamaged, not merely when it can be read.
    damaged.set(30, 30, !damaged.dark(30, 30));
    EXPECT_FALSE(signed_messages::svg_file_holds(write("damaged.svg", qr_code::svg_text(damaged)), payload));
    // Half of the SVG text is an incomplete drawing, and the answer to it is false, not an
    // exception.
    EXPECT_FALSE(signed_messages::svg_file_holds(write("cut.svg", svg.substr(0, svg.size() / 2)), payload));
    const fs::path none = dir.path() / "none.svg";
    // A file that is not there throws, so that false keeps one meaning: the file was read and does
    // not hold the payload. The expected text includes the wording that libstdc++ and the system
    // give to this error, and it depends on them.
    EXPECT_THAT([&] { (void)signed_messages::svg_file_holds(none, payload); },
                ThrowsMessage<fs::filesystem_error>(
                    StrEq("filesystem error: cannot open file: No such file or directory [" + none.string() + "]")));
}
