/*
 * Turns command-line arguments into typed option values, then runs a command body or prints a help
 * screen. parse_args matches each argument to an Option and collects raw text; process_params
 * converts that text, passes it through the option's callback and stores it in Context::params,
 * filling in absent options by prompt or default. invoke runs these steps for one command;
 * invoke_group runs them for the group's own options and hands the remaining arguments to invoke.
 * Errors about the command line leave as UsageError with the usage text in front. Messages that
 * quote typed text go through must_hide first, so that a mnemonic typed in the wrong place is not
 * echoed.
 */
#include "quelvar/toolkit/options.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::toolkit::options {

namespace text = quelvar::text;
namespace text = text;

namespace {

// True when typed `text` must not stand in a message (see shown_value).
bool must_hide(std::string_view text) {
    try {
        return key_handling::key_derivation::mnemonic::looks_like_mnemonic(
            text, key_handling::key_derivation::mnemonic::WORD_LISTS_PATH);
    } catch (const std::filesystem::filesystem_error&) {
        return true;  // a word list cannot be read, so nothing tells that the text is not a mnemonic
    } catch (const exceptions::ArgumentError&) {
        return true;  // a word list is not UTF-8: the same
    }
}

// What a message shows for the stray argument `stray.front()`: HIDDEN_VALUE when it looks like a
// mnemonic, or when the words typed around it without quotes do: the arguments from it up to the
// next option, with or without `before`, the value of the option just before it. The argument as
// typed otherwise.
std::string shown_stray(std::span<const std::string> stray, std::string_view before) {
    // The length fits the longer of the two joined texts exactly: `before`, then a blank and an
    // argument for each one taken. With `before` of 7 characters and arguments of 7 and 4 it is 7
    // + 8 + 5 = 20, the size of the three words with two blanks.
    std::size_t end = 0, length = before.size();
    while (end < stray.size() && !stray[end].starts_with("--")) length += stray[end++].size() + 1;
    // Joined in wiped memory: together they may be a mnemonic.
    crypto::SecretString run;
    // Reserving the full length up front keeps the appends below from having to grow the buffer
    // while it holds possible mnemonic words.
    run.reserve(length);
    for (std::size_t k = 0; k < end; ++k) {
        if (k > 0) run.push_back(' ');
        for (const char c : stray[k]) run.push_back(c);
    }
    crypto::SecretString after_before;
    after_before.reserve(length);
    for (const char c : before) after_before.push_back(c);
    after_before.push_back(' ');
    for (const char c : run.view()) after_before.push_back(c);
    // The second text matters when the first word of an unquoted mnemonic was taken as an option's
    // value and only the other words are stray. With an empty `before` it would merely be the run
    // with a leading blank, so it is not tested.
    if (must_hide(run.view()) || (!before.empty() && must_hide(after_before.view()))) return std::string(HIDDEN_VALUE);
    // The first argument is still tested alone here, because it may hold a whole quoted mnemonic
    // while the joined run with its neighbours does not look like one.
    return shown_value(stray.front());
}

// The placeholder after the option's name in help. integer_text reads INTEGER like integer,
// although convert leaves its text unread, because the user is expected to type a number in both
// cases.
std::string metavar(const Option& option) {
    if (option.is_flag()) return "";
    switch (option.type()) {
        case ValueType::integer:
        case ValueType::integer_text:
            return " INTEGER";
        case ValueType::directory:
            return " DIRECTORY";
        case ValueType::text:
            break;
    }
    return " TEXT";
}

// The width that help screens are wrapped to: the terminal's, 80 columns elsewhere.
std::size_t help_width() { return terminal::current().columns(terminal::Channel::output).value_or(80); }

// `help` wrapped to `width` columns after an indent of `indent` blanks on every line but the
// first, which the caller has filled.
std::string indented(std::string_view help, std::size_t indent, std::size_t width) {
    // Help texts keep at least this many columns on narrow terminals.
    constexpr std::size_t narrowest = 20;
    std::string out;
    bool first = true;
    // The comparison comes before the subtraction because the sizes are unsigned and would wrap
    // round. At width 40 and indent 32 the 8 columns left are raised to 20, so lines may then
    // reach column 52, past the terminal's edge.
    for (const std::string_view line :
         text::unicode::wrap_lines(help, std::max(narrowest, width > indent ? width - indent : 0),
                                   text::unicode::LineBreaks::between_words_and_wide_characters)) {
        if (!first) out += "\n" + std::string(indent, ' ');
        out += line;
        first = false;
    }
    return out;
}

// One option or command of a help screen: its name, then its help in a column of its own from
// column 32, wrapped to the help width.
std::string help_line(const std::string& left, const std::string& help) {
    constexpr std::size_t column = 32;
    std::string line = "  " + left;
    // The strict comparison leaves at least one blank between name and help. A `left` of 29
    // characters makes 31 with its indent and is padded by one; one of 30 makes 32 and sends the
    // help to the next line.
    if (line.size() < column) {
        line.resize(column, ' ');
    } else {
        line += "\n" + std::string(column, ' ');
    }
    return line + indented(help, column, help_width()) + "\n";
}

std::string usage_line(std::string_view program_name, const Command& command) {
    return "Usage: " + std::string(program_name) + " " + command.name + " [OPTIONS]";
}

// The help screen of a command or a group: usage, description, the listed options, then
// `trailer` (the group's commands).
std::string help_screen(const std::string& usage, Command& command, Context& ctx, const std::string& trailer = {}) {
    std::string screen = usage + "\n\n";
    if (!command.help.empty()) screen += "  " + indented(command.help, 2, help_width()) + "\n\n";
    screen += "Options:\n";
    // get_help_record is virtual and takes the context, so a JITOption recomputes its help text at
    // this point.
    for (auto& param : command.params) {
        if (!param->hidden()) screen += param->get_help_record(ctx);
    }
    // --help is handled by parse_args itself and is no entry of `params`, so its line is added by
    // hand.
    return screen + help_line("--help", "Show this message and exit.") + trailer;
}

using UsageErrorOf = std::function<UsageError(const std::string&)>;

// The usage errors of one command line: the usage, where to find help, and the message.
UsageErrorOf usage_errors(std::string usage, std::string try_help) {
    // The closure owns both strings, so it can be passed around without regard to the lifetime of
    // the arguments it was built from.
    return [usage = std::move(usage), try_help = std::move(try_help)](const std::string& message) {
        return UsageError(usage + "\n" + try_help + "\n\nError: " + message);
    };
}

// Both sides are normalised, so "--num_validators" finds an option declared as "--num-validators".
// The pointer refers to an object owned by command.params, and null means that no option has the
// name.
Option* find_option(Command& command, std::string_view name) {
    const std::string wanted = normalised_name(name);
    for (auto& param : command.params) {
        if (normalised_name(param->name()) == wanted) return param.get();
    }
    return nullptr;
}

// The edit distance of `a` and `b`: insertions, deletions, replacements and swaps of two
// neighbouring characters, each counting one.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; row
    // and column 0 are pure deletions and insertions. Characters here are bytes.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap continues from the state before both characters. For "chian" and "chain",
            // d[4][4] becomes d[2][2] + 1 = 1, where replacements alone would make it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The line that follows "No such option" when one option of `command` is close to `typed`.
std::string option_suggestion(const Command& command, std::string_view typed) {
    // --help is a valid name without being in `params`, so it is added for a typo such as "--hlep"
    // to find it.
    std::vector<std::string> names = {"--help"};
    for (const auto& param : command.params) names.push_back(param->name());
    const auto closest = closest_name(typed, names);
    return closest ? "\nDid you mean " + *closest + "?" : std::string();
}

// The Option pointers are borrowed from the command, which must outlive this and keep its `params`
// unchanged. A given flag is an entry with empty text; its presence alone means true.
struct ParsedArgs {
    std::vector<std::pair<Option*, crypto::SecretString>> given;  // in command-line order, last occurrence wins
    bool help = false;
    std::vector<std::string> rest;  // from the first argument that is not an option on (groups only)
};

// Splits the arguments into options with raw text, without converting anything or running
// callbacks. With `stop_at_positional` the first argument that is no option ends the parse and
// starts `rest`; without it, such an argument is an error.
ParsedArgs parse_args(Command& command, const std::vector<std::string>& args, bool stop_at_positional,
                      const UsageErrorOf& usage_error) {
    ParsedArgs parsed;
    const Option* secret_before = nullptr;  // the secret option whose value the last argument was
    std::string_view value_before;          // the value of another option that the last argument held
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Both memories are cleared on every round, so they describe only the argument directly
        // before this one. After a flag or a help request nothing is remembered.
        const Option* after_secret = std::exchange(secret_before, nullptr);
        const std::string_view after_value = std::exchange(value_before, {});
        // Comes before the test for "--", which "-h" would fail and so be taken for a stray
        // argument. The parse goes on after a help request, so an unknown option further along
        // still raises its error.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            if (stop_at_positional) {
                parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
                break;
            }
            // Nothing of the stray argument is quoted here, not even through shown_stray: the
            // secret may be a password, which a test for mnemonics would not recognise.
            if (after_secret != nullptr) {
                throw usage_error("Got unexpected extra argument after the value of '" + after_secret->name() +
                                  "'. A value with spaces must be put in quotes.");
            }
            const auto stray = std::span<const std::string>(args).subspan(i);
            throw usage_error("Got unexpected extra argument (" + shown_stray(stray, after_value) + ")");
        }
        // Only the first '=' separates, so "--name=a=b" gives the value "a=b". Without one,
        // `equals` is npos and substr returns the whole argument.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        Option* option = find_option(command, name);
        if (option == nullptr) {
            // "--" and a mnemonic in one argument is shown as neither.
            if (must_hide(name.substr(2))) throw usage_error("No such option: " + std::string(HIDDEN_VALUE));
            throw usage_error("No such option: " + std::string(name) + option_suggestion(command, name));
        }
        crypto::SecretString value;
        if (option->is_flag()) {
            if (equals != std::string_view::npos) {
                throw usage_error("Option '" + std::string(name) + "' does not take a value.");
            }
        } else if (equals != std::string_view::npos) {
            // "--name=" is accepted as an empty value, unlike a bare "--name" at the end of the
            // line, which is an error.
            value_before = arg.substr(equals + 1);
            value.assign(value_before);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so "--name --help" gives `name`
            // the value "--help" and asks for no help.
            value_before = args[++i];
            value.assign(value_before);
        } else {
            throw usage_error("Option '" + std::string(name) + "' requires an argument.");
        }
        // A secret value is remembered by its option alone, never by its text, so that no later
        // message can be built from it.
        if (option->secret() && !option->is_flag()) {
            secret_before = option;
            value_before = {};
        }
        // Removing the earlier entry and appending also moves the option to its last position:
        // "--a 1 --b 2 --a 3" is processed as b = 2, then a = 3. Callbacks that look at ctx.params
        // depend on that order.
        std::erase_if(parsed.given, [option](const auto& entry) { return entry.first == option; });
        parsed.given.emplace_back(option, std::move(value));
    }
    return parsed;
}

