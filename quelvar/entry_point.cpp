#include "quelvar/entry_point.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/cli/check_deposit_data.hpp"
#include "quelvar/cli/check_keystore.hpp"
#include "quelvar/cli/config.hpp"
#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/generate_bls_to_execution_change.hpp"
#include "quelvar/cli/generate_exit.hpp"
#include "quelvar/cli/generate_top_up_deposit.hpp"
#include "quelvar/cli/new_mnemonic.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/toolkit/options.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::entry_point {

namespace options = toolkit::options;
namespace terminal = toolkit::terminal;
namespace languages = quelvar::text::languages;

namespace {

constexpr const char* BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n";
constexpr const char* PROGRAM_NAME = "quelvar";

// The group `cli`: --language (prompted with the numbered language names, fuzzy-matched),
// --version and the hidden --non_interactive flag. Its body stores the language in the run settings and
// hands the flag on to the command.
options::Command make_group(cli::config::Config& settings) {
    options::Command group;
    group.name = PROGRAM_NAME;
    const auto language_prompt =
        options::choice_prompt_func([] { return std::string("Please choose your language"); },
                                    languages::get_first_options(languages::INTL_LANG_OPTIONS()));
    // Computed once: the language prompt is English in every run.
    const std::string language_prompt_text = language_prompt();
    options::jit_option("--language", {.default_value = std::optional<options::Value>(std::string("English")),
                                       .help = std::string("The language you wish to use the CLI in."),
                                       .prompt = std::optional<std::string>(language_prompt_text),
                                       .callback = options::captive_prompt_callback(
                                           [](const options::Value& value) -> options::Value {
                                               const std::string typed = options::display(value);
                                               return languages::fuzzy_reverse_dict_lookup(
                                                   typed, languages::INTL_LANG_OPTIONS(), options::shown_value(typed));
                                           },
                                           [language_prompt_text] { return language_prompt_text; }),
                                       .type = options::ValueType::text})(group);
    options::jit_option("--non_interactive", {.default_value = std::optional<options::Value>(false),
                                              .help = std::string("Disables interactive prompts."),
                                              .hidden = true,
                                              .is_flag = true})(group);
    // Answered before the banner (see run); listed here for the help and the parser.
    options::jit_option("--version", {.default_value = std::optional<options::Value>(false),
                                      .help = std::string("Show the version and exit."),
                                      .is_flag = true})(group);
    group.body = [&settings](options::Context& ctx) {
        settings.language = ctx.get<std::string>("language");
        ctx.non_interactive = ctx.get<bool>("non_interactive");
    };
    return group;
}

// The length of the option name that `arg` begins with when it is a secret option: the whole
// argument (its value is the next one), or the name before "=" (its value follows); 0 otherwise.
std::size_t secret_option_length(std::string_view arg) {
    for (const auto name : SECRET_OPTIONS) {
        if (arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')) {
            return name.size();
        }
    }
    return 0;
}

// The message of a file-system error, with each path it names as shown_value lets it be shown:
// a path is typed text, perhaps a mnemonic typed in the wrong place.
std::string shown_message(const std::filesystem::filesystem_error& e) {
    std::string message = e.what();
    for (const auto* path : {&e.path1(), &e.path2()}) {
        const std::string typed = path->string();
        if (typed.empty()) continue;
        const std::string shown = options::shown_value(typed);
        if (shown == typed) continue;
        for (auto at = message.find(typed); at != std::string::npos; at = message.find(typed, at + shown.size())) {
            message.replace(at, typed.size(), shown);
        }
    }
    return message;
}

// The run's copy of its arguments, overwritten before it is freed.
struct Arguments {
    std::vector<std::string> values;
    ~Arguments() { options::wipe_strings(values); }
};

}  // namespace

HiddenArguments::HiddenArguments(int argc, char** argv) {
    if (argc <= 0 || argv == nullptr) return;
    const auto count = static_cast<std::size_t>(argc);
    const std::vector<char*> original(argv, argv + count);
    copies_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) copies_.emplace_back(original[i]);
    for (std::size_t i = 0; i < count; ++i) argv[i] = copies_[i].data();

    // The line that stands in the area instead, and the secret values it leaves out.
    std::string line;
    std::vector<std::pair<char*, std::size_t>> secrets;  // in the original area
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view arg = copies_[i];
        if (i > 0) line += ' ';
        const std::size_t name = i > 0 ? secret_option_length(arg) : 0;
        if (name > 0 && name < arg.size()) {
            line += std::string(arg.substr(0, name)) + "=***";
            secrets.emplace_back(original[i] + name + 1, arg.size() - name - 1);
        } else if (name > 0 && i + 1 < count) {
            line += std::string(arg) + " ***";
            ++i;
            secrets.emplace_back(original[i], copies_[i].size());
        } else {
            line += std::string(arg);
        }
    }
    if (secrets.empty()) return;

    char* const area = original[0];
    std::size_t length = 0;
    bool contiguous = true;
    for (std::size_t i = 0; i < count; ++i) {
        contiguous = contiguous && original[i] == area + length;
        length += copies_[i].size() + 1;
    }
    if (contiguous && length >= 2) {
        // The kernel shows an area whose last byte is not NUL as the text up to its first NUL,
        // so the area's length, and with it the secrets' lengths, stays unseen.
        crypto::wipe(area, length);
        const std::size_t shown = std::min(line.size(), length - 2);
        std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(shown), area);
        area[length - 1] = ' ';
    } else {
        // An area laid out otherwise: each secret value is overwritten where it stands.
        for (const auto& [value, size] : secrets) crypto::wipe(value, size);
    }
}

HiddenArguments::~HiddenArguments() { options::wipe_strings(copies_); }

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
        (void)languages::INTL_LANG_OPTIONS();
        (void)languages::MNEMONIC_LANG_OPTIONS();
        std::vector<options::Command> commands;
        commands.push_back(cli::existing_mnemonic::command());
        commands.push_back(cli::new_mnemonic::command());
        commands.push_back(cli::generate_bls_to_execution_change::command());
        commands.push_back(cli::check_keystore::command());
        commands.push_back(cli::generate_exit::command());
        commands.push_back(cli::generate_top_up_deposit::command());
        commands.push_back(cli::check_deposit_data::command());
        Arguments args{std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)};
        // --version among the group's options answers before the banner and any question.
        const auto command_at = std::find_if(args.values.begin(), args.values.end(), [&](const std::string& arg) {
            return std::any_of(commands.begin(), commands.end(),
                               [&](const options::Command& command) { return command.name == arg; });
        });
        if (std::find(args.values.begin(), command_at, "--version") != command_at) {
            terminal::current().write(std::string(PROGRAM_NAME) + " " + protocol::settings::QUELVAR_VERSION + "\n");
            return 0;
        }
        // The run settings, which the command group writes and the catalogs read.
        cli::config::Config settings;
        const cli::config::Binding binding(settings);
        auto group = make_group(settings);

        terminal::current().write(BANNER);
        terminal::current().write("\n");

        options::invoke_group(group, commands, args.values, PROGRAM_NAME);
        return 0;
    } catch (const options::HelpShown&) {
        return 0;
    } catch (const options::UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << shown_message(e) << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "Not enough memory to finish the run; no file of it was kept.\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    } catch (...) {
        std::cerr << "Unexpected error\n";
        return 1;
    }
}

}  // namespace quelvar::entry_point
