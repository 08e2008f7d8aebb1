#include "quelvar/cli/generate_exit.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/input_files.hpp"
#include "quelvar/cli/review.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::generate_exit {

namespace bls = crypto::bls;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace validation = quelvar::cli::validation;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/generate_exit";
constexpr std::string_view SECTION = "generate_exit";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

using common::given;

// The validator indices of a run: the list syntax of validate_validator_indices, no index
// twice (each names a file), and exactly one when the key comes from a keystore.
std::vector<std::uint64_t> exit_validator_indices(std::string_view typed, bool from_keystore) {
    // Blanks around the whole list are not pieces of it, as blanks around the epoch are not part of it.
    std::vector<std::uint64_t> indices = validation::validate_validator_indices(text::trim(typed));
    // A keystore holds a single key, so a second index would have no key to sign for it. The count
    // is tested before the duplicates: the same index typed twice with a keystore is reported as a
    // wrong count, and without one as a duplicate.
    if (from_keystore && indices.size() != 1)
        throw exceptions::ValidationError(TEXTS.message("err_keystore_one_index"));
    return validation::validate_distinct_validator_indices(std::move(indices));
}

// The epoch as a whole number from 0 to the largest signed 64-bit number.
std::int64_t exit_epoch(std::string_view typed) {
    const auto number = text::read_whole_number(typed);
    // A minus sign is refused only in front of a number other than zero, so "-0" reads as 0 while
    // "-1" fails. The limit is the signed maximum because the option's value is stored as a signed
    // number: 9223372036854775807 passes and 9223372036854775808 is refused, although it would fit
    // the unsigned magnitude. The tests run in this order because an empty result has no fields to
    // read.
    if (!number || number->too_large || (number->negative && number->magnitude != 0) ||
        number->magnitude > static_cast<std::uint64_t>(INT64_MAX)) {
        throw exceptions::ValidationError(TEXTS.message("err_epoch"));
    }
    return static_cast<std::int64_t>(number->magnitude);
}

// The devnet setting of a run, refused without a usable exit fork version.
protocol::settings::BaseChainSetting devnet_setting(std::string_view json_text) {
    protocol::settings::BaseChainSetting setting = protocol::settings::devnet_chain_setting_from_json(json_text);
    // The empty version gets its own message. The domain computed after it is thrown away: the
    // call is there so that a version it cannot work with throws now and not at signing time.
    if (setting.EXIT_FORK_VERSION.empty())
        throw exceptions::ValidationError(TEXTS.message("err_devnet_exit_fork_version"));
    (void)credentials::voluntary_exit_domain(setting);
    return setting;
}

// The source of the keys, settled as soon as the options on the command line are: a keystore
// when --keystore is given, the mnemonic otherwise. The options of the other source are then
// never asked for, and a combination of both ends the run before any secret is asked for.
std::optional<std::string> check_given_options(options::Context& ctx) {
    // Each entry pairs the name under which the context stores the option with the spelling that
    // the operator typed, which the error message quotes.
    struct MnemonicOption {
        const char* key;
        const char* name;
    };
    constexpr MnemonicOption MNEMONIC_OPTIONS[] = {{"mnemonic", "--mnemonic"},
                                                   {"mnemonic_password", "--mnemonic-password"},
                                                   {"validator_start_index", "--validator_start_index"}};
    // A returned text is a usage problem, nullopt means that the options fit together, and a bad
    // value throws ValidationError instead.
    if (given(ctx, "keystore")) {
        for (const auto& option : MNEMONIC_OPTIONS) {
            if (given(ctx, option.key)) {
                return "Options '--keystore' and '" + std::string(option.name) +
                       "' cannot be used together: the key comes from a keystore or from a mnemonic, not both.";
            }
            // The empty value settles the option without giving it: nothing is left to ask for,
            // and given() still answers false, which exit_request depends on.
            ctx.params[option.key] = Value();
        }
        // The callback of --validator_indices tests the count only if it already knows of the
        // keystore when it runs. This repeats the test for indices that were handled before
        // --keystore was, so the order on the command line does not matter.
        if (given(ctx, "validator_indices") && ctx.get<std::vector<std::uint64_t>>("validator_indices").size() != 1) {
            throw exceptions::ValidationError(TEXTS.message("err_keystore_one_index"));
        }
    } else {
        // Without a keystore its password has nothing to open, so giving it is an error; when it
        // is absent, the empty value keeps it from being asked for in a mnemonic run.
        if (given(ctx, "keystore_password")) return std::string("Option '--keystore_password' needs '--keystore'.");
        ctx.params["keystore_password"] = Value();
    }
    if (const auto problem = common::check_devnet_given(ctx)) return problem;
    // The setting is parsed here for its errors alone and the result is dropped; generate_exit
    // parses the same text again when it needs the record. A bad setting thus ends the run before
    // the operator has typed a secret.
    if (given(ctx, "devnet_chain_setting"))
        (void)devnet_setting(options::text_of(ctx.params.at("devnet_chain_setting")));
    return std::nullopt;
}

