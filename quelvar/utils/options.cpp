/*
 * Runs a command line: sorts the arguments, asks for missing values and calls the body of the
 * chosen command. invoke_group() takes the options before the command name and hands the remaining
 * arguments to invoke(). Both use parse_args(), which only assigns texts to options, and then
 * process_params(), which converts them, prompts and runs callbacks. Prompts and normal output go
 * through terminal(), which ScopedTerminal can point elsewhere. TermiosGuard and AlternateScreen
 * record in file-level variables what they have changed, so that the signal handler can undo it
 * when a run ends midway; this works only after install_signal_handlers() has been called.
 */
#include "quelvar/utils/options.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/config.hpp"
#include "quelvar/utils/intl.hpp"

namespace quelvar::utils::options {

namespace {

// The terminal settings to put back when a signal ends the run in the middle of a hidden
// prompt or a key-press wait. Written only by the guard below; read by the signal handler.
struct termios saved_termios;
// Up only while saved_termios holds settings that still have to be put back. It is raised after
// they have been read, so the handler does not apply a structure that was not filled.
volatile std::sig_atomic_t termios_saved = 0;
// Set while the alternate screen is shown, so that the signal handler can leave it.
volatile std::sig_atomic_t alternate_screen_shown = 0;
// Extra work for the signal handler before the run ends; async-signal-safe.
void (*volatile signal_cleanup)() noexcept = nullptr;

constexpr std::string_view ENTER_ALTERNATE_SCREEN = "\033[?1049h";
constexpr std::string_view LEAVE_ALTERNATE_SCREEN = "\033[?1049l";

// Runs at any point of the program, so it keeps to async-signal-safe calls and leaves with _exit,
// which runs no destructors or exit handlers. The alternate screen is left before the message is
// written, or the message would vanish with it. The exit status follows the shell convention:
// SIGINT, number 2, gives 130.
extern "C" void end_run_on_signal(int signal_number) {
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    if (alternate_screen_shown) {
        [[maybe_unused]] const auto written =
            ::write(STDOUT_FILENO, LEAVE_ALTERNATE_SCREEN.data(), LEAVE_ALTERNATE_SCREEN.size());
    }
    // The pointer is read once into a local, so the test and the call see the same value.
    if (auto cleanup = signal_cleanup) cleanup();
    constexpr char message[] = "\nAborted!\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    _exit(128 + signal_number);
}

// Switches terminal flags off for its lifetime and always puts them back.
class TermiosGuard {
public:
    // Does nothing when standard input is not a terminal, because tcgetattr fails then. Only one
    // guard may exist at a time: a second one would overwrite the shared settings with the already
    // changed ones, and its destructor would lower the flag for both.
    explicit TermiosGuard(tcflag_t local_flags_off) {
        if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
        termios_saved = 1;
        struct termios changed = saved_termios;
        changed.c_lflag &= ~local_flags_off;
        // With line mode off, a read waits without a time limit until one byte is there.
        changed.c_cc[VMIN] = 1;
        changed.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &changed);
    }
    ~TermiosGuard() {
        // The settings go back before the flag drops. A signal in between merely restores them
        // twice; in the other order it would find the flag down with echo still off.
        if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = 0;
    }
    TermiosGuard(const TermiosGuard&) = delete;
    TermiosGuard& operator=(const TermiosGuard&) = delete;
};

class ConsoleTerminal final : public Terminal {
public:
    // Straight to the file descriptor: a stdio buffer would keep a copy of a shown mnemonic.
    void write(std::string_view text) override {
        // Text that other code left in the stdio buffer must come out first, or it would appear
        // after this text.
        std::fflush(stdout);
        // A write may take just part of the text, so the loop goes on with the rest. An
        // interrupted call is repeated; after any other failure the remaining text is dropped
        // without an error.
        while (!text.empty()) {
            const auto n = ::write(STDOUT_FILENO, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::optional<crypto::SecretString> read_line(std::string_view prompt, bool hidden) override {
        std::optional<TermiosGuard> no_echo;
        // Echo goes off before the prompt appears, so that nothing typed in reply to it is shown,
        // and comes back when the function returns.
        if (hidden && input_is_terminal()) no_echo.emplace(static_cast<tcflag_t>(ECHO));
        write(prompt);
        // A long line grows through the wiping allocator, so no buffer it leaves keeps a copy.
        std::vector<char, crypto::wiping_allocator<char>> line;
        line.reserve(4096);
        bool any = false;
        char c = 0;
        for (;;) {
            // Reading one byte at a time takes nothing beyond the line end, so with piped input
            // the following lines stay available for later prompts.
            const auto n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            any = true;
            if (c == '\n') break;
            line.push_back(c);
        }
        crypto::wipe(&c, sizeof c);
        // The Enter key was not echoed either, so the line break has to be written here.
        if (hidden && input_is_terminal()) write("\n");
        // No value means that input ended before a single byte; a bare Enter gives an empty string
        // instead. A last line without a line end still counts as an answer.
        if (!any) return std::nullopt;
        // Removes one carriage return, so "abc\r\n" gives "abc".
        const std::size_t size = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        return crypto::SecretString(std::string_view(line.data(), size));
    }

    bool input_is_terminal() const override { return ::isatty(STDIN_FILENO) == 1; }
    bool output_is_terminal() const override { return ::isatty(STDOUT_FILENO) == 1; }

    void read_key() override { wait_for_key(""); }

    void wait_for_key(std::string_view text) override {
        // Without ICANON a key arrives without Enter. Signal keys are left switched on, so an
        // interrupt still reaches the handler. The guard's destructor restores the terminal when
        // Abort is thrown below, too.
        TermiosGuard raw(static_cast<tcflag_t>(ICANON | ECHO));
        write(text);
        char c = 0;
        ssize_t n = 0;
        while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
        }
        // Without line mode the end-of-input key arrives as a character of its own.
        const bool end_of_input = n <= 0 || (termios_saved && static_cast<cc_t>(c) == saved_termios.c_cc[VEOF]);
        if (end_of_input) {
            write("\n");
            throw Abort();
        }
    }
};

// Returns the pointer by reference so that ScopedTerminal can exchange it. The console object is
// created on first use.
Terminal*& current_terminal() {
    static ConsoleTerminal console;
    static Terminal* current = &console;
    return current;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// A whole number with an optional sign and white space around it.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    const std::string t = trim(text);
    std::string_view digits = t;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the sum below cannot
    // overflow. Leading zeros count towards the eighteen. Only one sign is taken off, which makes
    // "+-5" fail the digit check.
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return negative ? -value : value;
}

std::string metavar(const Option& option) {
    if (option.is_flag()) return "";
    switch (option.type()) {
        case ValueType::integer:
            return " INTEGER";
        case ValueType::directory:
            return " DIRECTORY";
        case ValueType::text:
            break;
    }
    return " TEXT";
}

std::string help_line(const std::string& left, const std::string& help) {
    std::string line = "  " + left;
    // Help texts start in column 32. With the two leading blanks, a left part of 29 characters
    // still fits with one blank to spare, while one of 30 pushes the help text to the next line.
    if (line.size() < 32) {
        line.resize(32, ' ');
    } else {
        line += "\n" + std::string(32, ' ');
    }
    return line + help + "\n";
}

std::string usage_line(std::string_view program_name, const Command& command) {
    return "Usage: " + std::string(program_name) + " " + command.name + " [OPTIONS]";
}

Option* find_option(Command& command, std::string_view name) {
    for (auto& param : command.params) {
        if (param->name() == name) return param.get();
    }
    return nullptr;
}

}  // namespace

std::string display(const Value& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return ""; }
        std::string operator()(const crypto::SecretString& s) const { return std::string(s.view()); }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::vector<std::uint64_t>& v) const {
            std::string out;
            for (auto n : v) out += (out.empty() ? "" : ", ") + std::to_string(n);
            return out;
        }
        std::string operator()(const std::vector<crypto::Bytes>& v) const {
            std::string out;
            for (const auto& b : v) out += (out.empty() ? "" : ", ") + crypto::to_hex(b);
            return out;
        }
    };
    return std::visit(Visitor{}, value);
}

