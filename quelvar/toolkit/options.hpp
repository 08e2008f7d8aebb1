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

#include "quelvar/crypto/crypto.hpp"

// Commands and their options: options whose texts are computed when used, the captive prompt
// that keeps asking until a value passes its check, and the reading of the command line with
// its help screens.
namespace quelvar::toolkit::options {

// A usage error on the command line: an unknown option or command, a missing value, a value
// of the wrong type. The run ends with exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Help was shown; the run ends with exit status 0.
struct HelpShown {};

// A value of an option: absent, text (kept as a secret, since it may be one), a whole number,
// a flag, or a processed value (a list of numbers, a list of byte strings, plain text).
using Value = std::variant<std::monostate, crypto::SecretString, std::int64_t, bool, std::string,
                           std::vector<std::uint64_t>, std::vector<crypto::Bytes>>;

// Text of a value for prompts and messages; never used for secrets.
std::string display(const Value& value);

// What a message shows in place of typed text that looks like a mnemonic. The parser's messages
// are English in every run, and so is this text; messages from the catalogs pass their own.
inline constexpr std::string_view HIDDEN_VALUE = "a value that looks like a mnemonic was hidden";
// `text` as typed, or `placeholder` when it looks like a mnemonic (mnemonic::looks_like_mnemonic
// over the shipped word lists) or when the word lists cannot be read to tell. Every message that
// quotes what the user typed where a mnemonic does not belong takes the text from here.
std::string shown_value(std::string_view text, std::string_view placeholder = HIDDEN_VALUE);
// True for text values (secret or plain) that are empty.
bool is_empty_text(const Value& value);
// The text of a text value (secret or plain); throws ArgumentError for any other value.
std::string_view text_of(const Value& value);

// A value, or a producer that computes it when asked: `value_of` resolves either.
template <class T>
using Lazy = std::variant<T, std::function<T()>>;
template <class T>
T value_of(const Lazy<T>& f) {
    if (const auto* producer = std::get_if<std::function<T()>>(&f)) return (*producer)();
    return std::get<T>(f);
}

// What the toolkit makes of a typed value before the option's check: text as typed, a whole
// number (refused as a usage error otherwise), a path of an existing directory, or a whole
// number left as typed for the check to read (so the check's message covers every bad text).
enum class ValueType { text, integer, directory, integer_text };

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

struct Context;

// A command: its typed name, description, options in declaration order and body, and an
// optional check of the options given on the command line, which runs once they are processed
// and before any absent one is asked for: a text it returns is a usage error; what it throws
// ends the run.
struct Command {
    std::string name;
    std::string help;
    std::vector<std::unique_ptr<Option>> params;
    std::function<void(Context&)> body;
    std::function<std::optional<std::string>(Context&)> check_given = nullptr;
};

// What a command body receives: the processed option values by key, and whether the run is
// non-interactive (captive prompts then give up after the first error).
struct Context {
    Command* command = nullptr;
    bool non_interactive = false;
    std::map<std::string, Value> params;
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

// Processes the command's arguments (help first, "-h" being "--help", then the options on the
// command line in their order, the command's check of them, then the absent ones in
// declaration order) and runs its body. Throws
// UsageError, HelpShown, Abort and whatever the checks and the body throw. A stray argument
// right after the value of a secret option (a value with spaces, unquoted) is not named in
// the error, since it is most likely part of the secret.
void invoke(Command& command, const std::vector<std::string>& args, std::string_view program_name,
            bool non_interactive = false);

// A command group: its own options stand before the name of one of its commands. Processes
// the group's options as `invoke` does, runs the group's body (which may set the context's
// non_interactive for the command), then invokes the command with the rest of the arguments.
// A help request before the command name shows the group's help.
void invoke_group(Command& group, std::vector<Command>& commands, const std::vector<std::string>& args,
                  std::string_view program_name);

// An option name as the parser compares it: "--" and the rest with every "-" read as "_", so that
// "--num-validators" and "--num_validators" name the same option. Help shows the declared spelling.
std::string normalised_name(std::string_view name);

// The declared name among `names` that `typed` most likely meant: the one nearest to it (edit
// distance over the normalised names, a swap of two neighbours counting as one edit) when it is
// near enough and no other is as near; absent otherwise.
std::optional<std::string> closest_name(std::string_view typed, const std::vector<std::string>& names);

// Overwrites the characters of every string, which may hold command-line secrets, before
// they are freed.
void wipe_strings(std::vector<std::string>& strings) noexcept;

// The help screen of a command.
std::string command_help(Command& command, Context& ctx, std::string_view program_name);

}  // namespace quelvar::toolkit::options