// What an exit run needs. The views point into the command's context, which outlives the run.
struct ExitRequest {
    std::filesystem::path folder;  // where voluntary_exits goes
    // Empty when the chain option has no value, as in a run with a devnet setting.
    std::optional<std::string> chain;
    std::optional<std::string_view> devnet_chain_setting;  // JSON text
    std::optional<std::filesystem::path> keystore;         // the source, when given
    std::string_view keystore_password;
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t validator_start_index = 0;
    // The entry at position k belongs to the key at position k.
    const std::vector<std::uint64_t>& validator_indices;
    std::uint64_t epoch;
    bool non_interactive;
};

ExitRequest exit_request(const options::Context& ctx) {
    // Options settled as empty hold no text, so they become empty views here and text_of is called
    // only on options that were given.
    const auto text_or_empty = [&ctx](const std::string& key) {
        return given(ctx, key) ? options::text_of(ctx.params.at(key)) : std::string_view();
    };
    const bool from_keystore = given(ctx, "keystore");
    // With a keystore the start index was settled as an empty value and holds no number, so it
    // must not be read; 0 stands in and goes unused, since the keystore branch never looks at it.
    // The epoch was limited to 0 and above by exit_epoch, which makes its cast to unsigned exact.
    return {.folder = std::filesystem::path(options::text_of(ctx.params.at("output_folder"))),
            .chain = given(ctx, "chain") ? std::optional<std::string>(ctx.get<std::string>("chain")) : std::nullopt,
            .devnet_chain_setting = given(ctx, "devnet_chain_setting")
                                        ? std::optional<std::string_view>(text_or_empty("devnet_chain_setting"))
                                        : std::nullopt,
            .keystore = from_keystore ? std::optional<std::filesystem::path>(text_or_empty("keystore")) : std::nullopt,
            .keystore_password = text_or_empty("keystore_password"),
            .mnemonic = text_or_empty("mnemonic"),
            .mnemonic_password = text_or_empty("mnemonic_password"),
            .validator_start_index =
                from_keystore ? 0 : static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index")),
            .validator_indices = ctx.get<std::vector<std::uint64_t>>("validator_indices"),
            .epoch = static_cast<std::uint64_t>(ctx.get<std::int64_t>("epoch")),
            .non_interactive = ctx.non_interactive};
}

