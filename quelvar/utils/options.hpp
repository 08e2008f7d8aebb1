#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelvar/utils/crypto.hpp"

// The command-line toolkit: a terminal, prompts, options whose texts are computed when used,
// commands, and the captive prompt that keeps asking until a value passes its check.
namespace quelvar::utils::options {

// A usage error on the command line: an unknown option or command, a missing value, a value
// of the wrong type. The run ends with exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The user ended the input at a prompt. The run ends with a short message.
struct Abort : std::runtime_error {
    Abort() : std::runtime_error("Aborted!") {}
};
// Help was shown; the run ends with exit status 0.
struct HelpShown {};

// A value of an option: absent, text (kept as a secret, since it may be one), a whole number,
// a flag, or a processed value (a list of numbers, a list of byte strings, plain text).
using Value = std::variant<std::monostate, crypto::SecretString, std::int64_t, bool, std::string,
                           std::vector<std::uint64_t>, std::vector<crypto::Bytes>>;

// Text of a value for prompts and messages; never used for secrets.
std::string display(const Value& value);
// True for text values (secret or plain) that are empty.
bool is_empty_text(const Value& value);

// The process's terminal: standard input and output. Tests put a scripted one in its place.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual void write(std::string_view text) = 0;
    // Writes `prompt`, then reads one line without its line end; std::nullopt at the end of
    // input. With `hidden` the typed characters are not shown, from before the prompt appears.
    virtual std::optional<crypto::SecretString> read_line(std::string_view prompt, bool hidden) = 0;
    virtual bool input_is_terminal() const = 0;
    virtual bool output_is_terminal() const = 0;
    // Waits for one key press; only called when input is a terminal.
    virtual void read_key() = 0;
    // Shows `text`, then waits for one key press; only called when input is a terminal. The
    // console switches the terminal to single keys before the text appears, so a key pressed
    // as soon as it shows is never read as the start of a line; it throws Abort at the end of
    // input.
    virtual void wait_for_key(std::string_view text) {
        write(text);
        read_key();
    }
};

Terminal& terminal();
// Puts `replacement` in place of the process's terminal for its lifetime.
class ScopedTerminal {
public:
    explicit ScopedTerminal(Terminal& replacement);
    ~ScopedTerminal();
    ScopedTerminal(const ScopedTerminal&) = delete;
    ScopedTerminal& operator=(const ScopedTerminal&) = delete;

private:
    Terminal* previous_;
};

// Installs the handlers that restore the terminal (echo, line mode, the normal screen) and end
// the run with status 128 + n on the interrupt and quit keys, hang-up and termination.
void install_signal_handlers();
// `cleanup` runs in the signal handler after the terminal is restored and before the run ends;
// it must be async-signal-safe. nullptr removes it.
void set_signal_cleanup(void (*cleanup)() noexcept);

// Writes `text` and a line end.
void echo(std::string_view text);
// Clears the screen when standard output is a terminal.
void clear_screen();
// Shows `text` and waits for a key press when standard input is a terminal; otherwise returns at once.
// Throws Abort at the end of input.
void pause(std::string_view text);

// Shows the terminal's alternate screen for its lifetime, so that what is written there stays
// out of the scrollback; the normal screen comes back on every way out, a signal that ends the
// run included. Does nothing when standard output is not a terminal or the alternate screen is
// already shown.
class AlternateScreen {
public:
    AlternateScreen();
    ~AlternateScreen();
    AlternateScreen(const AlternateScreen&) = delete;
    AlternateScreen& operator=(const AlternateScreen&) = delete;

private:
    bool entered_ = false;
};

// Asks with `text` until an answer is given: an empty answer takes the default when there is
// one and asks again otherwise. Throws Abort at the end of input.
crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text = std::nullopt,
                            bool hide_input = false);

// A progress display over `total` steps: on a terminal one line updated in place with the
// label, a bar and count/total; elsewhere the label alone, once.
class ProgressBar {
public:
    ProgressBar(std::string label, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::size_t steps = 1);

private:
    void draw_();
    std::string label_;
    std::size_t total_, done_ = 0;
    bool tty_;
};

// A value, or a producer that computes it when asked: `_value_of` resolves either.
template <class T>
using Lazy = std::variant<T, std::function<T()>>;
template <class T>
T value_of(const Lazy<T>& f) {
    if (const auto* producer = std::get_if<std::function<T()>>(&f)) return (*producer)();
    return std::get<T>(f);
}

enum class ValueType { text, integer, directory };

class Option;
struct Context;
// An option's check: receives the context, the option and the value; returns what the command gets.
using Callback = std::function<Value(Context&, const Option&, Value)>;

