#include "quelvar/cli/generate_bls_to_execution_change.hpp"

#include <filesystem>

#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/generate_keys.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/settings.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/utils/validation.hpp"

namespace quelvar::cli::generate_bls_to_execution_change {

namespace options = utils::options;
namespace intl = utils::intl;
namespace validation = utils::validation;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/generate_bls_to_execution_change";
constexpr std::string_view SECTION = "generate_bls_to_execution_change";

std::function<std::string()> text(std::string_view key, std::string_view member) {
    return generate_keys::catalog_text(MODULE_PATH, SECTION, key, member);
}

std::function<std::optional<std::string>()> prompt_text(std::string_view key) {
    return generate_keys::catalog_prompt(MODULE_PATH, SECTION, key);
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "generate-bls-to-execution-change";
    command.help = text("arg_generate_bls_to_execution_change", "help")();
    options::jit_option("--bls_to_execution_changes_folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = text("arg_bls_to_execution_changes_folder", "help"),
                         .type = options::ValueType::directory})(command);
    const auto first_chain_prompt = generate_keys::chain_prompt(MODULE_PATH, SECTION, "arg_chain", false);
    options::jit_option(
        "--chain",
        {.default_value = std::optional<Value>(std::string(settings::MAINNET)),
         .help = text("arg_chain", "help"),
         .prompt = [first_chain_prompt] { return std::optional<std::string>(first_chain_prompt()); },
         .callback = options::captive_prompt_callback(
             generate_keys::process_chain, generate_keys::chain_prompt(MODULE_PATH, SECTION, "arg_chain", true)),
         .type = options::ValueType::text})(command);
    existing_mnemonic::load_mnemonic_arguments_decorator(command);
    options::jit_option(
        "--validator_start_index",
        {.default_value = std::optional<Value>(std::int64_t{0}),
         .help = text("arg_validator_start_index", "help"),
         .prompt = prompt_text("arg_validator_start_index"),
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value { return generate_keys::int_in_range(value, 0, 4294967296); },
             text("arg_validator_start_index", "prompt"))})(command);
    options::jit_option("--validator_indices",
                        {.help = text("arg_validator_indices", "help"),
                         .prompt = prompt_text("arg_validator_indices"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value {
                                 return validation::validate_validator_indices(generate_keys::text_of(value));
                             },
                             text("arg_validator_indices", "prompt")),
                         .type = options::ValueType::text})(command);
    options::jit_option(
        "--bls_withdrawal_credentials_list",
        {.help = text("arg_bls_withdrawal_credentials_list", "help"),
         .prompt = prompt_text("arg_bls_withdrawal_credentials_list"),
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value {
                 return validation::validate_bls_withdrawal_credentials_list(generate_keys::text_of(value));
             },
             text("arg_bls_withdrawal_credentials_list", "prompt")),
         .type = options::ValueType::text})(command);
    options::jit_option("--execution_address",
                        {.help = text("arg_execution_address", "help"),
                         .prompt = prompt_text("arg_execution_address"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value {
                                 return *validation::validate_zel1_withdrawal_address(generate_keys::text_of(value));
                             },
                             text("arg_execution_address", "prompt"), text("arg_execution_address", "confirm"),
                             text("arg_execution_address", "mismatch")),
                         .type = options::ValueType::text})(command);
    options::jit_option("--devnet_chain_setting",
                        {.help = std::string("[DEVNET ONLY] Set specific GENESIS_FORK_VERSION value"),
                         .type = options::ValueType::text})(command);
    command.body = [](options::Context& ctx) {
        const auto message = [](std::string_view key) {
            return intl::load_text({std::string(key)}, MODULE_PATH, SECTION);
        };
        const std::filesystem::path folder =
            std::filesystem::path(generate_keys::text_of(ctx.params.at("bls_to_execution_changes_folder"))) /
            utils::constants::DEFAULT_BLS_TO_EXECUTION_CHANGES_FOLDER_NAME;
        if (!std::filesystem::exists(folder)) std::filesystem::create_directory(folder);

        settings::BaseChainSetting chain_setting = settings::get_chain_setting(ctx.get<std::string>("chain"));
        if (const auto* devnet = std::get_if<utils::crypto::SecretString>(&ctx.params.at("devnet_chain_setting"))) {
            options::echo("\n**[Warning] Using devnet chain setting to generate the SignedBLSToExecutionChange.**\t\n");
            chain_setting = settings::devnet_chain_setting_from_json(devnet->view());
        }

        const auto& validator_indices = ctx.get<std::vector<std::uint64_t>>("validator_indices");
        const auto& credentials_list = ctx.get<std::vector<utils::crypto::Bytes>>("bls_withdrawal_credentials_list");
        if (validator_indices.size() != credentials_list.size()) {
            throw exceptions::ArgumentError("The size of `validator_indices` (" +
                                            std::to_string(validator_indices.size()) +
                                            ") should be as same as `bls_withdrawal_credentials_list` (" +
                                            std::to_string(credentials_list.size()) + ").");
        }
        const std::vector<std::uint64_t> amounts(validator_indices.size(), utils::constants::MAX_DEPOSIT_AMOUNT);
        const std::string& execution_address = ctx.get<std::string>("execution_address");
        const auto batch = credentials::CredentialList::from_mnemonic(
            {.mnemonic = generate_keys::text_of(ctx.params.at("mnemonic")),
             .mnemonic_password = generate_keys::text_of(ctx.params.at("mnemonic_password")),
             .num_keys = validator_indices.size(),
             .amounts = amounts,
             .chain_setting = chain_setting,
             .start_index = static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index")),
             .hex_zel1_withdrawal_address = execution_address});
        // Every credential must match before anything is written.
        for (std::size_t i = 0; i < batch.credentials().size(); ++i) {
            validation::validate_bls_withdrawal_credentials_matching(credentials_list[i], batch.credentials()[i]);
        }
        const auto file = batch.export_bls_to_execution_change_json(folder, validator_indices);
        if (!validation::verify_bls_to_execution_change_json(file, batch.credentials(),
                                                             {.input_validator_indices = validator_indices,
                                                              .input_execution_address = execution_address,
                                                              .chain_setting = chain_setting})) {
            throw exceptions::ValidationError(message("err_verify_btec"));
        }
        options::echo(message("msg_creation_success") + folder.string());
        options::pause(message("msg_pause"));
    };
    return command;
}

}  // namespace quelvar::cli::generate_bls_to_execution_change
