#include "quelvar/cli/generate_keys.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "quelvar/credentials.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/settings.hpp"
#include "quelvar/utils/ascii_art.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/utils/validation.hpp"

namespace quelvar::cli::generate_keys {

namespace options = utils::options;
namespace intl = utils::intl;
namespace validation = utils::validation;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/generate_keys";
constexpr std::string_view DECORATOR = "generate_keys_arguments_decorator";

std::function<std::string()> text(std::string_view key, std::string_view member) {
    return catalog_text(MODULE_PATH, DECORATOR, key, member);
}

}  // namespace

std::function<std::string()> catalog_text(std::string_view module_path, std::string_view section, std::string_view key,
                                          std::string_view member) {
    return [module_path = std::string(module_path), section = std::string(section), key = std::string(key),
            member = std::string(member)] {
        if (member.empty()) return intl::load_text({key}, module_path, section);
        return intl::load_text({key, member}, module_path, section);
    };
}

std::function<std::optional<std::string>()> catalog_prompt(std::string_view module_path, std::string_view section,
                                                           std::string_view key) {
    return [producer = catalog_text(module_path, section, key, "prompt")] {
        return std::optional<std::string>(producer());
    };
}

std::string_view text_of(const Value& value) {
    if (const auto* s = std::get_if<utils::crypto::SecretString>(&value)) return s->view();
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    throw exceptions::ArgumentError("Expected a text value.");
}

std::int64_t int_in_range(const Value& value, std::int64_t low, std::int64_t high) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return validation::validate_int_range(*n, low, high);
    return validation::validate_int_range(text_of(value), low, high);
}

Value process_chain(const Value& value) { return intl::closest_match(text_of(value), settings::chain_names()); }

std::function<std::string()> chain_prompt(std::string_view module_path, std::string_view section, std::string_view key,
                                          bool with_prater) {
    std::vector<std::string> names = settings::chain_names();
    if (!with_prater) std::erase(names, std::string(settings::PRATER));
    return options::choice_prompt_func(catalog_text(module_path, section, key, "prompt"), names);
}

void generate_keys_arguments_decorator(options::Command& command) {
    options::jit_option("--num_validators",
                        {.help = text("num_validators", "help"),
                         .prompt = [] { return std::optional<std::string>(text("num_validators", "prompt")()); },
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value { return int_in_range(value, 1, 4294967296); },
                             text("num_validators", "prompt")),
                         .type = options::ValueType::integer})(command);
    options::jit_option("--folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = text("folder", "help"),
                         .type = options::ValueType::directory})(command);
    const auto first_chain_prompt = chain_prompt(MODULE_PATH, DECORATOR, "chain", false);
    options::jit_option(
        "--chain", {.default_value = std::optional<Value>(std::string(settings::MAINNET)),
                    .help = text("chain", "help"),
                    .prompt = [first_chain_prompt] { return std::optional<std::string>(first_chain_prompt()); },
                    .callback = options::captive_prompt_callback(process_chain,
                                                                 chain_prompt(MODULE_PATH, DECORATOR, "chain", true)),
                    .type = options::ValueType::text})(command);
    options::jit_option(
        "--keystore_password",
        {.help = text("keystore_password", "help"),
         .prompt = [] { return std::optional<std::string>(text("keystore_password", "prompt")()); },
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value {
                 return utils::crypto::SecretString(validation::validate_password_strength(text_of(value)));
             },
             text("keystore_password", "prompt"), text("keystore_password", "confirm"),
             text("keystore_password", "mismatch"), true),
         .type = options::ValueType::text,
         .hide_input = true,
         .secret = true})(command);
    options::jit_option("--zel1_withdrawal_address",
                        {.help = text("zel1_withdrawal_address", "help"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             if (std::holds_alternative<std::monostate>(value)) return value;
                             const auto address = validation::validate_zel1_withdrawal_address(text_of(value));
                             return address ? Value(*address) : Value();
                         },
                         .type = options::ValueType::text})(command);
}

void generate_keys(options::Context& ctx) {
    const auto message = [](std::string_view key) {
        return intl::load_text({std::string(key)}, MODULE_PATH, "generate_keys");
    };
    const std::string_view mnemonic = text_of(ctx.obj.at("mnemonic"));
    const std::string_view mnemonic_password = text_of(ctx.obj.at("mnemonic_password"));
    const auto num_validators = static_cast<std::uint64_t>(ctx.get<std::int64_t>("num_validators"));
    const auto start_index = static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index"));
    const std::filesystem::path folder =
        std::filesystem::path(text_of(ctx.params.at("folder"))) / utils::constants::DEFAULT_VALIDATOR_KEYS_FOLDER_NAME;
    const auto& chain_setting = settings::get_chain_setting(ctx.get<std::string>("chain"));
    const std::string_view keystore_password = text_of(ctx.params.at("keystore_password"));
    std::optional<std::string_view> address;
    if (const auto* text = std::get_if<std::string>(&ctx.params.at("zel1_withdrawal_address"))) address = *text;
    const std::vector<std::uint64_t> amounts(num_validators, utils::constants::MAX_DEPOSIT_AMOUNT);

    if (!std::filesystem::exists(folder)) std::filesystem::create_directory(folder);
    options::clear_screen();
    options::echo(utils::ascii_art::RHINO_0);
    options::echo(message("msg_key_creation"));
    const auto credentials = credentials::CredentialList::from_mnemonic({.mnemonic = mnemonic,
                                                                         .mnemonic_password = mnemonic_password,
                                                                         .num_keys = num_validators,
                                                                         .amounts = amounts,
                                                                         .chain_setting = chain_setting,
                                                                         .start_index = start_index,
                                                                         .hex_zel1_withdrawal_address = address});
    const auto keystore_files = credentials.export_keystores(keystore_password, folder);
    const auto deposits_file = credentials.export_deposit_data_json(folder);
    if (!credentials.verify_keystores(keystore_files, keystore_password)) {
        throw exceptions::ValidationError(message("err_verify_keystores"));
    }
    if (!validation::verify_deposit_data_json(deposits_file, credentials.credentials())) {
        throw exceptions::ValidationError(message("err_verify_deposit"));
    }
    options::echo(message("msg_creation_success") + folder.string());
    options::pause(message("msg_pause"));
}

}  // namespace quelvar::cli::generate_keys