// The settings of one option declaration.
struct OptionSettings {
    Lazy<std::optional<Value>> default_value = std::optional<Value>{};
    Lazy<std::string> help = std::string{};
    Lazy<std::optional<std::string>> prompt = std::optional<std::string>{};  // absent: never prompted
    Callback callback = nullptr;
    std::optional<ValueType> type = std::nullopt;  // without it, an integer default makes an integer option
    bool hide_input = false;
    bool hidden = false;  // left out of the help listing
    bool is_flag = false;
    bool secret = false;  // a value given on the command line draws a warning
};

// A toolkit option: one long name, its current help, prompt and default.
class Option {
public:
    Option(std::string param_decls, std::optional<Value> default_value, std::string help,
           std::optional<std::string> prompt, const OptionSettings& settings);
    virtual ~Option() = default;

    const std::string& name() const { return name_; }  // "--chain"
    const std::string& key() const { return key_; }    // "chain"
    bool hidden() const { return hidden_; }
    bool secret() const { return secret_; }
    bool is_flag() const { return is_flag_; }
    ValueType type() const { return type_; }
    const Callback& callback() const { return callback_; }

    virtual std::string get_help_record(Context& ctx);
    virtual Value prompt_for_value(Context& ctx);
    virtual std::optional<Value> get_default(Context& ctx);
    bool has_prompt() const { return prompt_.has_value(); }
    // Converts command-line or prompt text to the option's type; throws UsageError.
    Value convert(const crypto::SecretString& text) const;

protected:
    std::optional<Value> default_;
    std::string help_;
    std::optional<std::string> prompt_;

private:
    std::string name_, key_;
    Callback callback_;
    ValueType type_;
    bool hide_input_, hidden_, is_flag_, secret_;
};

// An option whose help, prompt and default are producers, computed at creation and again
// just before each use, so they follow the interface language chosen later.
class JITOption : public Option {
public:
    JITOption(const std::string& param_decls, const OptionSettings& settings);
    std::string get_help_record(Context& ctx) override;
    Value prompt_for_value(Context& ctx) override;
    std::optional<Value> get_default(Context& ctx) override;

private:
    Lazy<std::optional<Value>> callable_default_;
    Lazy<std::string> callable_help_;
    Lazy<std::optional<std::string>> callable_prompt_;
};

// A command: its typed name, description, options in declaration order and body.
struct Command {
    std::string name;
    std::string help;
    std::vector<std::unique_ptr<Option>> params;
    std::function<void(Context&)> body;
};

// What a command body receives: the processed option values by key and the record the
// mnemonic commands share with the key-generation procedure.
struct Context {
    Command* command = nullptr;
    std::map<std::string, Value> params;
    std::map<std::string, Value> obj;
    // The value of option `key` as T; throws std::bad_variant_access for another type.
    template <class T>
    const T& get(const std::string& key) const {
        return std::get<T>(params.at(key));
    }
};

// An option declaration: applied to a command, adds one JITOption to it.
using Decorator = std::function<void(Command&)>;
Decorator jit_option(const std::string& param_decls, const OptionSettings& settings);

// The check of a captive prompt: asks again, in interactive runs, until the value passes
// `processing_func` and, when `confirmation_prompt` is given, is typed a second time alike.
Callback captive_prompt_callback(std::function<Value(const Value&)> processing_func,
                                 std::function<std::string()> prompt,
                                 std::function<std::string()> confirmation_prompt = nullptr,
                                 std::function<std::string()> confirmation_mismatch_msg = nullptr,
                                 bool hide_input = false);

// A producer of "<prompt_func()> ['a', 'b']: ".
std::function<std::string()> choice_prompt_func(std::function<std::string()> prompt_func,
                                                std::vector<std::string> choices);

// Processes the command's arguments (help first, then the options on the command line in
// their order, then the absent ones in declaration order) and runs its body. Throws
// UsageError, HelpShown, Abort and whatever the checks and the body throw. A stray argument
// right after the value of a secret option (a value with spaces, unquoted) is not named in
// the error, since it is most likely part of the secret.
void invoke(Command& command, const std::vector<std::string>& args, std::string_view program_name);

// A command group: its own options stand before the name of one of its commands. Processes
// the group's options as `invoke` does, runs the group's body, then invokes the command with
// the rest of the arguments. A help request before the command name shows the group's help.
void invoke_group(Command& group, std::vector<Command>& commands, const std::vector<std::string>& args,
                  std::string_view program_name);

// Overwrites the characters of every string, which may hold command-line secrets, before
// they are freed.
void wipe_strings(std::vector<std::string>& strings) noexcept;

// The help screen of a command.
std::string command_help(Command& command, Context& ctx, std::string_view program_name);

}  // namespace quelvar::utils::options
