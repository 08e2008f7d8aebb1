#include "quelvar/entry_point.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <span>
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
#include "quelvar/cli/input_files.hpp"
#include "quelvar/cli/new_mnemonic.hpp"
#include "quelvar/cli/show_qr.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/options.hpp"
#include "quelvar/toolkit/prompts.hpp"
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

// The length of the option name that `arg` begins with when it is one of `secret_names`, in
// either spelling (see options::normalised_name): the whole argument (its value is the next one),
// or the name before "=" (its value follows); 0 otherwise.
std::size_t secret_option_length(std::string_view arg, std::span<const std::string> secret_names) {
    if (!arg.starts_with("--")) return 0;
    const std::string_view name = arg.substr(0, arg.find('='));
    const std::string typed = options::normalised_name(name);
    for (const std::string& secret : secret_names) {
        if (options::normalised_name(secret) == typed) return name.size();
    }
    return 0;
}

// The run's copy of its arguments, overwritten before it is freed.
struct Arguments {
    std::vector<std::string> values;
    ~Arguments() { options::wipe_strings(values); }
};

}  // namespace

Program program(cli::config::Config& settings) {
    // Everything is declared while the interface language is still English.
    (void)languages::INTL_LANG_OPTIONS();
    (void)languages::MNEMONIC_LANG_OPTIONS();
    Program declared;
    declared.commands.push_back(cli::existing_mnemonic::command());
    declared.commands.push_back(cli::new_mnemonic::command());
    declared.commands.push_back(cli::generate_bls_to_execution_change::command());
    declared.commands.push_back(cli::check_keystore::command());
    declared.commands.push_back(cli::generate_exit::command());
    declared.commands.push_back(cli::generate_top_up_deposit::command());
    declared.commands.push_back(cli::check_deposit_data::command());
    declared.commands.push_back(cli::show_qr::command());
    declared.group = make_group(settings);
    return declared;
}

std::vector<std::string> secret_options(const Program& program) {
    std::vector<std::string> names;
    const auto add = [&names](const options::Command& command) {
        for (const auto& option : command.params) {
            if (option->secret() && !option->is_flag() &&
                std::find(names.begin(), names.end(), option->name()) == names.end()) {
                names.push_back(option->name());
            }
        }
    };
    add(program.group);
    for (const auto& command : program.commands) add(command);
    return names;
}

namespace {

HiddenArguments* made_by_main = nullptr;

}  // namespace

HiddenArguments::HiddenArguments(int argc, char** argv) : previous_(made_by_main) {
    made_by_main = this;
    if (argc <= 0 || argv == nullptr) return;
    const auto count = static_cast<std::size_t>(argc);
    original_.assign(argv, argv + count);
    copies_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) copies_.emplace_back(original_[i]);
    for (std::size_t i = 0; i < count; ++i) argv[i] = copies_[i].data();

    char* const area = original_[0];
    contiguous_ = true;
    for (std::size_t i = 0; i < count; ++i) {
        contiguous_ = contiguous_ && original_[i] == area + length_;
        length_ += copies_[i].size() + 1;
    }
    // Everything after the program's name is blanked, in place: the kernel shows the name alone.
    for (std::size_t i = 1; i < count; ++i) crypto::wipe(original_[i], copies_[i].size());
}

void HiddenArguments::show(std::span<const std::string> secret_names) {
    const std::size_t count = copies_.size();
    if (count == 0) return;
    // The line that stands in the area instead, and the secret values it leaves out.
    std::string line;
    std::vector<std::pair<char*, std::size_t>> secrets;  // in the area
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view arg = copies_[i];
        if (i > 0) line += ' ';
        const std::size_t name = i > 0 ? secret_option_length(arg, secret_names) : 0;
        if (name > 0 && name < arg.size()) {
            line += std::string(arg.substr(0, name)) + "=***";
            secrets.emplace_back(original_[i] + name + 1, arg.size() - name - 1);
        } else if (name > 0 && i + 1 < count) {
            line += std::string(arg) + " ***";
            ++i;
            secrets.emplace_back(original_[i], copies_[i].size());
        } else {
            line += std::string(arg);
        }
    }
    if (secrets.empty() || !contiguous_ || length_ < 2) {
        // Each argument back where it stood; the secret values (in an area laid out otherwise) stay blank.
        for (std::size_t i = 1; i < count; ++i) std::copy(copies_[i].begin(), copies_[i].end(), original_[i]);
        for (const auto& [value, size] : secrets) crypto::wipe(value, size);
        return;
    }
    // The kernel shows an area whose last byte is not NUL as the text up to its first NUL, so the
    // area's length, and with it the secrets' lengths, stays unseen.
    char* const area = original_[0];
    crypto::wipe(area, length_);
    const std::size_t shown = std::min(line.size(), length_ - 2);
    std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(shown), area);
    area[length_ - 1] = ' ';
}

HiddenArguments* HiddenArguments::current() { return made_by_main; }

HiddenArguments::~HiddenArguments() {
    made_by_main = previous_;
    options::wipe_strings(copies_);
}

int run(int argc, char** argv) noexcept {
    // No core file may ever hold a key or a mnemonic: no core dumps, and the process cannot
    // be attached to by other processes of the same user.
    const struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The run settings, which the command group writes and the catalogs read, for the whole run:
    // the messages of the errors that end it are in the run's language too.
    cli::config::Config settings;
    const cli::config::Binding binding(settings);
    try {
        terminal::install_signal_handlers();
        Program declared = program(settings);
        auto& commands = declared.commands;
        // The declarations say which options are secret; their values leave the argument area
        // before the arguments are read.
        if (HiddenArguments* hidden = HiddenArguments::current()) hidden->show(secret_options(declared));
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
        // On a terminal narrower than the banner, it breaks between words rather than where
        // the terminal would cut it; elsewhere it is written as it is.
        toolkit::prompts::write_wrapped(terminal::Channel::output, BANNER, text::unicode::LineBreaks::between_words);
        terminal::current().write("\n");

        options::invoke_group(declared.group, commands, args.values, PROGRAM_NAME);
        return 0;
    } catch (const options::HelpShown&) {
        return 0;
    } catch (const options::UsageError& e) {
        std::cerr << e.what() << '\n';
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << cli::input_files::refusal_text(e) << '\n';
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