// Only the two text kinds can be empty here. The number 0, false and an empty list count as
// values, so captive_prompt_callback() still asks for their confirmation.
bool is_empty_text(const Value& value) {
    if (const auto* s = std::get_if<crypto::SecretString>(&value)) return s->empty();
    if (const auto* s = std::get_if<std::string>(&value)) return s->empty();
    return false;
}

Terminal& terminal() { return *current_terminal(); }

// Replacements nest like scopes: each one remembers the terminal before it, so they must end in
// reverse order, and the replacement must outlive this object.
ScopedTerminal::ScopedTerminal(Terminal& replacement) : previous_(current_terminal()) {
    current_terminal() = &replacement;
}
ScopedTerminal::~ScopedTerminal() { current_terminal() = previous_; }

void set_signal_cleanup(void (*cleanup)() noexcept) { signal_cleanup = cleanup; }

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = end_run_on_signal;
    sigemptyset(&action.sa_mask);
    // Each of these signals would otherwise end the process on the spot, leaving echo off or the
    // alternate screen shown.
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(signal_number, &action, nullptr);
}

void echo(std::string_view text) {
    terminal().write(text);
    terminal().write("\n");
}

void clear_screen() {
    // Output sent to a file or pipe gets no escape sequence.
    if (terminal().output_is_terminal()) terminal().write("\033[2J\033[1;1H");
}

