/*
 * Turns the JSON text of a file into a list of signed messages, or throws Refused at the first
 * problem it meets. The text is parsed while its member names are watched for repeats, the kind is
 * then settled from the top-level value and the first array entry, and each entry is checked
 * before its values are read out and dumped as a payload. That order matters, because the readers
 * behind the checks take values without testing them again. The remaining functions work on
 * finished messages: a digest, file names free of clashes, and a check that a written SVG decodes
 * to its payload.
 */
#include "quelvar/signed_messages.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/text/qr_code.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::signed_messages {

namespace file_handling = os::file_handling;
namespace qr_code = text::qr_code;
using nlohmann::ordered_json;
using verification::DepositMember;

namespace {

// Two digits stand for one byte, so 192 digits are 96 bytes, 96 are 48 and 40 are 20. The counts
// leave out "0x": a signature with the prefix is 194 characters long.
constexpr std::size_t SIGNATURE_DIGITS = 192;
constexpr std::size_t PUBKEY_DIGITS = 96;
constexpr std::size_t ADDRESS_DIGITS = 40;
constexpr std::size_t SHOWN_NAME_BYTES = 64;

// A member name of the file as a message may show it: printable ASCII, at most 64 bytes.
std::string shown_name(std::string_view name) {
    std::string shown;
    for (const char c : name.substr(0, SHOWN_NAME_BYTES)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    return shown;
}

// Positions are shown as they are counted, from 0. An empty kind equals neither enumerator and
// would read as a deposit-data entry, so a throw whose sentence comes through here has to pass its
// kind.
std::string where(std::optional<Kind> kind, std::size_t position) {
    if (kind == Kind::voluntary_exit) return "The voluntary exit";
    return "Entry " + std::to_string(position) +
           (kind == Kind::bls_to_execution_change ? " (a change of withdrawal credentials)"
                                                  : " (a deposit-data entry)");
}

// `digits` matters for the two hexadecimal forms only. An enumerator without a case of its own
// ends at the vague last return.
std::string form_text(Form form, std::size_t digits) {
    switch (form) {
        case Form::object:
            return "a JSON object";
        case Form::decimal_text:
            return "a whole number in decimal digits, as text";
        case Form::prefixed_hex:
            return "\"0x\" and " + std::to_string(digits) + " lower-case hexadecimal digits, as text";
        case Form::hex:
            return std::to_string(digits) + " lower-case hexadecimal digits, as text";
        case Form::whole_number:
            return "a whole number";
        case Form::text:
            return "text";
        case Form::none:
            break;
    }
    return "of its form";
}

// Takes all it needs as arguments because it runs while the exception's base is being built,
// before the members of Refused hold anything.
std::string sentence(Problem problem, std::optional<Kind> kind, std::size_t position, const std::string& member,
                     Form form, std::size_t digits) {
    switch (problem) {
        case Problem::not_json:
            return "The file does not hold JSON text.";
        case Problem::repeated_member:
            return "An object of the file holds the member \"" + member + "\" twice.";
        case Problem::not_a_message:
            return "The file holds neither a JSON object (a signed voluntary exit) nor a JSON array (signed changes "
                   "of withdrawal credentials or deposit-data entries).";
        case Problem::not_an_exit:
            return "The file holds a JSON object without \"message\": it is not a signed voluntary exit.";
        case Problem::empty:
            return "The file holds an empty JSON array: it has no message.";
        case Problem::unknown_entries:
            return "The first entry of the file is neither a signed change of withdrawal credentials (with "
                   "\"message\") nor a deposit-data entry (with \"withdrawal_credentials\" and \"amount\").";
        case Problem::not_an_object:
            return "Entry " + std::to_string(position) + " of the file is not a JSON object.";
        case Problem::member_missing:
            return where(kind, position) + " has no member \"" + member + "\".";
        // Leaves the switch for the shared return below. A signature of the wrong length in the
        // third change gives: Entry 2 (a change of withdrawal credentials): the member "signature"
        // should be "0x" and 192 lower-case hexadecimal digits, as text.
        case Problem::member_form:
            break;
    }
    return where(kind, position) + ": the member \"" + member + "\" should be " + form_text(form, digits) + ".";
}

// The length must match exactly and upper-case digits are refused, so one value has one accepted
// spelling.
bool is_lower_hex(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Decimal digits without a sign, white space or leading zero, of a number below 2^64.
bool is_decimal_uint64(std::string_view text) {
    // "0" passes, while "" and "007" do not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Only digits reach the reader, so whatever else it may accept has no effect here; what is
    // left to ask is whether the number fits.
    const auto number = text::read_whole_number(text);
    return number && !number->too_large;
}

// The type is tested before get_ref in each text case, since get_ref throws the JSON library's own
// exception on a value of another type.
bool has_form(const ordered_json& value, Form form, std::size_t digits) {
    switch (form) {
        case Form::object:
            return value.is_object();
        case Form::decimal_text:
            return value.is_string() && is_decimal_uint64(value.get_ref<const std::string&>());
        case Form::prefixed_hex: {
            if (!value.is_string()) return false;
            const std::string& written = value.get_ref<const std::string&>();
            // The prefix test has to come first: substr(2) throws on text shorter than two
            // characters, such as "0".
            return written.starts_with("0x") && is_lower_hex(std::string_view(written).substr(2), digits);
        }
        case Form::hex:
            return value.is_string() && is_lower_hex(value.get_ref<const std::string&>(), digits);
        case Form::whole_number:
            // The parser stores 5 as unsigned, but -1 as signed and 5.0 or 5e0 as floating point,
            // so those are refused. An integer above 2^64 - 1 also becomes floating point and
            // fails.
            return value.is_number_unsigned();
        case Form::text:
            return value.is_string();
        case Form::none:
            break;
    }
    return true;
}

// A member that an entry must hold: its path in the entry and its form.
struct Required {
    // A view that owns nothing; the tables below point it at string literals, which last for the
    // whole run.
    std::string_view path;  // "signature", or "message.epoch" for a member of "message"
    Form form;
    std::size_t digits = 0;
};

// The rows are checked from top to bottom and the first that fails is the one reported. "message"
// must stay above its own members, so that a "message" that is no object is reported as such and
// not as lacking "epoch".
constexpr Required EXIT_MEMBERS[] = {
    {"message", Form::object},
    {"message.epoch", Form::decimal_text},
    {"message.validator_index", Form::decimal_text},
    {"signature", Form::prefixed_hex, SIGNATURE_DIGITS},
};
constexpr Required CHANGE_MEMBERS[] = {
    {"message", Form::object},
    {"message.validator_index", Form::decimal_text},
    {"message.from_bls_pubkey", Form::prefixed_hex, PUBKEY_DIGITS},
    {"message.to_execution_address", Form::prefixed_hex, ADDRESS_DIGITS},
    {"signature", Form::prefixed_hex, SIGNATURE_DIGITS},
};

// The value at `path` ("a" or "a.b") of `object`, whose "a" was checked before "a.b"; null when
// it is missing.
const ordered_json* at_path(const ordered_json& object, std::string_view path) {
    // For "message.epoch" the dot is at 7, giving "message" and then "epoch". Without a dot,
    // substr(0, npos) is the whole path. Only the first dot splits, so deeper paths are not
    // supported. The pointer returned leads into `object` and is valid only as long as that is
    // alive and unchanged.
    const auto dot = path.find('.');
    const auto outer = object.find(std::string(path.substr(0, dot)));
    if (outer == object.end()) return nullptr;
    if (dot == std::string_view::npos) return &*outer;
    const auto inner = outer->find(std::string(path.substr(dot + 1)));
    return inner == outer->end() ? nullptr : &*inner;
}

// Members that the table does not name are let through without a check.
void check_members(const ordered_json& entry, std::span<const Required> members, Kind kind, std::size_t position) {
    for (const Required& required : members) {
        const ordered_json* value = at_path(entry, required.path);
        if (value == nullptr) throw Refused(Problem::member_missing, kind, position, std::string(required.path));
        if (!has_form(*value, required.form, required.digits)) {
            throw Refused(Problem::member_form, kind, position, std::string(required.path), required.form,
                          required.digits);
        }
    }
}

// The form of a deposit-data member, as verification checks it.
Required deposit_form(DepositMember member) {
    // Only describes the expected form for the message of a refusal; the decision itself is made
    // by verification::deposit_form_fault. The digit counts here must agree with that check, or
    // the user is told the wrong form.
    const std::string_view name = verification::member_name(member);
    switch (member) {
        case DepositMember::pubkey:
            return {name, Form::hex, PUBKEY_DIGITS};
        case DepositMember::signature:
            return {name, Form::hex, SIGNATURE_DIGITS};
        case DepositMember::withdrawal_credentials:
        case DepositMember::deposit_message_root:
        case DepositMember::deposit_data_root:
            return {name, Form::hex, 64};
        case DepositMember::fork_version:
            return {name, Form::hex, 8};
        case DepositMember::amount:
            return {name, Form::whole_number};
        case DepositMember::network_name:
            break;
    }
    return {name, Form::text};
}

// Call only after check_members has passed the entry: the result of the reader is dereferenced
// without a test, which is sound because the decimal_text form has already shown that the text is
// a number that fits.
std::uint64_t index_of(const ordered_json& message) {
    return text::read_whole_number(message.at("validator_index").get_ref<const std::string&>())->magnitude;
}

SignedMessage exit_message(const ordered_json& exit) {
    check_members(exit, EXIT_MEMBERS, Kind::voluntary_exit, 0);
    // The whole object is dumped, so members beyond the checked ones stay in the payload. dump()
    // without an indent writes no white space.
    return {.kind = Kind::voluntary_exit,
            .position = 0,
            .validator_index = index_of(exit.at("message")),
            .pubkey = {},
            .payload = exit.dump()};
}

SignedMessage change_message(const ordered_json& entry, std::size_t position) {
    check_members(entry, CHANGE_MEMBERS, Kind::bls_to_execution_change, position);
    // What a beacon node takes of a change: its message and signature, in file order.
    ordered_json signed_change = ordered_json::object();
    // Walking the entry instead of assigning the two members by name keeps their order: an entry
    // written with "signature" before "message" gives a payload in that order too. Whatever
    // "message" holds is copied whole.
    for (const auto& [key, value] : entry.items()) {
        if (key == "message" || key == "signature") signed_change[key] = value;
    }
    return {.kind = Kind::bls_to_execution_change,
            .position = position,
            .validator_index = index_of(entry.at("message")),
            .pubkey = {},
            .payload = signed_change.dump()};
}

SignedMessage deposit_message(const ordered_json& entry, std::size_t position) {
    // The first fault found becomes a Refused. A missing member carries no form and no digits,
    // since its sentence does not speak of them.
    if (const auto fault = verification::deposit_form_fault(entry)) {
        const Required form = deposit_form(fault->member);
        const bool missing = fault->reason == verification::DepositFaultReason::missing;
        throw Refused(missing ? Problem::member_missing : Problem::member_form, Kind::deposit, position,
                      std::string(form.path), missing ? Form::none : form.form, missing ? 0 : form.digits);
    }
    // Deposits have no validator index, so the public key is what names them later. at("pubkey")
    // relies on the fault check above.
    return {.kind = Kind::deposit,
            .position = position,
            .validator_index = std::nullopt,
            .pubkey = entry.at("pubkey").get<std::string>(),
            .payload = entry.dump()};
}

// The JSON of `text` with its members in file order; Refused when it is not JSON or an object
// in it holds a name twice (the last value would silently win).
ordered_json parsed(std::string_view text) {
    // A stack with one set for each open object, so that a name counts as repeated only within its
    // own object: {"a": {"b": 1}, "b": 2} is accepted, {"b": 1, "b": 2} is not. Names are compared
    // after their escapes are resolved.
    std::vector<std::set<std::string>> names;  // of each object being read
    std::optional<std::string> repeated;
    const ordered_json::parser_callback_t watch = [&](int, ordered_json::parse_event_t event, ordered_json& value) {
        using Event = ordered_json::parse_event_t;
        if (event == Event::object_start) names.emplace_back();
        if (event == Event::object_end && !names.empty()) names.pop_back();
        // insert() both records the name and tells whether it was new. `!repeated` keeps the first
        // repeated name when there are several.
        if (event == Event::key && !names.empty() && !names.back().insert(value.get<std::string>()).second &&
            !repeated) {
            repeated = value.get<std::string>();
        }
        // Returning true keeps the value; false would drop it from the result.
        return true;
    };
    ordered_json json = ordered_json::parse(text, watch, /*allow_exceptions=*/false);
    // Tested before `repeated`, so that text that breaks off or is malformed is reported as not
    // being JSON even if a name was repeated earlier in it.
    if (json.is_discarded()) throw Refused(Problem::not_json);
    if (repeated) throw Refused(Problem::repeated_member, std::nullopt, 0, shown_name(*repeated));
    return json;
}

// An entry with a member that only deposit-data entries have ("pubkey" is a keystore's too, and
// "signature" a change's).
bool is_deposit_entry(const ordered_json& entry) {
    // One such member is enough. An entry that holds "amount" but lacks others is thus taken for a
    // deposit and refused for the member it lacks, not as an unknown entry.
    for (const DepositMember member :
         {DepositMember::withdrawal_credentials, DepositMember::amount, DepositMember::deposit_message_root,
          DepositMember::deposit_data_root, DepositMember::fork_version, DepositMember::network_name}) {
        if (entry.contains(std::string(verification::member_name(member)))) return true;
    }
    return false;
}

}  // namespace

// The base is initialized first, so sentence() reads member_ before the move further down empties
// it.
Refused::Refused(Problem problem_, std::optional<Kind> kind_, std::size_t position_, std::string member_, Form form_,
                 std::size_t digits_)
    : exceptions::ArgumentError(sentence(problem_, kind_, position_, member_, form_, digits_)),
      problem(problem_),
      kind(kind_),
      position(position_),
      member(std::move(member_)),
      form(form_),
      digits(digits_) {}

// The text becomes the start of the SVG file names, so changing it renames those files.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::voluntary_exit:
            return "voluntary_exit";
        case Kind::bls_to_execution_change:
            return "bls_to_execution_change";
        case Kind::deposit:
            break;
    }
    return "deposit";
}

