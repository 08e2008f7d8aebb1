/*
 * Turns the validators of a run into text lines and asks the operator to accept them. confirm
 * builds its text from lines, prints it, and then either returns or matches the typed answer
 * against the catalog's yes words. lines makes one pass over the rows and follows the review's
 * kind throughout: an exit needs validator_index in each row, a top-up needs amount and
 * withdrawal_credentials, and these are read without a test, so the caller must fill them. The
 * small text functions keep no state and can be called on their own.
 */
#include "quelvar/cli/review.hpp"

#include <algorithm>
#include <string_view>

#include "quelvar/cli/common.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/prompts.hpp"

namespace quelvar::cli::review {

namespace constants = quelvar::protocol::constants;
namespace prompts = toolkit::prompts;
namespace unicode = quelvar::text::unicode;

namespace {

constexpr std::string_view MODULE_PATH = "cli/review";
constexpr std::string_view SECTION = "review";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// total_coins_text carries at this value, so it must stay the unit that text::coins_text divides
// by. 32'000'000'000 base units are 32 coins.
constexpr std::uint64_t BASE_UNITS_PER_COIN = 1'000'000'000;
const std::string ROW_INDENT = "  ";
// With these six columns the longest hex value, "0x" and the 64 digits of the credentials, ends at
// column 72, within the 80 that lines promises.
const std::string VALUE_INDENT = "      ";

// A public key in full on two lines of its own: "0x" and the first 48 digits, then the last 48
// under them.
void add_pubkey(std::vector<std::string>& out, const crypto::bls::PublicKey& pubkey) {
    // The 48 bytes of the key give 96 digits, so both halves are 48 long. The second gets two
    // spaces in place of "0x" so that the digits line up.
    const std::string hex = crypto::to_hex(pubkey);
    out.push_back(VALUE_INDENT + "0x" + hex.substr(0, 48));
    out.push_back(VALUE_INDENT + "  " + hex.substr(48));
}

// The sum of the amounts in coins, as text::coins_text writes one amount. Kept as whole coins and
// base units, so that no count of validators overflows it.
std::string total_coins_text(const std::vector<Row>& rows) {
    std::uint64_t coins = 0, units = 0;
    for (const Row& row : rows) {
        const std::uint64_t amount = row.amount.value_or(0);
        // units is below one coin before each addition, so it stays below two and one carry is
        // enough. For 1.5 and 2.7 coins: 1 and 500'000'000 first, then 3 and 1'200'000'000, which
        // the carry turns into 4 and 200'000'000.
        coins += amount / BASE_UNITS_PER_COIN;
        units += amount % BASE_UNITS_PER_COIN;
        coins += units / BASE_UNITS_PER_COIN;
        units %= BASE_UNITS_PER_COIN;
    }
    // What is left in units is less than a coin, so its text begins with a single "0". Dropping
    // that digit leaves only the fraction to put after the whole coins.
    return std::to_string(coins) + text::coins_text(units).substr(1);
}

bool has_address(std::span<const std::uint8_t, 32> withdrawal_credentials) {
    const std::uint8_t prefix = withdrawal_credentials[0];
    // The end of the range is exclusive: bytes 1 to 11 must be zero, and the 20 bytes from 12 on,
    // the address itself, may hold anything.
    return (prefix == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX ||
            prefix == constants::COMPOUNDING_WITHDRAWAL_PREFIX) &&
           std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                       [](std::uint8_t b) { return b == 0; });
}

// The answers that mean yes: the catalog's words, separated by "/", compared in lower case.
bool is_yes(std::string_view answer) {
    const std::string yes_words = TEXTS.message("msg_yes");
    const std::string typed(unicode::lower(text::trim(answer)).view());
    for (const std::string_view word : text::split(yes_words, {"/"})) {
        // An empty piece, as a "/" at the end of the catalog text would leave, is skipped.
        // Otherwise a bare Enter, which trims to nothing, would count as yes.
        if (!word.empty() && typed == std::string_view(unicode::lower(text::trim(word)).view())) return true;
    }
    return false;
}

}  // namespace

std::string key_index_text(const std::string& signing_key_path) {
    const auto pieces = text::split(signing_key_path, {"/"});
    if (pieces.size() == 6 && pieces[0] == "m" && pieces[1] == "12381" && pieces[2] == "3600" && pieces[4] == "0" &&
        pieces[5] == "0") {
        const auto index = text::read_whole_number(pieces[3]);
        // The number must print back exactly as it was written. "m/12381/3600/7/0/0" gives "7",
        // but with "007" in that place the whole path is shown, so that two different paths never
        // appear under one index.
        if (index && !index->negative && !index->too_large && std::to_string(index->magnitude) == pieces[3]) {
            return std::string(pieces[3]);
        }
    }
    return signing_key_path;
}

