/*
 * Builds the command that checks a file of deposit entries against a chosen chain and, when a
 * mnemonic is given, against the keys derived from it. command() declares the options and hangs
 * two functions on the command: check_given_options for rules between options, and check for the
 * run itself. In check the entries go from the file through verification::check_deposit_data, and
 * entry_line and detail_lines turn each result into text. Wrong entries make the run fail by an
 * exception, thrown only after the lines of all entries have been shown.
 */
#include "quelvar/cli/check_deposit_data.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/input_files.hpp"
#include "quelvar/cli/review.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::check_deposit_data {

namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
using options::Value;
using verification::DepositFaultReason;

namespace {

constexpr std::string_view MODULE_PATH = "cli/check_deposit_data";
constexpr std::string_view SECTION = "check_deposit_data";
// Lookups through TEXTS go to this one section of this one catalog, so a message key used below
// needs its text there, in the English catalog at least.
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added reason. The last reason breaks out to the return below, which also gives the
// function a result on every path.
std::string_view reason_key(DepositFaultReason reason) {
    switch (reason) {
        case DepositFaultReason::missing:
            return "msg_reason_missing";
        case DepositFaultReason::malformed:
            return "msg_reason_malformed";
        case DepositFaultReason::other_chain:
            return "msg_reason_other_chain";
        case DepositFaultReason::inconsistent:
            return "msg_reason_inconsistent";
        case DepositFaultReason::not_a_public_key:
            return "msg_reason_not_a_public_key";
        case DepositFaultReason::bad_signature:
            return "msg_reason_bad_signature";
        case DepositFaultReason::unknown_credentials:
            return "msg_reason_unknown_credentials";
        case DepositFaultReason::out_of_bounds:
            return "msg_reason_out_of_bounds";
        case DepositFaultReason::not_from_mnemonic:
            break;
    }
    return "msg_reason_not_from_mnemonic";
}

// The texts that the lines of every entry take, looked up once for thousands of entries: a
// lookup reads and parses its catalog. Those of wrong entries only are looked up for each.
struct Words {
    std::string not_an_entry, same_deposit, correct, wrong, credentials_kind, withdrawal_address;
    review::CredentialsKinds kinds;