std::vector<SignedMessage> from_text(std::string_view text) {
    const ordered_json json = parsed(text);
    if (json.is_object()) {
        if (!json.contains("message")) throw Refused(Problem::not_an_exit);
        return {exit_message(json)};
    }
    if (!json.is_array()) throw Refused(Problem::not_a_message);
    // Must come before front(), which is undefined on an empty array.
    if (json.empty()) throw Refused(Problem::empty);
    const ordered_json& first = json.front();
    if (!first.is_object()) throw Refused(Problem::not_an_object, std::nullopt, 0);
    std::optional<Kind> kind;
    // "message" is looked for first, so an entry with both "message" and "amount" counts as a
    // change.
    if (first.contains("message")) {
        kind = Kind::bls_to_execution_change;
    } else if (is_deposit_entry(first)) {
        kind = Kind::deposit;
    } else {
        throw Refused(Problem::unknown_entries);
    }
    std::vector<SignedMessage> messages;
    messages.reserve(json.size());
    // The first entry fixes the kind for the whole array. A deposit-data entry among changes is
    // therefore refused for its missing "message", and no messages are returned from the entries
    // before it.
    for (std::size_t k = 0; k < json.size(); ++k) {
        const ordered_json& entry = json[k];
        if (!entry.is_object()) throw Refused(Problem::not_an_object, kind, k);
        messages.push_back(kind == Kind::deposit ? deposit_message(entry, k) : change_message(entry, k));
    }
    return messages;
}