CredentialsKinds CredentialsKinds::of_run() {
    return {.bls = TEXTS.message("msg_kind_bls"),
            .address = TEXTS.message("msg_kind_address"),
            .compounding = TEXTS.message("msg_kind_compounding")};
}

std::string credentials_kind_text(std::span<const std::uint8_t, 32> withdrawal_credentials,
                                  const CredentialsKinds& kinds) {
    const std::string prefix = "0x" + crypto::to_hex(withdrawal_credentials.first(1));
    // The first byte alone decides the words. The zero bytes after it matter only to
    // withdrawal_address_text.
    switch (withdrawal_credentials[0]) {
        case constants::BLS_WITHDRAWAL_PREFIX:
            return prefix + " (" + kinds.bls + ")";
        case constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX:
            return prefix + " (" + kinds.address + ")";
        case constants::COMPOUNDING_WITHDRAWAL_PREFIX:
            return prefix + " (" + kinds.compounding + ")";
        default:
            return prefix;
    }
}

std::optional<std::string> withdrawal_address_text(std::span<const std::uint8_t, 32> withdrawal_credentials) {
    if (!has_address(withdrawal_credentials)) return std::nullopt;
    // Bytes 12 to 31 are the 20 bytes of the address, 40 hex digits before the checksum sets their
    // case.
    return crypto::to_checksum_address("0x" + crypto::to_hex(withdrawal_credentials.subspan(12)));
}

std::vector<std::string> lines(const Review& review) {
    std::vector<std::string> out;
    out.push_back(TEXTS.message("msg_title"));
    out.push_back(ROW_INDENT + common::filled(TEXTS.message("msg_network"),
                                              {{"network", review.network_name},
                                               {"fork_version", crypto::to_hex(review.fork_version)}}));
    // The texts of the rows, looked up once for thousands of rows.
    const bool exit = review.kind == Kind::exit;
    const std::string row_text = TEXTS.message(exit ? "msg_exit_row" : "msg_top_up_row");
    // Exit rows show no credentials, so these three lookups are left out for them and the empty
    // values are never used.
    const std::string credentials_text = exit ? std::string() : TEXTS.message("msg_credentials");
    const std::string address_text = exit ? std::string() : TEXTS.message("msg_address");
    const CredentialsKinds kinds = exit ? CredentialsKinds{} : CredentialsKinds::of_run();
    for (const Row& row : review.rows) {
        const std::string key_index = key_index_text(row.signing_key_path);
        if (exit) {
            out.push_back(ROW_INDENT +
                          common::filled(row_text, {{"key_index", key_index},
                                                    {"validator_index", std::to_string(*row.validator_index)}}));
            add_pubkey(out, row.pubkey);
            // An exit entry ends after its public key; everything below in the loop is for
            // top-ups.
            continue;
        }
        out.push_back(ROW_INDENT +
                      common::filled(row_text, {{"key_index", key_index}, {"amount", text::coins_text(*row.amount)}}));
        add_pubkey(out, row.pubkey);
        const auto& credentials = *row.withdrawal_credentials;
        out.push_back(VALUE_INDENT +
                      common::filled(credentials_text, {{"kind", credentials_kind_text(credentials, kinds)}}));
        out.push_back(VALUE_INDENT + "0x" + crypto::to_hex(credentials));
        // BLS credentials name no address, so their entry has five lines where one with an address
        // has six.
        if (const auto address = withdrawal_address_text(credentials)) {
            out.push_back(VALUE_INDENT + common::filled(address_text, {{"address", *address}}));
        }
    }
    const std::string count = std::to_string(review.rows.size());
    if (review.kind == Kind::exit) {
        out.push_back(ROW_INDENT + common::filled(TEXTS.message("msg_exit_total"), {{"count", count}}));
        out.push_back(TEXTS.message("msg_exit_irreversible"));
    } else {
        out.push_back(ROW_INDENT + common::filled(TEXTS.message("msg_top_up_total"),
                                                  {{"count", count}, {"amount", total_coins_text(review.rows)}}));
        out.push_back(TEXTS.message("msg_top_up_credentials"));
    }
    return out;
}

void confirm(const Review& review, bool non_interactive) {
    std::string shown = "\n";
    for (const std::string& line : lines(review)) shown += line + "\n";
    prompts::echo(shown);
    // The review has been printed by now, so an unattended run still leaves it in its output.
    if (non_interactive) return;
    // The question names only the first word of the catalog's list, while is_yes accepts each of
    // them.
    const std::string yes = std::string(text::split(TEXTS.message("msg_yes"), {"/"}).front());
    const crypto::SecretString answer = prompts::prompt(common::filled(TEXTS.message("msg_confirm"), {{"yes", yes}}));
    if (!is_yes(answer.view())) throw exceptions::ValidationError(TEXTS.message("err_not_confirmed"));
}

}  // namespace quelvar::cli::review