void pause(std::string_view text) {
    // With piped input a key wait would swallow a byte meant for a later prompt, so the pause is
    // skipped.
    if (!terminal().input_is_terminal()) return;
    terminal().wait_for_key(text);
    terminal().write("\n");
}

// The flag is up from before the screen is entered until after it is left, so a signal at
// any moment finds the normal screen, at worst by leaving twice.
AlternateScreen::AlternateScreen() {
    // An inner object finds the flag up and leaves entered_ unset, so its destructor does nothing
    // and the outer one alone switches back.
    if (alternate_screen_shown || !terminal().output_is_terminal()) return;
    alternate_screen_shown = 1;
    entered_ = true;
    terminal().write(ENTER_ALTERNATE_SCREEN);
}

AlternateScreen::~AlternateScreen() {
    if (!entered_) return;
    terminal().write(LEAVE_ALTERNATE_SCREEN);
    alternate_screen_shown = 0;
}

void wipe_strings(std::vector<std::string>& strings) noexcept {
    for (auto& text : strings) {
        // Growing to the full capacity brings bytes left over from earlier, longer contents within
        // reach of the wipe. It does not reallocate, so the old buffer is the one that gets wiped.
        // The vector keeps its elements, now empty.
        text.resize(text.capacity());
        crypto::wipe(text.data(), text.size());
        text.clear();
    }
}

crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text, bool hide_input) {
    // A text that already ends in white space (a choice list ending in ": ", or line ends)
    // gets no suffix; otherwise the default in brackets, then ": ".
    std::string shown;
    // The default goes in front of the colon: "Name: " with the default "x" is shown as "Name [x]:
    // ". For hidden input the default is not displayed, though a bare Enter still selects it.
    if (text.ends_with(": ")) {
        shown = std::string(text.substr(0, text.size() - 2));
        if (default_text && !hide_input) shown += " [" + *default_text + "]";
        shown += ": ";
    } else if (!text.empty() && std::string_view(" \n\t").find(text.back()) != std::string_view::npos) {
        shown = std::string(text);
    } else {
        shown = std::string(text);
        if (default_text && !hide_input) shown += " [" + *default_text + "]";
        shown += ": ";
    }
    for (;;) {
        auto answer = terminal().read_line(shown, hide_input);
        if (!answer) {
            terminal().write("\n");
            throw Abort();
        }
        if (!answer->empty()) return std::move(*answer);
        // A default that is itself empty is returned as an empty answer. Without any default an
        // empty answer repeats the prompt.
        if (default_text) return crypto::SecretString(*default_text);
    }
}

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), tty_(terminal().output_is_terminal()) {
    if (tty_) {
        draw_();
    } else {
        echo(label_);
    }
}

