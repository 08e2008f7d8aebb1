#include "quelvar/cli/generate_top_up_deposit.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/input_files.hpp"
#include "quelvar/cli/review.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::generate_top_up_deposit {

namespace constants = quelvar::protocol::constants;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace validation = quelvar::cli::validation;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/generate_top_up_deposit";
constexpr std::string_view SECTION = "generate_top_up_deposit";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// A deposit amount in coins within 1 coin and `max_amount` base units, as base units.
Value amount_value(const Value& value, std::uint64_t max_amount) {
    // Stored as int64_t, the integer type that the body later asks the context for.
    return static_cast<std::int64_t>(validation::validate_deposit_amount(options::text_of(value), max_amount));
}

// The prefix of the withdrawal credentials that the deposits name, from the options given: those
// given as such, or 0x02 with --compounding and 0x01 with an address alone, or 0x00 from the
// mnemonic. A combination that names none, or two, is a usage error.
struct Kind {
    // Exactly one of the two members is set on each return of withdrawal_kind. check_given_options
    // relies on this when it tests problem and then dereferences prefix.
    std::optional<std::uint8_t> prefix;
    std::optional<std::string> problem;
};
// With a keystore, an address and --compounding this yields 0x02; with a mnemonic and none of the
// three options it yields 0x00; a keystore with none of them is refused. The tests run in order
// and the first refusal wins.
Kind withdrawal_kind(const options::Context& ctx, bool from_keystore) {
    const auto refused = [](std::string problem) { return Kind{std::nullopt, std::move(problem)}; };
    const bool credentials = common::given(ctx, "withdrawal_credentials");
    const bool address = common::given(ctx, "zel1_withdrawal_address");
    // The test for presence comes first, so that the flag is not read from the context when it was
    // left out.
    const bool compounding = common::given(ctx, "compounding") && ctx.get<bool>("compounding");
    // Comes before the test for exclusive options, so a mnemonic run that gives both credentials
    // and an address is told about the missing keystore first.
    if (credentials && !from_keystore) {
        return refused(
            "Option '--withdrawal_credentials' needs '--keystore': with the mnemonic, give "
            "'--zel1_withdrawal_address', or nothing for the mnemonic's BLS withdrawal credentials.");
    }
    if (credentials && (address || compounding)) {
        return refused("Option '--withdrawal_credentials' excludes '--zel1_withdrawal_address' and '--compounding'.");
    }
    // Credentials combined with --compounding were refused above, so this catches the flag
    // standing without any destination.
    if (compounding && !address) {
        return refused(
            "Option '--compounding' needs '--zel1_withdrawal_address': a compounding validator withdraws to an "
            "execution address.");
    }
    // Survives to the end for a mnemonic run without an address; each other accepted combination
    // overwrites it below.
    std::uint8_t prefix = constants::BLS_WITHDRAWAL_PREFIX;
    if (credentials) {
        // The first byte of withdrawal credentials is their prefix: credentials starting with 0x01
        // give 1 here. The option's callback stores a list of exactly one entry, hence front().
        prefix = ctx.get<std::vector<crypto::Bytes>>("withdrawal_credentials").front().at(0);
    } else if (address) {
        prefix = compounding ? constants::COMPOUNDING_WITHDRAWAL_PREFIX : constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX;
    } else if (from_keystore) {
        return refused(
            "A keystore holds no withdrawal key: give '--withdrawal_credentials' or '--zel1_withdrawal_address'.");
    }
    return Kind{prefix, std::nullopt};
}

