#include "quelvar/entry_point.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/generate_bls_to_execution_change.hpp"
#include "quelvar/cli/new_mnemonic.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/toolkit/options.hpp"
#include "quelvar/toolkit/terminal.hpp"
#include "quelvar/utils/config.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"

namespace quelvar::entry_point {

namespace options = toolkit::options;
namespace terminal = toolkit::terminal;
namespace intl = utils::intl;
namespace constants = utils::constants;

namespace {

constexpr const char* BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n";
constexpr const char* PROGRAM_NAME = "quelvar";

// The group `cli`: --language (prompted with the numbered language names, fuzzy-matched)
// and the hidden --non_interactive flag. Its body stores the language in the run settings and
// hands the flag on to the command.
options::Command make_group() {
    options::Command group;
    group.name = PROGRAM_NAME;
    const auto language_prompt = options::choice_prompt_func([] { return std::string("Please choose your language"); },
                                                             intl::get_first_options(constants::INTL_LANG_OPTIONS()));
    // Computed once: the language prompt is English in every run.
    const std::string language_prompt_text = language_prompt();
    options::jit_option("--language", {.default_value = std::optional<options::Value>(std::string("English")),
                                       .help = std::string("The language you wish to use the CLI in."),
                                       .prompt = std::optional<std::string>(language_prompt_text),
                                       .callback = options::captive_prompt_callback(
                                           [](const options::Value& value) -> options::Value {
                                               return intl::fuzzy_reverse_dict_lookup(options::display(value),
                                                                                      constants::INTL_LANG_OPTIONS());
                                           },
                                           [language_prompt_text] { return language_prompt_text; }),
                                       .type = options::ValueType::text})(group);
    options::jit_option("--non_interactive", {.default_value = std::optional<options::Value>(false),
                                              .help = std::string("Disables interactive prompts."),
                                              .hidden = true,
                                              .is_flag = true})(group);
    group.body = [](options::Context& ctx) {
        utils::config::config().language = ctx.get<std::string>("language");
        ctx.non_interactive = ctx.get<bool>("non_interactive");
    };
    return group;
}

// Blanks, in the process's own argument strings, the values given to secret options, so that
// other users who list the processes of this machine no longer see them once the run has its
// copy. A value follows its option's name as the next argument or after "=".
void blank_secret_arguments(int argc, char** argv, const std::vector<options::Command>& commands) {
    std::vector<std::string> secret_names;
    for (const auto& command : commands) {
        for (const auto& param : command.params) {
            if (param->secret() && !param->is_flag()) secret_names.push_back(param->name());
        }
    }
    const auto blank = [](char* text) {
        const std::string_view value(text);
        crypto::wipe(text, value.size());
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        for (const auto& name : secret_names) {
            if (arg == name && i + 1 < argc) {
                blank(argv[++i]);
                break;
            }
            if (arg.starts_with(name + "=")) {
                blank(argv[i] + name.size() + 1);
                break;
            }
        }
    }
}

// The run's copy of its arguments, overwritten before it is freed.
struct Arguments {
    std::vector<std::string> values;
    ~Arguments() { options::wipe_strings(values); }
};

}  // namespace

int run(int argc, char** argv) noexcept {
    // No core file may ever hold a key or a mnemonic: no core dumps, and the process cannot
    // be attached to by other processes of the same user.
    const struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    try {
        terminal::install_signal_handlers();
        // Everything is declared while the interface language is still English, so command
        // descriptions are English in every run.
        (void)constants::INTL_LANG_OPTIONS();
        (void)constants::MNEMONIC_LANG_OPTIONS();
        std::vector<options::Command> commands;
        commands.push_back(cli::existing_mnemonic::command());
        commands.push_back(cli::new_mnemonic::command());
        commands.push_back(cli::generate_bls_to_execution_change::command());
        Arguments args{std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)};
        blank_secret_arguments(argc, argv, commands);
        auto group = make_group();

        terminal::current().write(BANNER);
        terminal::current().write("\n");

        options::invoke_group(group, commands, args.values, PROGRAM_NAME);
        return 0;
    } catch (const options::HelpShown&) {
        return 0;
    } catch (const options::UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    } catch (...) {
        std::cerr << "Unexpected error\n";
        return 1;
    }
}

}  // namespace quelvar::entry_point
