/*
 * Turns typed mnemonic text into its canonical form and builds the command that feeds it to key
 * generation. One decorator adds the mnemonic and its password to a command, in an asked or an
 * unasked form, so that other commands can reuse both. The option callbacks check and convert the
 * values first, and the command's body then reads the finished values from the context.
 */
#include "quelvar/cli/existing_mnemonic.hpp"

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/common.hpp"
#include "quelvar/cli/generate_keys.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"

namespace quelvar::cli::existing_mnemonic {

namespace catalogs = quelvar::cli::catalogs;
namespace options = toolkit::options;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/existing_mnemonic";
constexpr std::string_view SECTION = "existing_mnemonic";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

}  // namespace

Value validate_mnemonic(options::Context&, const options::Option&, Value mnemonic) {
    auto reconstructed = key_handling::key_derivation::mnemonic::reconstruct_mnemonic(
        options::text_of(mnemonic), key_handling::key_derivation::mnemonic::WORD_LISTS_PATH);
    if (!reconstructed) {
        throw exceptions::ValidationError(
            catalogs::load_text({"err_invalid_mnemonic"}, MODULE_PATH, "validate_mnemonic"));
    }
    // The canonical text is moved out and takes the place of what was typed, so later readers of
    // the option see only the canonical form.
    return std::move(*reconstructed);
}

void load_mnemonic_arguments_decorator(options::Command& command, std::function<std::string()> unasked_help) {
    options::OptionSettings mnemonic{.help = TEXTS.text("arg_mnemonic", "help"),
                                     .callback = validate_mnemonic,
                                     .type = options::ValueType::text,
                                     .secret = true};
    // The settings start without a prompt, and this choice must be complete before jit_option
    // reads them below.
    if (!unasked_help) {
        mnemonic.prompt = TEXTS.prompt("arg_mnemonic");
    } else {
        mnemonic.help = std::move(unasked_help);
        mnemonic.callback = [](options::Context& ctx, const options::Option& param, Value value) -> Value {
            // An option that was not given holds no text to check, so its empty value is passed on
            // unchanged and stays the sign of absence.
            if (std::holds_alternative<std::monostate>(value)) return value;
            return validate_mnemonic(ctx, param, std::move(value));
        };
    }
    options::jit_option("--mnemonic", mnemonic)(command);
    // The conversion accepts any text, so only the confirming prompt can catch a typing error.
    options::jit_option(
        "--mnemonic-password",
        {.default_value = std::optional<Value>(crypto::SecretString()),
         .help = TEXTS.text("arg_mnemonic_password", "help"),
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value { return crypto::SecretString(options::text_of(value)); },
             TEXTS.text("arg_mnemonic_password", "prompt"), TEXTS.text("arg_mnemonic_password", "confirm"),
             TEXTS.text("arg_mnemonic_password", "mismatch"), true),
         .type = options::ValueType::text,
         .hide_input = true,
         .hidden = true,
         .secret = true})(command);
}

options::Command command() {
    options::Command command;
    command.name = "existing-mnemonic";
    // The producer is called at once, so this help keeps the language in force when the command is
    // built, while the option helps are looked up later.
    command.help = TEXTS.text("arg_existing_mnemonic", "help")();
    load_mnemonic_arguments_decorator(command);
    // The upper bound is exclusive: 4294967295 passes and 4294967296 is refused. The stored number
    // is therefore never negative, and the cast to unsigned in the body keeps its value.
    options::jit_option("--validator_start_index",
                        {.default_value = std::optional<Value>(std::int64_t{0}),
                         .help = TEXTS.text("arg_validator_start_index", "help"),
                         .prompt = TEXTS.prompt("arg_validator_start_index"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value { return common::int_in_range(value, 0, 4294967296); },
                             TEXTS.text("arg_validator_start_index", "prompt"),
                             TEXTS.text("arg_validator_start_index", "confirm"))})(command);
    generate_keys::generate_keys_arguments_decorator(command);
    command.body = [](options::Context& ctx) {
        generate_keys::generate_keys(generate_keys::key_generation_request(
            ctx, options::text_of(ctx.params.at("mnemonic")), options::text_of(ctx.params.at("mnemonic_password")),
            static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index"))));
    };
    return command;
}

}  // namespace quelvar::cli::existing_mnemonic
