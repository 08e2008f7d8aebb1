#include "quelvar/cli/new_mnemonic.hpp"

#include "quelvar/cli/generate_keys.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"

namespace quelvar::cli::new_mnemonic {

namespace options = utils::options;
namespace intl = utils::intl;
namespace constants = utils::constants;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/new_mnemonic";
constexpr std::string_view SECTION = "new_mnemonic";

std::function<std::string()> text(std::string_view key, std::string_view member) {
    return [key = std::string(key), member = std::string(member)] {
        return intl::load_text({key, member}, MODULE_PATH, SECTION);
    };
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "new-mnemonic";
    command.help = text("arg_new_mnemonic", "help")();
    const auto language_prompt = options::choice_prompt_func(
        text("arg_mnemonic_language", "prompt"), intl::get_first_options(constants::MNEMONIC_LANG_OPTIONS()));
    options::jit_option(
        "--mnemonic_language",
        {.default_value = [default_text = text("arg_mnemonic_language", "default")] {
             return std::optional<Value>(std::string(default_text()));
         },
         .help = text("arg_mnemonic_language", "help"),
         .prompt = [language_prompt] { return std::optional<std::string>(language_prompt()); },
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value {
                 return intl::fuzzy_reverse_dict_lookup(generate_keys::text_of(value),
                                                        constants::MNEMONIC_LANG_OPTIONS());
             },
             language_prompt),
         .type = options::ValueType::text})(command);
    generate_keys::generate_keys_arguments_decorator(command);
    command.body = [](options::Context& /*ctx*/) {
        throw std::runtime_error("The new-mnemonic command is not available in this build yet.");
    };
    return command;
}

}  // namespace quelvar::cli::new_mnemonic