ProgressBar::~ProgressBar() {
    if (tty_) terminal().write("\n");
}

void ProgressBar::update(std::size_t steps) {
    done_ = std::min(total_, done_ + steps);
    if (tty_) draw_();
}

void ProgressBar::draw_() {
    constexpr std::size_t width = 36;
    // Whole-number division rounds down: 5 of 8 steps fill 5 * 36 / 8 = 22 places. A total of 0
    // counts as finished and avoids dividing by zero.
    const std::size_t filled = total_ == 0 ? width : done_ * width / total_;
    // The carriage return draws over the previous bar. Nothing old stays visible, because the
    // count only grows and the line therefore does not get shorter.
    terminal().write("\r" + label_ + "  [" + std::string(filled, '#') + std::string(width - filled, '-') + "]  " +
                     std::to_string(done_) + "/" + std::to_string(total_));
}

Option::Option(std::string param_decls, std::optional<Value> default_value, std::string help,
               std::optional<std::string> prompt_text, const OptionSettings& settings)
    : default_(std::move(default_value)),
      help_(std::move(help)),
      prompt_(std::move(prompt_text)),
      name_(std::move(param_decls)),
      callback_(settings.callback),
      hide_input_(settings.hide_input),
      hidden_(settings.hidden),
      is_flag_(settings.is_flag),
      secret_(settings.secret) {
    // The key under which values are stored in the context: "--key-count" becomes "key_count".
    key_ = name_.substr(name_.starts_with("--") ? 2 : 0);
    std::replace(key_.begin(), key_.end(), '-', '_');
    // An explicit type wins. Otherwise only a 64-bit integer default makes the option an integer,
    // and any other default leaves it as text.
    if (settings.type) {
        type_ = *settings.type;
    } else if (default_ && std::holds_alternative<std::int64_t>(*default_)) {
        type_ = ValueType::integer;
    } else {
        type_ = ValueType::text;
    }
}

std::string Option::get_help_record(Context& /*ctx*/) { return help_line(name_ + metavar(*this), help_); }

// The errors thrown here carry only the bare reason. process_params() adds the option's name and
// the usage lines, whereas prompt_for_value() shows the reason and asks again.
Value Option::convert(const crypto::SecretString& text) const {
    switch (type_) {
        case ValueType::integer:
            if (const auto n = parse_integer(text.view())) return *n;
            throw UsageError("'" + std::string(text.view()) + "' is not a valid integer.");
        case ValueType::directory: {
            const std::filesystem::path path(text.view());
            std::error_code ec;
            // With an error code passed in, a path that cannot be examined also counts as not
            // existing instead of raising a filesystem error.
            if (!std::filesystem::exists(path, ec)) {
                throw UsageError("Directory '" + std::string(text.view()) + "' does not exist.");
            }
            if (!std::filesystem::is_directory(path, ec)) {
                throw UsageError("Directory '" + std::string(text.view()) + "' is a file.");
            }
            return text;
        }
        case ValueType::text:
            break;
    }
    return text;
}

Value Option::prompt_for_value(Context& ctx) {
    // This call is virtual, so a JITOption works out its default at the moment of the prompt. When
    // the user accepts the default, its displayed text passes through convert() like a typed
    // answer.
    const auto default_value = get_default(ctx);
    std::optional<std::string> default_text;
    if (default_value && !std::holds_alternative<std::monostate>(*default_value))
        default_text = display(*default_value);
    for (;;) {
        const auto answer = prompt(prompt_.value_or(""), default_text, hide_input_);
        try {
            return convert(answer);
        } catch (const UsageError& e) {
            echo(std::string("Error: ") + e.what());
        }
    }
}