// Fills ctx.params in three steps: options given on the command line, the command's check of them,
// then the absent options. A failure among the given ones thus shows before the user is asked
// anything.
void process_params(Command& command, ParsedArgs& parsed, Context& ctx, const UsageErrorOf& usage_error) {
    auto finish = [&ctx](Option& option, Value value) {
        // The callback's result is what gets stored, and it runs before its own key is set. It can
        // see only the options finished before it.
        if (option.callback()) value = option.callback()(ctx, option, std::move(value));
        ctx.params[option.key()] = std::move(value);
    };
    for (auto& [option, given] : parsed.given) {
        Value value;
        if (option->is_flag()) {
            value = true;
        } else {
            try {
                value = option->convert(given);
            } catch (const UsageError& e) {
                // convert knows neither the option's name nor the usage, so its bare message is
                // wrapped here. Errors from callbacks are outside this try and pass through as
                // they are.
                throw usage_error("Invalid value for '" + option->name() + "': " + e.what());
            }
        }
        finish(*option, std::move(value));
    }
    if (command.check_given) {
        // At this point ctx.params normally holds just the given options, so the check can tell a
        // given option from an absent one by its key.
        if (const auto problem = command.check_given(ctx)) throw usage_error(*problem);
    }
    for (auto& param : command.params) {
        // The test is on the key, so a value that an earlier callback put into ctx.params also
        // keeps its option from being prompted for or defaulted.
        if (ctx.params.contains(param->key())) continue;
        Value value;
        if (param->is_flag()) {
            value = false;
        } else if (param->has_prompt()) {
            value = param->prompt_for_value(ctx);
        } else if (auto default_value = param->get_default(ctx)) {
            // A default skips convert and goes straight to the callback, so it must already have
            // the type the callback expects. With neither prompt nor default, the callback
            // receives the empty std::monostate.
            value = std::move(*default_value);
        }
        finish(*param, std::move(value));
    }
}