// Settles the source of the keys and the kind of the deposits before any question is asked; the
// options of the other source are then never asked for. `max_amount` receives the largest
// deposit of the kind, which the amount prompt checks against.
std::optional<std::string> check_given_options(options::Context& ctx, std::uint64_t& max_amount) {
    const bool from_keystore = common::given(ctx, "keystore");
    // Key and spelling are listed separately because they don't follow one rule: mnemonic_password
    // is typed as --mnemonic-password, with a hyphen, while the other names keep their
    // underscores.
    const std::pair<const char*, const char*> of_mnemonic[] = {{"mnemonic", "--mnemonic"},
                                                               {"mnemonic_password", "--mnemonic-password"},
                                                               {"validator_start_index", "--validator_start_index"},
                                                               {"num_validators", "--num_validators"}};
    for (const auto& [key, name] : of_mnemonic) {
        // A conflict ends the check at the first match in table order, so a run with several
        // conflicting options hears about one at a time.
        if (from_keystore && common::given(ctx, key)) {
            return "Option '" + std::string(name) + "' does not go with '--keystore'.";
        }
    }
    // The reverse case: a keystore password without a keystore has nothing to open.
    if (!from_keystore && common::given(ctx, "keystore_password")) {
        return "Option '--keystore_password' needs '--keystore'.";
    }
    // Both this and the devnet check return before the context is changed, so a refused
    // combination leaves the parameters as they were given.
    const Kind kind = withdrawal_kind(ctx, from_keystore);
    if (kind.problem) return kind.problem;
    if (const auto problem = common::check_devnet_given(ctx)) return problem;
    if (from_keystore) {
        // An empty value marks the option as settled, which is what keeps its prompt from
        // appearing. It also gives later lookups with at() an entry to find. The conflicts were
        // refused above, so no value given by the user is in the way.
        for (const auto& [key, name] : of_mnemonic) ctx.params.emplace(key, Value());
    } else {
        ctx.params.emplace("keystore_password", Value());
    }
    // Writes through the reference into the integer that the --amount callback reads. The prefix
    // is present here, because a Kind without one has a problem and has already returned.
    max_amount = constants::max_deposit_amount(*kind.prefix);
    // An amount from the command line is still text at this point, since its callback ran before
    // the limit was known; this is where it is checked and converted.
    if (common::given(ctx, "amount")) ctx.params["amount"] = amount_value(ctx.params.at("amount"), max_amount);
    return std::nullopt;
}

// The withdrawal credentials that a keystore's deposit names: those given, or made of the address.
std::array<std::uint8_t, 32> keystore_withdrawal_credentials(const options::Context& ctx) {
    // Expects a context that passed check_given_options: one of the two options is then present,
    // as a keystore run with neither was refused.
    std::array<std::uint8_t, 32> withdrawal_credentials{};
    if (common::given(ctx, "withdrawal_credentials")) {
        const auto& given = ctx.get<std::vector<crypto::Bytes>>("withdrawal_credentials").front();
        // The copy runs for the length of the given bytes into an array of fixed size, so the
        // precondition is that they number at most 32; fewer would leave zeros at the end.
        std::copy(given.begin(), given.end(), withdrawal_credentials.begin());
    } else {
        // Picks the prefix by the same rule as withdrawal_kind. The two must stay in step, or the
        // amount would be checked against the limit of one kind and the deposit made out for
        // another.
        withdrawal_credentials = credentials::address_withdrawal_credentials(
            ctx.get<bool>("compounding") ? constants::COMPOUNDING_WITHDRAWAL_PREFIX
                                         : constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX,
            crypto::address_to_bytes(ctx.get<std::string>("zel1_withdrawal_address")));
    }
    return withdrawal_credentials;
}

// The source of the keys: the keystore, opened with its password (a wrong one is the catalog's
// error), or the mnemonic's validators from the start index on.
key_source::KeySource key_source_of(const options::Context& ctx, const input_files::KeystoreOption& keystore) {
    if (common::given(ctx, "keystore")) {
        // The password may come from the command line or from the prompt; both arrive in the same
        // parameter by now. The wording of the prompt is passed along together with whether the
        // run is interactive.
        return key_source::KeySource(keystore.open(options::text_of(ctx.params.at("keystore_password")),
                                                   !ctx.non_interactive, TEXTS.text("arg_keystore_password", "prompt")),
                                     keystore.keystore().path);
    }
    // In a keystore run these four parameters hold the empty values placed by check_given_options,
    // so this part must stay behind the test above. A start index of 5 with a count of 3 stands
    // for validators 5, 6 and 7.
    return key_source::KeySource(
        {.mnemonic = options::text_of(ctx.params.at("mnemonic")),
         .mnemonic_password = options::text_of(ctx.params.at("mnemonic_password")),
         .start_index = static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index")),
         .count = static_cast<std::uint64_t>(ctx.get<std::int64_t>("num_validators"))});
}