std::optional<Value> Option::get_default(Context& /*ctx*/) { return default_; }

// The base class gets the values as they are at construction; the settings are kept as well and
// evaluated again right before help, prompt or default is used, so texts follow changes made in
// between. The value type is not worked out again: it stays as the first default or the explicit
// setting decided.
JITOption::JITOption(const std::string& param_decls, const OptionSettings& settings)
    : Option(param_decls, value_of(settings.default_value), value_of(settings.help), value_of(settings.prompt),
             settings),
      callable_default_(settings.default_value),
      callable_help_(settings.help),
      callable_prompt_(settings.prompt) {}

std::string JITOption::get_help_record(Context& ctx) {
    help_ = value_of(callable_help_);
    return Option::get_help_record(ctx);
}

Value JITOption::prompt_for_value(Context& ctx) {
    prompt_ = value_of(callable_prompt_);
    return Option::prompt_for_value(ctx);
}

std::optional<Value> JITOption::get_default(Context& ctx) {
    default_ = value_of(callable_default_);
    return Option::get_default(ctx);
}

Decorator jit_option(const std::string& param_decls, const OptionSettings& settings) {
    // The lambda holds copies of the name and settings, so it can be applied to several commands,
    // each getting an option of its own. The order of application becomes the order of prompts and
    // of the help text.
    return [param_decls, settings](Command& command) {
        command.params.push_back(std::make_unique<JITOption>(param_decls, settings));
    };
}

Callback captive_prompt_callback(std::function<Value(const Value&)> processing_func,
                                 std::function<std::string()> prompt_text,
                                 std::function<std::string()> confirmation_prompt,
                                 std::function<std::string()> confirmation_mismatch_msg, bool hide_input) {
    // Calling an empty std::function throws, so a missing message is replaced by one that returns
    // an empty text.
    if (!confirmation_mismatch_msg) confirmation_mismatch_msg = [] { return std::string(); };
    return [=](Context&, const Option&, Value user_input) -> Value {
        // Without a user to ask, the value is processed once, and a ValidationError goes to the
        // caller instead of leading to another prompt.
        if (config::config().non_interactive) return processing_func(user_input);
        for (;;) {
            try {
                Value processed_input = processing_func(user_input);
                if (confirmation_prompt && !is_empty_text(processed_input)) {
                    const auto confirmation = prompt(confirmation_prompt(), std::nullopt, hide_input);
                    // The processed forms are compared, so two entries that differ only in what
                    // processing_func evens out still match. A mismatch takes the same path as an
                    // invalid value: the message is shown and the value itself is asked for again,
                    // not just the confirmation.
                    if (processing_func(Value(confirmation)) != processed_input) {
                        throw exceptions::ValidationError(confirmation_mismatch_msg());
                    }
                }
                return processed_input;
            } catch (const exceptions::ValidationError& e) {
                echo(e.what());
                // The new answer goes to processing_func as plain text without passing through
                // Option::convert(). For an integer option the function must therefore accept both
                // a number and a text.
                user_input = prompt(prompt_text(), std::nullopt, hide_input);
            }
        }
    };
}

std::function<std::string()> choice_prompt_func(std::function<std::string()> prompt_func,
                                                std::vector<std::string> choices) {
    return [prompt_func = std::move(prompt_func), choices = std::move(choices)] {
        // The closing ": " makes prompt() place a default before the colon. A text "Pick" with the
        // choices a and b gives "Pick ['a', 'b']: ".
        return prompt_func() + " " + intl::render_list(choices) + ": ";
    };
}