// Overwrites the strings it watches when it goes out of scope.
struct StringsWiper {
    // Held by reference, so the vector must outlive the wiper. Declaring the wiper after its
    // vector ensures this, also when an exception unwinds the scope.
    std::vector<std::string>& strings;
    ~StringsWiper() { wipe_strings(strings); }
};

}  // namespace

std::string normalised_name(std::string_view name) {
    // A leading "--" is kept, so "--num-validators" becomes "--num_validators". Names without it,
    // such as command names, are rewritten from their first character.
    const std::size_t start = name.starts_with("--") ? 2 : 0;
    std::string normalised(name);
    std::replace(normalised.begin() + static_cast<std::ptrdiff_t>(start), normalised.end(), '-', '_');
    return normalised;
}

std::optional<std::string> closest_name(std::string_view typed, const std::vector<std::string>& names) {
    const std::string wanted = normalised_name(typed);
    std::optional<std::string> closest;
    std::size_t best = 0;
    bool tied = false;
    for (const auto& name : names) {
        const std::string candidate = normalised_name(name);
        const std::size_t distance = edit_distance(wanted, candidate);
        // Near enough: at most one edit in three characters of the name, and at most three.
        const std::size_t length = candidate.size() - (candidate.starts_with("--") ? 2 : 0);
        // For "--chain" the length is 5: one edit passes as 3 <= 5, two fail as 6 > 5. A name of
        // one or two characters matches only exactly.
        if (distance > 3 || distance * 3 > length) continue;
        // A strictly nearer name also clears a tie among farther ones; only a tie at the final
        // best distance leaves the result absent. The result is the declared spelling, not the
        // normalised one.
        if (!closest || distance < best) {
            closest = name;
            best = distance;
            tied = false;
        } else if (distance == best) {
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return closest;
}

std::string shown_value(std::string_view text, std::string_view placeholder) {
    return std::string(must_hide(text) ? placeholder : text);
}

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

bool is_empty_text(const Value& value) {
    // Non-text values count as not empty, including std::monostate, so a captive prompt still asks
    // for confirmation of a number or a list.
    if (const auto* s = std::get_if<crypto::SecretString>(&value)) return s->empty();
    if (const auto* s = std::get_if<std::string>(&value)) return s->empty();
    return false;
}

// The view points into `value` and must not outlive it.
std::string_view text_of(const Value& value) {
    if (const auto* s = std::get_if<crypto::SecretString>(&value)) return s->view();
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    throw exceptions::ArgumentError("Expected a text value.");
}

void wipe_strings(std::vector<std::string>& strings) noexcept {
    for (auto& item : strings) {
        // Growing to the full capacity brings characters left behind by an earlier, longer content
        // within reach of the wipe. It does not reallocate, which would free the old buffer
        // unwiped and could throw in this noexcept function.
        item.resize(item.capacity());
        crypto::wipe(item.data(), item.size());
        item.clear();
    }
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
    // The key is the name without "--" and with underscores: "--num-validators" is stored in
    // ctx.params under "num_validators".
    key_ = name_.substr(name_.starts_with("--") ? 2 : 0);
    std::replace(key_.begin(), key_.end(), '-', '_');
    // An explicit type wins; otherwise only a std::int64_t default makes an integer option. The
    // type is fixed here and does not follow a default that is computed again later.
    if (settings.type) {
        type_ = *settings.type;
    } else if (default_ && std::holds_alternative<std::int64_t>(*default_)) {
        type_ = ValueType::integer;
    } else {
        type_ = ValueType::text;
    }
}

std::string Option::get_help_record(Context& /*ctx*/) { return help_line(name_ + metavar(*this), help_); }

Value Option::convert(const crypto::SecretString& given) const {
    switch (type_) {
        case ValueType::integer:
            if (const auto n = text::read_int64(given.view())) return *n;
            throw UsageError("'" + shown_value(given.view()) + "' is not a valid integer.");
        case ValueType::directory: {
            const std::filesystem::path path(given.view());
            std::error_code ec;
            // The error_code overloads do not throw, so a path that cannot be examined is reported
            // as not existing instead of ending the run with a filesystem error.
            if (!std::filesystem::exists(path, ec)) {
                throw UsageError("Directory '" + shown_value(given.view()) + "' does not exist.");
            }
            if (!std::filesystem::is_directory(path, ec)) {
                throw UsageError("Directory '" + shown_value(given.view()) + "' is a file.");
            }
            // The path is only checked; the value stays the text as typed.
            return given;
        }
        case ValueType::text:
        case ValueType::integer_text:
            break;
    }
    return given;
}

Value Option::prompt_for_value(Context& ctx) {
    const auto default_value = get_default(ctx);
    std::optional<std::string> default_text;
    // A default that holds std::monostate means no value, so the prompt offers none.
    if (default_value && !std::holds_alternative<std::monostate>(*default_value))
        default_text = display(*default_value);
    for (;;) {
        const auto answer = prompts::prompt(prompt_.value_or(""), default_text, hide_input_);
        try {
            // Only text that does not fit the type leads to another question. The prompt itself
            // stands outside the try, so what it throws leaves the loop.
            return convert(answer);
        } catch (const UsageError& e) {
            prompts::tell(std::string("Error: ") + e.what());
        }
    }
}

std::optional<Value> Option::get_default(Context& /*ctx*/) { return default_; }

// The producers run once here to fill the base class, and that first default decides the option's
// type. They are read from `settings` because the members that keep them are not yet constructed
// when the base is.
JITOption::JITOption(const std::string& param_decls, const OptionSettings& settings)
    : Option(param_decls, value_of(settings.default_value), value_of(settings.help), value_of(settings.prompt),
             settings),
      callable_default_(settings.default_value),
      callable_help_(settings.help),
      callable_prompt_(settings.prompt) {}

std::string JITOption::get_help_record(Context& ctx) {
    // The fresh text is written to the base's field, which the base method then reads; the two
    // overrides below work the same way.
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
    // The settings are captured by value, so one decorator can be applied to several commands,
    // each getting its own JITOption.
    return [param_decls, settings](Command& command) {
        command.params.push_back(std::make_unique<JITOption>(param_decls, settings));
    };
}

Callback captive_prompt_callback(std::function<Value(const Value&)> processing_func,
                                 std::function<std::string()> prompt_text,
                                 std::function<std::string()> confirmation_prompt,
                                 std::function<std::string()> confirmation_mismatch_msg, bool hide_input) {
    // Calling an empty std::function throws std::bad_function_call, so a missing mismatch message
    // is replaced by an empty text.
    if (!confirmation_mismatch_msg) confirmation_mismatch_msg = [] { return std::string(); };
    return [=](Context& ctx, const Option&, Value user_input) -> Value {
        // One attempt without confirmation: a ValidationError goes to the caller, as nobody is
        // there to answer again.
        if (ctx.non_interactive) return processing_func(user_input);
        for (;;) {
            try {
                Value processed_input = processing_func(user_input);
                if (confirmation_prompt && !is_empty_text(processed_input)) {
                    const auto confirmation = prompts::prompt(confirmation_prompt(), std::nullopt, hide_input);
                    // The processed forms are compared, so two spellings that process to the same
                    // value agree. A confirmation that fails processing itself lands in the same
                    // catch as a mismatch.
                    if (processing_func(Value(confirmation)) != processed_input) {
                        throw exceptions::ValidationError(confirmation_mismatch_msg());
                    }
                }
                return processed_input;
            } catch (const exceptions::ValidationError& e) {
                prompts::tell(e.what());
                // The new answer starts the whole round again, confirmation included. It does not
                // pass through Option::convert, so `processing_func` must accept typed text even
                // for an integer option.
                user_input = prompts::prompt(prompt_text(), std::nullopt, hide_input);
            }
        }
    };
}

std::function<std::string()> choice_prompt_func(std::function<std::string()> prompt_func,
                                                std::vector<std::string> choices) {
    return [prompt_func = std::move(prompt_func), choices = std::move(choices)] {
        const std::string text = prompt_func();
        const auto [body, space] = prompts::split_colon_space(text);
        // The space split off before the colon is put back after the list, so a prompt that has a
        // blank in front of its colon keeps it there.
        return std::string(body) + " " + text::render_list(choices) + std::string(space) + ": ";
    };
}

std::string command_help(Command& command, Context& ctx, std::string_view program_name) {
    return help_screen(usage_line(program_name, command), command, ctx);
}

void invoke(Command& command, const std::vector<std::string>& args, std::string_view program_name,
            bool non_interactive) {
    const UsageErrorOf usage_error =
        usage_errors(usage_line(program_name, command),
                     "Try '" + std::string(program_name) + " " + command.name + " --help' for help.");
    Context ctx{.command = &command, .non_interactive = non_interactive, .params = {}};
    ParsedArgs parsed = parse_args(command, args, false, usage_error);
    // Help is shown before any option is processed, so a help request triggers no callback, prompt
    // or warning about secrets.
    if (parsed.help) {
        terminal::current().write(command_help(command, ctx, program_name));
        throw HelpShown{};
    }
    // Looks only at options given as arguments; a secret typed at a prompt draws no warning.
    // stderr keeps the text apart from the command's own output.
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
    const UsageErrorOf usage_error = usage_errors(usage, "Try '" + std::string(program_name) + " --help' for help.");
    Context ctx{.command = &group, .non_interactive = false, .params = {}};
    ParsedArgs parsed = parse_args(group, args, true, usage_error);
    // The remaining arguments may hold secrets meant for the command, so they are wiped on every
    // way out, errors included.
    const StringsWiper rest_wiper{parsed.rest};
    if (parsed.help) {
        std::string commands_list = "\nCommands:\n";
        for (const auto& command : commands) commands_list += help_line(command.name, command.help);
        terminal::current().write(help_screen(usage, group, ctx, commands_list));
        throw HelpShown{};
    }
    process_params(group, parsed, ctx, usage_error);
    if (parsed.rest.empty()) throw usage_error("Missing command.");
    const auto command =
        std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == parsed.rest.front(); });
    if (command == commands.end()) {
        const std::string shown = shown_stray(parsed.rest, {});
        std::vector<std::string> names;
        for (const auto& c : commands) names.push_back(c.name);
        // A hidden value differs from the typed word, and then no suggestion is made, since a name
        // close to it would hint at what was typed.
        const auto closest = shown == parsed.rest.front() ? closest_name(shown, names) : std::nullopt;
        throw usage_error("No such command '" + shown + "'." + (closest ? "\nDid you mean " + *closest + "?" : ""));
    }
    // The group's body runs only once the command is known, so a mistyped name causes none of its
    // effects. It must run before invoke, because it may set ctx.non_interactive, which is passed
    // on below.
    if (group.body) group.body(ctx);
    std::vector<std::string> command_args(parsed.rest.begin() + 1, parsed.rest.end());
    // These are separate copies, so they need a wiper of their own; it runs after invoke has
    // returned or thrown.
    const StringsWiper command_args_wiper{command_args};
    invoke(*command, command_args, program_name, ctx.non_interactive);
}

}  // namespace quelvar::toolkit::options