std::vector<SignedMessage> read(const std::filesystem::path& path) {
    // The kind is known once the file is read: the largest cap of the three kinds is that of a
    // deposit-data file.
    return from_text(file_handling::read_input(path, file_handling::InputKind::deposit_data));
}

// Sixteen digits are the first 8 bytes of the hash. It covers the exact bytes of the payload, so
// the same JSON with other spacing or member order gives another digest.
std::string payload_digest(std::string_view payload) { return crypto::to_hex(crypto::SHA256(payload)).substr(0, 16); }

// Works in two passes, because whether a name needs its position is known only once all stems have
// been counted.
std::vector<std::string> svg_names(std::span<const SignedMessage> messages) {
    std::vector<std::string> stems;
    std::map<std::string, std::size_t> uses;
    for (const SignedMessage& m : messages) {
        // value() throws if an exit or a change has no index; from_text sets it for both kinds.
        std::string stem =
            std::string(kind_name(m.kind)) + "-" +
            (m.kind == Kind::deposit ? m.pubkey.substr(0, 12) : std::to_string(m.validator_index.value()));
        ++uses[stem];
        stems.push_back(std::move(stem));
    }
    std::vector<std::string> names;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        // A lone exit of validator 17 becomes "voluntary_exit-17.svg". Two deposits at positions 0
        // and 2 whose keys begin with the same 12 digits end in "-0.svg" and "-2.svg", even if the
        // keys differ further on. The names stay distinct as long as the messages come from one
        // file, where positions do not repeat.
        names.push_back(stems[k] + (uses[stems[k]] > 1 ? "-" + std::to_string(messages[k].position) : "") + ".svg");
    }
    return names;
}

bool svg_file_holds(const std::filesystem::path& path, std::string_view payload) {
    // An SVG that yields no matrix, or a matrix that does not decode, gives false; only a failure
    // to read the file throws.
    const auto matrix = qr_code::matrix_from_svg(file_handling::read_file(path));
    if (!matrix) return false;
    const auto decoded = qr_code::decode(*matrix);
    const auto* read_back = std::get_if<qr_code::Decoded>(&decoded);
    // The form of std::equal with four iterators also compares the lengths, so a payload that is
    // merely a prefix does not pass. The cast is needed where char is signed: the byte 0xC3 would
    // be -61 there and never equal 195.
    return read_back != nullptr && read_back->ecc == qr_code::Ecc::medium &&
           std::equal(read_back->data.begin(), read_back->data.end(), payload.begin(), payload.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace quelvar::signed_messages