std::string command_help(Command& command, Context& ctx, std::string_view program_name) {
    std::string text = usage_line(program_name, command) + "\n\n";
    if (!command.help.empty()) text += "  " + command.help + "\n\n";
    text += "Options:\n";
    for (auto& param : command.params) {
        // Hidden options are merely left out of the list; parse_args() accepts them like the
        // others.
        if (!param->hidden()) text += param->get_help_record(ctx);
    }
    text += help_line("--help", "Show this message and exit.");
    return text;
}

namespace {

struct ParsedArgs {
    std::vector<std::pair<Option*, crypto::SecretString>> given;  // in command-line order, last occurrence wins
    bool help = false;
    std::vector<std::string> rest;  // from the first argument that is not an option on (groups only)
};

using UsageErrorOf = std::function<UsageError(const std::string&)>;

ParsedArgs parse_args(Command& command, const std::vector<std::string>& args, bool stop_at_positional,
                      const UsageErrorOf& usage_error) {
    ParsedArgs parsed;
    const Option* secret_before = nullptr;  // the secret option whose value the last argument was
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Reset for every argument, so it is set only when the value of a secret option came
        // immediately before.
        const Option* after_secret = std::exchange(secret_before, nullptr);
        if (arg == "--help") {
            parsed.help = true;
            continue;
        }
        // A single dash does not make an option: "-x" is treated as a positional argument.
        if (!arg.starts_with("--")) {
            if (stop_at_positional) {
                parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
                break;
            }
            // A stray word right after a secret is probably the rest of that secret, given without
            // quotes, so the message names the option and does not repeat the word.
            if (after_secret != nullptr) {
                throw usage_error("Got unexpected extra argument after the value of '" + after_secret->name() +
                                  "'. A value with spaces must be put in quotes.");
            }
            throw usage_error("Got unexpected extra argument (" + std::string(arg) + ")");
        }
        // Only the first equals sign separates: "--name=a=b" gives the value "a=b", and "--name="
        // gives an empty one.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        Option* option = find_option(command, name);
        if (option == nullptr) throw usage_error("No such option: " + std::string(name));
        crypto::SecretString value;
        if (option->is_flag()) {
            if (equals != std::string_view::npos) {
                throw usage_error("Option '" + std::string(name) + "' does not take a value.");
            }
        } else if (equals != std::string_view::npos) {
            value.assign(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so "--name --help" sets the value
            // "--help" and does not ask for help.
            value.assign(args[++i]);
        } else {
            throw usage_error("Option '" + std::string(name) + "' requires an argument.");
        }
        if (option->secret() && !option->is_flag()) secret_before = option;
        // Dropping the earlier entry also moves the option to its latest position: "--a 1 --b 2
        // --a 3" leaves b = 2, then a = 3, and the callbacks run in that order.
        std::erase_if(parsed.given, [option](const auto& entry) { return entry.first == option; });
        parsed.given.emplace_back(option, std::move(value));
    }
    return parsed;
}

void process_params(Command& command, ParsedArgs& parsed, Context& ctx, const UsageErrorOf& usage_error) {
    auto finish = [&ctx](Option& option, Value value) {
        // The value is stored after its callback has run, so a callback sees in ctx.params the
        // options finished before it, not its own.
        if (option.callback()) value = option.callback()(ctx, option, std::move(value));
        ctx.params[option.key()] = std::move(value);
    };
    // Given options come first, in command-line order, and the others follow in the order of
    // declaration. Callbacks of given options have thus all run before the first prompt is shown.
    for (auto& [option, text] : parsed.given) {
        Value value;
        if (option->is_flag()) {
            value = true;
        } else {
            try {
                value = option->convert(text);
            } catch (const UsageError& e) {
                throw usage_error("Invalid value for '" + option->name() + "': " + e.what());
            }
        }
        finish(*option, std::move(value));
    }
    for (auto& param : command.params) {
        // Checking the context also skips an option whose key an earlier callback has filled in.
        if (ctx.params.contains(param->key())) continue;
        Value value;
        if (param->is_flag()) {
            value = false;
        } else if (param->has_prompt()) {
            value = param->prompt_for_value(ctx);
        } else if (auto default_value = param->get_default(ctx)) {
            value = std::move(*default_value);
        }
        finish(*param, std::move(value));
    }
}

}  // namespace