void generate_exit(const ExitRequest& request, const input_files::KeystoreOption& given_keystore) {
    protocol::settings::BaseChainSetting chain_setting;
    if (request.devnet_chain_setting) {
        prompts::echo("\n" + TEXTS.message("msg_devnet_warning") + "\n");
        chain_setting = devnet_setting(*request.devnet_chain_setting);
    } else {
        chain_setting = protocol::settings::get_chain_setting(request.chain.value_or(protocol::settings::MAINNET));
    }
    const key_source::KeySource source =
        request.keystore
            ? key_source::KeySource(given_keystore.open(request.keystore_password, !request.non_interactive,
                                                        TEXTS.text("arg_keystore_password", "prompt")),
                                    given_keystore.keystore().path)
            : key_source::KeySource({.mnemonic = request.mnemonic,
                                     .mnemonic_password = request.mnemonic_password,
                                     .start_index = request.validator_start_index,
                                     .count = request.validator_indices.size()});
    common::ProgressDisplay progress;
    const std::vector<key_source::ValidatorKeys> validators = source.keys(progress);
    std::vector<crypto::SecretKey> keys;
    // The public keys that the review shows are those the written exits are checked against.
    std::vector<bls::PublicKey> pubkeys;
    keys.reserve(validators.size());
    pubkeys.reserve(validators.size());
    for (const auto& validator : validators) {
        keys.push_back(validator.signing_sk());
        pubkeys.push_back(validator.signing_pk());
    }
    review::Review shown{.kind = review::Kind::exit,
                         .network_name = chain_setting.NETWORK_NAME,
                         .fork_version = chain_setting.EXIT_FORK_VERSION,
                         .rows = {}};
    for (std::size_t k = 0; k < validators.size(); ++k) {
        shown.rows.push_back({.signing_key_path = validators[k].signing_key_path(),
                              .pubkey = pubkeys[k],
                              .validator_index = request.validator_indices[k],
                              .amount = std::nullopt,
                              .withdrawal_credentials = std::nullopt});
    }
    // Nothing is signed before the operator has seen what will be, and said yes.
    review::confirm(shown, request.non_interactive);

    const std::filesystem::path folder = request.folder / protocol::constants::DEFAULT_VOLUNTARY_EXITS_FOLDER_NAME;
    // The files are written, read back and checked in a private folder, and published together.
    std::vector<std::filesystem::path> files;
    const auto write = [&](const std::filesystem::path& staged, const os::staging::Cleared& cleared) {
        common::report_cleared(cleared);
        files = credentials::export_voluntary_exits(staged, {.signing_keys = keys,
                                                             .validator_indices = request.validator_indices,
                                                             .epoch = request.epoch,
                                                             .chain_setting = chain_setting,
                                                             .progress = progress});
    };
    const auto exits_verified = [&] {
        return verification::verify_voluntary_exit_files(files, pubkeys,
                                                         {.input_epoch = request.epoch,
                                                          .input_validator_indices = request.validator_indices,
                                                          .chain_setting = chain_setting},
                                                         progress);
    };
    const os::staging::Check checks[] = {{exits_verified, TEXTS.message("err_verify_exit")}};
    os::staging::publish_verified(folder, write, checks);
    prompts::echo(TEXTS.message("msg_creation_success") + folder.string());
    prompts::echo(TEXTS.message("msg_next_step"));
    prompts::pause(TEXTS.message("msg_pause"));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "generate-exit";
    // This text is fetched while the command is being built and does not follow a later change of
    // language, unlike the option texts below.
    command.help = TEXTS.text("arg_generate_exit", "help")();
    options::jit_option("--output_folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = TEXTS.text("arg_output_folder", "help"),
                         .type = options::ValueType::directory})(command);
    common::chain_option(command, MODULE_PATH, SECTION, "arg_chain");
    existing_mnemonic::load_mnemonic_arguments_decorator(command);
    common::validator_start_index_option(command, MODULE_PATH, SECTION);
    // Read as soon as it is given, so that a file that is not a keystore ends the run before
    // its password is asked for.
    const auto keystore = input_files::KeystoreOption::add(command, {.help = TEXTS.text("arg_keystore", "help")});
    // No callback tests the password here; a wrong one can only show when generate_exit opens the
    // keystore.
    options::jit_option("--keystore_password", {.help = TEXTS.text("arg_keystore_password", "help"),
                                                .prompt = TEXTS.prompt("arg_keystore_password"),
                                                .type = options::ValueType::text,
                                                .hide_input = true,
                                                .secret = true})(command);
    // The inner callback is built anew at each call because the source of the key is known only
    // then, not when the command is put together. The answer is captured by value, so asking again
    // applies the same rule as the first attempt.
    options::jit_option("--validator_indices",
                        {.help = TEXTS.text("arg_validator_indices", "help"),
                         .prompt = TEXTS.prompt("arg_validator_indices"),
                         .callback = [](options::Context& ctx, const options::Option& option, Value value) -> Value {
                             const bool from_keystore = given(ctx, "keystore");
                             return options::captive_prompt_callback(
                                 [from_keystore](const Value& typed) -> Value {
                                     return exit_validator_indices(options::text_of(typed), from_keystore);
                                 },
                                 TEXTS.text("arg_validator_indices", "prompt"))(ctx, option, std::move(value));
                         },
                         .type = options::ValueType::text})(command);
    // The default is text, like a typed value, and has to pass through exit_epoch too:
    // exit_request reads the epoch as a signed number and would not find one in the text "0".
    // There is no prompt, so an exit uses epoch 0 unless the option is given.
    options::jit_option("--epoch", {.default_value = std::optional<Value>(std::string("0")),
                                    .help = TEXTS.text("arg_epoch", "help"),
                                    .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                                        return exit_epoch(options::text_of(value));
                                    },
                                    .type = options::ValueType::integer_text})(command);
    common::devnet_chain_setting_option(command, MODULE_PATH, SECTION, "arg_devnet_chain_setting");
    // This must run after the given options are read and before the others are asked for, because
    // its empty values decide which prompts are left out.
    command.check_given = check_given_options;
    // The keystore handle is captured by value since the local variable ends with this function,
    // while the body runs later and needs the keystore that the option has read.
    command.body = [keystore](options::Context& ctx) { generate_exit(exit_request(ctx), *keystore); };
    return command;
}

}  // namespace quelvar::cli::generate_exit