void generate_top_up_deposit(const options::Context& ctx, const input_files::KeystoreOption& given_keystore) {
    const protocol::settings::BaseChainSetting chain_setting = common::chosen_chain(ctx);
    const auto amount = static_cast<std::uint64_t>(ctx.get<std::int64_t>("amount"));
    const std::filesystem::path folder = std::filesystem::path(options::text_of(ctx.params.at("folder"))) /
                                         constants::DEFAULT_TOP_UP_DEPOSITS_FOLDER_NAME;
    common::ProgressDisplay progress;
    const auto keys = key_source_of(ctx, given_keystore).keys(progress);
    std::vector<credentials::Credential> batch;
    batch.reserve(keys.size());
    if (common::given(ctx, "keystore")) {
        const auto withdrawal_credentials = keystore_withdrawal_credentials(ctx);
        batch.emplace_back(credentials::SigningKeyParams{.signing_sk = keys.front().signing_sk().value,
                                                         .signing_key_path = keys.front().signing_key_path(),
                                                         .amount = amount,
                                                         .chain_setting = chain_setting,
                                                         .withdrawal_credentials = withdrawal_credentials});
    } else {
        std::optional<std::string_view> address;
        if (common::given(ctx, "zel1_withdrawal_address")) address = ctx.get<std::string>("zel1_withdrawal_address");
        for (const auto& validator : keys) {
            batch.emplace_back(credentials::ValidatorKeysParams{.keys = validator,
                                                                .amount = amount,
                                                                .chain_setting = chain_setting,
                                                                .hex_zel1_withdrawal_address = address,
                                                                .compounding = ctx.get<bool>("compounding")});
        }
    }
    // Nothing is signed before the operator has seen what will be, and said yes. What the review
    // shows is what the written file is checked against: the public keys that were derived with
    // the keys, and the credentials that the deposits name.
    std::vector<verification::ExpectedDeposit> expected;
    expected.reserve(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const bool of_bls_key =
            batch[k].withdrawal_type() == credentials::WithdrawalType::BLS_WITHDRAWAL && keys[k].has_withdrawal_sk();
        expected.push_back(
            {.pubkey = keys[k].signing_pk(),
             .withdrawal_credentials = of_bls_key ? key_source::bls_withdrawal_credentials(keys[k].withdrawal_pk())
                                                  : batch[k].withdrawal_credentials(),
             .amount = batch[k].amount()});
    }
    review::Review shown{.kind = review::Kind::top_up,
                         .network_name = chain_setting.NETWORK_NAME,
                         .fork_version = chain_setting.GENESIS_FORK_VERSION,
                         .rows = {}};
    for (std::size_t k = 0; k < batch.size(); ++k) {
        shown.rows.push_back({.signing_key_path = batch[k].signing_key_path(),
                              .pubkey = expected[k].pubkey,
                              .validator_index = std::nullopt,
                              .amount = expected[k].amount,
                              .withdrawal_credentials = expected[k].withdrawal_credentials});
    }
    review::confirm(shown, ctx.non_interactive);
    // The file is written, read back and checked in a private folder, and published after that.
    const credentials::CredentialList deposits(std::move(batch), credentials::system_clock_seconds, progress);
    std::filesystem::path file;
    const auto write = [&](const std::filesystem::path& staged, const os::staging::Cleared& cleared) {
        common::report_cleared(cleared);
        file = deposits.export_deposit_data_json(staged);
    };
    const os::staging::Check checks[] = {
        {[&] { return verification::verify_deposit_data_json(file, expected, chain_setting, progress); },
         TEXTS.message("err_verify_deposit")}};
    os::staging::publish_verified(folder, write, checks);
    prompts::echo(TEXTS.message("msg_creation_success") + folder.string());
    prompts::echo(TEXTS.message("msg_next_step"));
    prompts::pause(TEXTS.message("msg_pause"));
}

}  // namespace