void invoke(Command& command, const std::vector<std::string>& args, std::string_view program_name) {
    const std::string usage = usage_line(program_name, command);
    const std::string try_help = "Try '" + std::string(program_name) + " " + command.name + " --help' for help.";
    // Captures the two strings above by reference, so it must not be used after this function has
    // returned. The same holds for its counterpart in invoke_group().
    const UsageErrorOf usage_error = [&](const std::string& message) {
        return UsageError(usage + "\n" + try_help + "\n\nError: " + message);
    };
    Context ctx;
    ctx.command = &command;
    ParsedArgs parsed = parse_args(command, args, false, usage_error);
    // Help is answered before any option is processed, so no callback or prompt runs. HelpShown
    // then ends the run without reaching the body.
    if (parsed.help) {
        terminal().write(command_help(command, ctx, program_name));
        throw HelpShown{};
    }
    // The notice goes to standard error, apart from the regular output, and comes before the first
    // prompt or conversion error.
    if (std::any_of(parsed.given.begin(), parsed.given.end(),
                    [](const auto& entry) { return entry.first->secret(); })) {
        std::fputs(
            "Warning: a secret was given on the command line, where other users of this machine can see it and "
            "your shell history may keep it. Prefer typing it at the prompt.\n",
            stderr);
    }
    process_params(command, parsed, ctx, usage_error);
    if (command.body) command.body(ctx);
}

void invoke_group(Command& group, std::vector<Command>& commands, const std::vector<std::string>& args,
                  std::string_view program_name) {
    const std::string usage = "Usage: " + std::string(program_name) + " [OPTIONS] COMMAND [ARGS]...";
    const std::string try_help = "Try '" + std::string(program_name) + " --help' for help.";
    const UsageErrorOf usage_error = [&](const std::string& message) {
        return UsageError(usage + "\n" + try_help + "\n\nError: " + message);
    };
    Context ctx;
    ctx.command = &group;
    // Stops at the first argument that is not an option, so group options have to stand before the
    // command name; whatever follows belongs to the command.
    ParsedArgs parsed = parse_args(group, args, true, usage_error);
    // The remaining arguments can hold secrets meant for the command. The destructor wipes them on
    // every way out, exceptions included; it refers to `parsed` and so must be declared after it.
    struct RestWiper {
        std::vector<std::string>& rest;
        ~RestWiper() { wipe_strings(rest); }
    } rest_wiper{parsed.rest};
    if (parsed.help) {
        std::string text = usage + "\n\n";
        if (!group.help.empty()) text += "  " + group.help + "\n\n";
        text += "Options:\n";
        for (auto& param : group.params) {
            if (!param->hidden()) text += param->get_help_record(ctx);
        }
        text += help_line("--help", "Show this message and exit.") + "\nCommands:\n";
        for (const auto& command : commands) text += help_line(command.name, command.help);
        terminal().write(text);
        throw HelpShown{};
    }
    // Group options are processed before the command name is looked at, so their callbacks have
    // taken effect even if the name turns out to be missing or unknown. The group's body runs only
    // once the command has been found.
    process_params(group, parsed, ctx, usage_error);
    if (parsed.rest.empty()) throw usage_error("Missing command.");
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == parsed.rest.front(); });
    if (command == commands.end()) throw usage_error("No such command '" + parsed.rest.front() + "'.");
    if (group.body) group.body(ctx);
    // Drops the command name, which is known to be there because an empty rest was refused above.
    // This is a second copy of the arguments and therefore needs a wiper of its own.
    std::vector<std::string> command_args(parsed.rest.begin() + 1, parsed.rest.end());
    const RestWiper command_args_wiper{command_args};
    invoke(*command, command_args, std::string(program_name));
}

}  // namespace quelvar::utils::options
