#include "quelvar/cli/new_mnemonic.hpp"

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/generate_keys.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::cli::new_mnemonic {

namespace languages = quelvar::text::languages;
namespace mnemonic = quelvar::key_handling::key_derivation::mnemonic;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace terminal = toolkit::terminal;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/new_mnemonic";
constexpr std::string_view SECTION = "new_mnemonic";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "new-mnemonic";
    command.help = TEXTS.text("arg_new_mnemonic", "help")();
    const auto language_prompt =
        options::choice_prompt_func(TEXTS.text("arg_mnemonic_language", "prompt"),
                                    languages::get_first_options(languages::MNEMONIC_LANG_OPTIONS()));
    options::jit_option("--mnemonic_language",
                        {.default_value =
                             [default_text = TEXTS.text("arg_mnemonic_language", "default")] {
                                 return std::optional<Value>(std::string(default_text()));
                             },
                         .help = TEXTS.text("arg_mnemonic_language", "help"),
                         .prompt = [language_prompt] { return std::optional<std::string>(language_prompt()); },
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value {
                                 const auto typed = options::text_of(value);
                                 return languages::fuzzy_reverse_dict_lookup(typed, languages::MNEMONIC_LANG_OPTIONS(),
                                                                             options::shown_value(typed));
                             },
                             language_prompt),
                         .type = options::ValueType::text})(command);
    generate_keys::generate_keys_arguments_decorator(command);
    command.body = [](options::Context& ctx) {
        namespace mnemonic = key_handling::key_derivation::mnemonic;
        const auto new_mnemonic = mnemonic::get_mnemonic(
            {.language = ctx.get<std::string>("mnemonic_language"), .words_path = mnemonic::WORD_LISTS_PATH});
        {
            // The mnemonic goes only to the person at the terminal: when standard output is a
            // file or a pipe, its screens go to the controlling terminal (terminal::Channel).
            // There they are on the alternate screen, so that neither the mnemonic nor the copy
            // typed back stays in the scrollback.
            const terminal::AlternateScreen private_screen;
            constexpr auto SCREEN = terminal::Channel::screen;
            // Shown until the user types it back; the comparison is made on the reconstructed
            // form, so letter case and four-letter abbreviations do not matter.
            for (;;) {
                prompts::clear_screen(SCREEN);
                // A terminal narrower than a line breaks it between words, never inside one.
                prompts::write_wrapped(SCREEN, TEXTS.text("msg_mnemonic_presentation", "")(),
                                       text::unicode::LineBreaks::between_words_and_wide_characters);
                // Written in pieces so that no unwiped copy of the mnemonic is made.
                terminal::current().write_to(SCREEN, "\n\n\n");
                prompts::write_wrapped(SCREEN, new_mnemonic.view(), text::unicode::LineBreaks::between_words);
                terminal::current().write_to(SCREEN, "\n\n\n");
                prompts::pause(TEXTS.text("msg_press_any_key", "")());
                prompts::clear_screen(SCREEN);
                const auto retyped = prompts::prompt(TEXTS.text("msg_mnemonic_retype_prompt", "")() + "\n\n");
                const auto reconstructed = mnemonic::reconstruct_mnemonic(retyped.view(), mnemonic::WORD_LISTS_PATH);
                if (reconstructed && *reconstructed == new_mnemonic) break;
            }
            prompts::clear_screen(SCREEN);
        }
        // A new mnemonic has no password, and its validators start at index 0.
        generate_keys::generate_keys(generate_keys::key_generation_request(ctx, new_mnemonic.view(), "", 0));
    };
    return command;
}

}  // namespace quelvar::cli::new_mnemonic