    // Designated initializers have to follow the order in which the members are declared, so a
    // text added to Words goes at the same place in both lists.
    static Words of_run() {
        return {.not_an_entry = TEXTS.message("msg_not_an_entry"),
                .same_deposit = TEXTS.message("msg_same_deposit"),
                .correct = TEXTS.message("msg_correct"),
                .wrong = TEXTS.message("msg_wrong"),
                .credentials_kind = TEXTS.message("msg_credentials_kind"),
                .withdrawal_address = TEXTS.message("msg_withdrawal_address"),
                .kinds = review::CredentialsKinds::of_run()};
    }
};

// "<index>  <pubkey>  <amount> ZEL  <verdict>"; a public key or an amount without its form shows as "-".
// A copy names the entry it repeats: its own faults, if any, are those of that entry, shown there.
std::string entry_line(std::size_t index, const verification::CheckedDeposit& checked, const Words& words) {
    // Entry 3 with neither a public key nor an amount begins "3  -  -  ", and the verdict follows
    // directly.
    std::string line = std::to_string(index) + "  " + checked.pubkey.value_or("-") + "  " +
                       (checked.amount ? text::coins_text(*checked.amount) + " ZEL" : "-") + "  ";
    // The order of these tests decides the verdict: an entry that is no object is called that and
    // nothing else, and a copy is reported as a copy before its own fault is looked at.
    if (checked.not_an_object) return line + words.not_an_entry;
    if (checked.same_as) return line + words.same_deposit + std::to_string(*checked.same_as);
    // Past this line the fault holds a value, which the dereferences below rely on.
    if (!checked.fault) return line + words.correct;
    return line + words.wrong + " \"" + std::string(verification::member_name(checked.fault->member)) +
           "\": " + TEXTS.message(reason_key(checked.fault->reason));
}

const std::string DETAIL_INDENT = "   ";

// What an operator checks by eye under the entry's line: the kind of its withdrawal credentials
// and the address of 0x01 and 0x02 credentials; for an entry of another chain, the chain that
// its fork version names beside the chain chosen.
std::vector<std::string> detail_lines(const verification::CheckedDeposit& checked,
                                      const protocol::settings::BaseChainSetting& chosen, const Words& words) {
    // Stays empty for an entry without withdrawal credentials whose fault, if any, is not about
    // the chain; the caller then adds nothing under its line.
    std::vector<std::string> lines;
    if (checked.withdrawal_credentials) {
        const std::string kind = review::credentials_kind_text(*checked.withdrawal_credentials, words.kinds);
        lines.push_back(DETAIL_INDENT + common::filled(words.credentials_kind, {{"kind", kind}}));
        if (const auto address = review::withdrawal_address_text(*checked.withdrawal_credentials)) {
            lines.push_back(DETAIL_INDENT + common::filled(words.withdrawal_address, {{"address", *address}}));
        }
    }
    // The fork version is tested too because it is dereferenced below; without one there is
    // nothing to look a chain up by, and both chain lines are left out.
    if (checked.fault && checked.fault->reason == DepositFaultReason::other_chain && checked.fork_version) {
        const auto& chains = protocol::settings::ALL_CHAINS();
        const auto known = std::find_if(chains.begin(), chains.end(), [&](const auto& chain) {
            // With both ends given, std::equal compares the lengths as well, so a fork version of
            // another length matches no chain and nothing is read past its end.
            return std::equal(chain.second.GENESIS_FORK_VERSION.begin(), chain.second.GENESIS_FORK_VERSION.end(),
                              checked.fork_version->begin(), checked.fork_version->end());
        });
        // One list serves both messages, since filled passes over a name that has no placeholder
        // in the text. The chain name is empty when no known chain has this fork version.
        const std::vector<std::pair<std::string_view, std::string>> of_file = {
            {"chain", known == chains.end() ? std::string() : known->first},
            {"fork_version", crypto::to_hex(*checked.fork_version)},
            {"network_name", checked.network_name.value_or("-")}};
        lines.push_back(DETAIL_INDENT + common::filled(TEXTS.message(known == chains.end() ? "msg_file_chain_unknown"
                                                                                           : "msg_file_chain"),
                                                       of_file));
        lines.push_back(DETAIL_INDENT +
                        common::filled(TEXTS.message("msg_chosen_chain"),
                                       {{"chain", chosen.NETWORK_NAME},
                                        {"fork_version", crypto::to_hex(chosen.GENESIS_FORK_VERSION)}}));
    }
    return lines;
}

// The warning about a public key that several different entries deposit to, with their positions.
std::string shared_pubkey_line(const verification::SharedPubkey& shared) {
    // The separator goes before each position but the first: 2, 5 and 7 become "2, 5, 7".
    std::string entries;
    for (const std::size_t k : shared.entries) entries += (entries.empty() ? "" : ", ") + std::to_string(k);
    return TEXTS.message("msg_shared_pubkey") + shared.pubkey + TEXTS.message("msg_shared_pubkey_entries") + entries;
}

// Returns the message for the first broken rule, or nothing when the options fit together. It has
// to run while ctx.params holds only what the user gave: common::given counts any value, so the
// start index's default of 0 would otherwise demand a mnemonic.
std::optional<std::string> check_given_options(options::Context& ctx) {
    // Each pair is the key in ctx.params and the spelling shown to the user, which differ in
    // dashes and underscores.
    const std::pair<const char*, const char*> with_mnemonic[] = {{"mnemonic_password", "--mnemonic-password"},
                                                                 {"validator_start_index", "--validator_start_index"}};
    for (const auto& [key, name] : with_mnemonic) {
        if (common::given(ctx, key) && !common::given(ctx, "mnemonic")) {
            return "Option '" + std::string(name) + "' needs '--mnemonic'.";
        }
    }
    // Comes last because it may also change ctx: with a devnet setting it overwrites the entry for
    // the chain.
    return common::check_devnet_given(ctx);
}

void check(const options::Context& ctx) {
    const protocol::settings::BaseChainSetting chain_setting = common::chosen_chain(ctx);
    const std::filesystem::path file(options::text_of(ctx.params.at("file")));
    const auto entries = input_files::read_deposit_data(file);
    // Without this stop an empty list would leave nothing for the search for wrong entries to
    // find, and the run would end by calling everything correct.
    if (entries.empty()) throw exceptions::ValidationError(TEXTS.message("err_no_entries"));

    common::ProgressDisplay progress;
    // Stays empty when no mnemonic is given, and is handed to the check like that.
    std::vector<key_source::ValidatorKeys> derived;
    // A start index of 5 with three entries asks for the keys 5, 6 and 7. The option's callback
    // has already held the index to a range from 0 up, so the cast to unsigned cannot turn a
    // negative number into a huge one.
    if (common::given(ctx, "mnemonic")) {
        // One validator's keys for each entry, from the start index on.
        derived = key_source::KeySource(
                      {.mnemonic = options::text_of(ctx.params.at("mnemonic")),
                       .mnemonic_password = options::text_of(ctx.params.at("mnemonic_password")),
                       .start_index = static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index")),
                       .count = entries.size()})
                      .keys(progress);
    }
    const auto checked = verification::check_deposit_data(entries, chain_setting, derived, progress);
    prompts::echo(TEXTS.message("msg_entries") + file.string());
    const Words words = Words::of_run();
    // One write for all the lines of the entries.
    std::string shown;
    for (std::size_t k = 0; k < checked.size(); ++k) {
        shown += entry_line(k, checked[k], words) + "\n";
        // A copy's details are those of the entry it repeats, shown there.
        if (checked[k].same_as) continue;
        for (const std::string& line : detail_lines(checked[k], chain_setting, words)) shown += line + "\n";
    }
    // Drops the line end after the last entry. The test is needed because pop_back on an empty
    // string is undefined behaviour.
    if (!shown.empty()) shown.pop_back();
    prompts::echo(shown);
    // These are warnings only: a shared key is printed but does not by itself fail the run, which
    // depends on wrong() alone.
    for (const auto& shared : verification::shared_pubkeys(checked)) prompts::echo(shared_pubkey_line(shared));
    if (std::any_of(checked.begin(), checked.end(), [](const auto& c) { return c.wrong(); })) {
        throw exceptions::ValidationError(TEXTS.message("err_wrong_entries"));
    }
    prompts::echo(TEXTS.message("msg_all_correct"));
    prompts::echo(TEXTS.message("msg_next_step"));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "check-deposit-data";
    // TEXTS.text gives a function, and the second pair of parentheses calls it at once: the
    // command's help is looked up while the command is built. The options below are handed the
    // function itself.
    command.help = TEXTS.text("arg_check_deposit_data", "help")();
    options::jit_option("--file", {.help = TEXTS.text("arg_file", "help"),
                                   .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_file"),
                                   .type = options::ValueType::text})(command);
    common::chain_option(command, MODULE_PATH, SECTION, "arg_chain");
    common::devnet_chain_setting_option(command, MODULE_PATH, SECTION, "arg_devnet_chain_setting");
    existing_mnemonic::load_mnemonic_arguments_decorator(command, TEXTS.text("arg_mnemonic", "help"));
    // Declared here and not through common::validator_start_index_option because that one also
    // prompts; here a run without a mnemonic is never asked for an index it would not use.
    options::jit_option("--validator_start_index",
                        {.default_value = std::optional<Value>(std::int64_t{0}),
                         .help = TEXTS.text("arg_validator_start_index", "help"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             // The value may be the integer default or typed text, and
                             // int_in_range takes both.
                             return common::int_in_range(value, 0, 4294967296);
                         },
                         .type = options::ValueType::integer_text})(command);
    command.check_given = check_given_options;
    command.body = [](options::Context& ctx) { check(ctx); };
    return command;
}

}  // namespace quelvar::cli::check_deposit_data