// The lambdas installed here outlive this function, so what they share is captured by value
// through pointers; a reference to a local would dangle once the command is returned.
options::Command command() {
    options::Command command;
    command.name = "generate-top-up-deposit";
    command.help = TEXTS.text("arg_generate_top_up_deposit", "help")();
    // Read as soon as it is given, so that a file that is not a keystore ends the run before
    // its password is asked for.
    const auto keystore = input_files::KeystoreOption::add(command, {.help = TEXTS.text("arg_keystore", "help")});
    existing_mnemonic::load_mnemonic_arguments_decorator(command);
    common::validator_start_index_option(command, MODULE_PATH, SECTION);
    // Left unasked in a keystore run, where check_given_options fills in an empty value. For a
    // mnemonic the count starts at 1, so the batch isn't empty.
    options::jit_option("--num_validators",
                        {.help = TEXTS.text("arg_num_validators", "help"),
                         .prompt = TEXTS.prompt("arg_num_validators"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value { return common::int_in_range(value, 1, 4294967296); },
                             TEXTS.text("arg_num_validators", "prompt")),
                         .type = options::ValueType::integer_text})(command);
    options::jit_option("--keystore_password",
                        {.help = TEXTS.text("arg_keystore_password", "help"),
                         .prompt = TEXTS.prompt("arg_keystore_password"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             // The empty value belongs to a mnemonic run and must stay empty
                             // instead of becoming a secret.
                             if (std::holds_alternative<std::monostate>(value)) return value;
                             // No strength rule and no second entry, unlike the password for new
                             // keystores: this one has to match whatever an existing file was
                             // encrypted with.
                             return crypto::SecretString(options::text_of(value));
                         },
                         .type = options::ValueType::text,
                         .hide_input = true,
                         .secret = true})(command);
    // The largest deposit of the kind, known once the given options are (0 before).
    const auto max_amount = std::make_shared<std::uint64_t>(0);
    options::jit_option(
        "--amount",
        {.help = TEXTS.text("arg_amount", "help"),
         .prompt = TEXTS.prompt("arg_amount"),
         .callback = [max_amount](options::Context& ctx, const options::Option& param, Value value) -> Value {
             // Given on the command line: checked with the other given options.
             if (*max_amount == 0) return value;
             // Built at the time of the call, because the limit isn't known when the option is
             // registered. The limit is copied into the inner lambda, while the outer one holds
             // the shared pointer.
             const auto check = options::captive_prompt_callback(
                 [max = *max_amount](const Value& typed) { return amount_value(typed, max); },
                 TEXTS.text("arg_amount", "prompt"));
             return check(ctx, param, std::move(value));
         },
         .type = options::ValueType::text})(command);
    options::jit_option("--zel1_withdrawal_address",
                        {.help = TEXTS.text("arg_zel1_withdrawal_address", "help"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             // Not given, so there is nothing to validate; the kind then follows
                             // from the other options.
                             if (std::holds_alternative<std::monostate>(value)) return value;
                             // Without the note of new keys about setting an execution address: a
                             // top-up changes no withdrawal credentials, as its review says.
                             const auto address = validation::validate_zel1_withdrawal_address(options::text_of(value));
                             return address ? Value(*address) : Value();
                         },
                         .type = options::ValueType::text})(command);
    options::jit_option("--compounding", {.help = TEXTS.text("arg_compounding", "help"), .is_flag = true})(command);
    options::jit_option(
        "--withdrawal_credentials",
        {.help = TEXTS.text("arg_withdrawal_credentials", "help"),
         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
             if (std::holds_alternative<std::monostate>(value)) return value;
             // Wrapped in a list of one, the form in which withdrawal_kind and
             // keystore_withdrawal_credentials read it back through front().
             return std::vector<crypto::Bytes>{validation::validate_withdrawal_credentials(options::text_of(value))};
         },
         .type = options::ValueType::text})(command);
    common::chain_option(command, MODULE_PATH, SECTION, "arg_chain");
    common::devnet_chain_setting_option(command, MODULE_PATH, SECTION, "arg_devnet_chain_setting");
    // Names the parent directory; the body appends the top-up subfolder to it. The default is
    // fixed when the command is built.
    options::jit_option("--folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = TEXTS.text("arg_folder", "help"),
                         .type = options::ValueType::directory})(command);
    // Passes the shared integer by reference, so that the limit set by the check is visible to the
    // --amount callback, which holds the same pointer.
    command.check_given = [max_amount](options::Context& ctx) { return check_given_options(ctx, *max_amount); };
    // The keystore handle is the one filled while the options were parsed, which lets the body
    // open the file without reading the option again.
    command.body = [keystore](options::Context& ctx) { generate_top_up_deposit(ctx, *keystore); };
    return command;
}

}  // namespace quelvar::cli::generate_top_up_deposit
