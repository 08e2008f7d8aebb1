#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/entry_point.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/toolkit/options.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace entry_point = quelvar::entry_point;
namespace mnemonic = quelvar::key_handling::key_derivation::mnemonic;
namespace options = quelvar::toolkit::options;
namespace support = quelvar::fuzz::support;
namespace terminal = quelvar::toolkit::terminal;

namespace {

// The names the mechanism is fuzzed with (the program takes its own from its declarations).
const std::vector<std::string> SECRET_NAMES = {"--mnemonic", "--mnemonic-password", "--keystore_password"};

// No run of this many bytes of a secret value may stand in the area, unless the shown line holds
// the same run (as "***" or an option name).
constexpr std::size_t PIECE = 4;

// Every run of PIECE bytes of `text`.
std::unordered_set<std::string_view> pieces_of(std::string_view text) {
    std::unordered_set<std::string_view> pieces;
    for (std::size_t at = 0; at + PIECE <= text.size(); ++at) pieces.insert(text.substr(at, PIECE));
    return pieces;
}

// The line that the area shows when a secret is hidden, and the secret values it leaves out:
// the value of a secret option is the next argument, or the text after "=".
struct Shown {
    std::string line;
    std::vector<std::string_view> secrets;
};

Shown shown_of(const std::vector<std::string_view>& args) {
    Shown shown{.line = std::string(args.front()), .secrets = {}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto arg = args[i];
        shown.line += ' ';
        const auto secret = std::find_if(SECRET_NAMES.begin(), SECRET_NAMES.end(), [arg](std::string_view name) {
            return arg == name || arg.starts_with(std::string(name) + "=");
        });
        if (secret == SECRET_NAMES.end()) {
            shown.line += arg;
        } else if (arg.size() > secret->size()) {
            shown.line += std::string(*secret) + "=***";
            shown.secrets.push_back(arg.substr(secret->size() + 1));
        } else if (i + 1 < args.size()) {
            shown.line += std::string(arg) + " ***";
            shown.secrets.push_back(args[++i]);
        } else {
            shown.line += arg;
        }
    }
    return shown;
}

// A terminal that shows nothing and whose input has ended.
class SilentTerminal final : public terminal::Terminal {
public:
    void write(std::string_view) override {}
    std::optional<quelvar::crypto::SecretString> read_line(std::string_view, bool) override { return std::nullopt; }
    bool input_is_terminal() const override { return false; }
    bool output_is_terminal() const override { return false; }
    void read_key() override {}
};

// The arguments after the program's name before the toolkit's parser, as a group with one
// command "demo" whose options take a whole number, a directory, text and nothing: a usage error
// names no argument, nor the value after "=" or the name of an unknown option, that looks like a
// mnemonic.
void check_usage_errors(const std::vector<std::string_view>& args) {
    SilentTerminal silent;
    const terminal::ScopedTerminal scope(silent);
    std::vector<options::Command> commands(1);
    commands[0].name = "demo";
    options::jit_option("--n", {.default_value = std::optional<options::Value>(std::int64_t{0})})(commands[0]);
    options::jit_option("--dir", {.type = options::ValueType::directory})(commands[0]);
    options::jit_option("--p", {.type = options::ValueType::text})(commands[0]);
    options::jit_option("--f", {.is_flag = true})(commands[0]);
    options::Command group;
    group.name = "quelvar";
    std::vector<std::string> given(args.begin() + 1, args.end());
    std::string message;
    try {
        options::invoke_group(group, commands, given, "quelvar");
        return;
    } catch (const options::UsageError& e) {
        message = e.what();
    } catch (const options::HelpShown&) {
        return;
    }
    for (const std::string_view view : given) {
        const auto equals = std::min(view.find('='), view.size());
        const auto name = view.substr(0, equals);
        for (const auto typed : {view, name.substr(name.starts_with("--") ? 2 : 0), view.substr(equals)}) {
            if (typed.empty() || message.find(typed) == std::string::npos) continue;
            support::check(
                !mnemonic::looks_like_mnemonic(typed, quelvar::key_handling::key_derivation::mnemonic::WORD_LISTS_PATH),
                "a usage error repeats an argument that looks like a mnemonic");
        }
    }
}

bool inside(const char* p, const std::vector<char>& area) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(area.data());
    return at >= begin && at < begin + area.size();
}

}  // namespace

// The input's NUL-separated parts are the arguments, the first the program's name, laid out one
// after the other in one area as the kernel lays out a process's arguments. After HiddenArguments
// argv points at copies outside the area, which shows the program's name alone; after show(), an
// area without a secret is as it was, and one with a secret shows the arguments as one line
// with each secret value as "***", as much as fits, then NUL bytes and a last byte that is not
// NUL; no run of PIECE bytes of a secret value stands in it unless the line holds that run too.
// The same arguments then go through the toolkit's parser (check_usage_errors).
int quelvar::fuzz::fuzz_hidden_arguments(const std::uint8_t* data, std::size_t size) {
    const auto input = support::text_of(data, size);
    std::vector<std::string_view> args;
    for (std::size_t start = 0; start <= input.size();) {
        const auto end = std::min(input.find('\0', start), input.size());
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    // The area is the input with a NUL after the last argument, in an allocation of its exact size.
    std::vector<char> area(input.size() + 1, '\0');
    std::copy(input.begin(), input.end(), area.begin());
    const std::vector<char> before = area;
    std::vector<char*> argv;
    for (std::size_t at = 0; at < area.size(); at += std::string_view(area.data() + at).size() + 1) {
        argv.push_back(area.data() + at);
    }
    argv.push_back(nullptr);
    support::check(argv.size() == args.size() + 1, "the argument area was laid out wrongly");
    const auto shown = shown_of(args);
    const auto argc = static_cast<int>(args.size());

    entry_point::HiddenArguments hidden(argc, argv.data());
    for (std::size_t i = 0; i < args.size(); ++i) {
        support::check(argv[i] != nullptr && !inside(argv[i], area), "argv still points into the area");
        support::check(std::string_view(argv[i]) == args[i], "argv points at a copy that differs from its argument");
    }
    // Until show(), the area holds the program's name and nothing else.
    support::check(std::string_view(area.data(), args.front().size()) == args.front() &&
                       std::all_of(area.begin() + static_cast<std::ptrdiff_t>(args.front().size()), area.end(),
                                   [](char c) { return c == '\0'; }),
                   "the area holds more than the program's name before the line is shown");
    hidden.show(SECRET_NAMES);
    support::check(argv.back() == nullptr, "argv lost its closing null pointer");
    check_usage_errors(args);
    if (shown.secrets.empty()) {
        support::check(area == before, "the area changed although no secret was given");
        return 0;
    }
    const std::string_view bytes(area.data(), area.size());
    const auto in_line = pieces_of(shown.line);
    const auto in_area = pieces_of(bytes);
    for (const auto secret : shown.secrets) {
        for (const auto piece : pieces_of(secret)) {
            support::check(in_line.contains(piece) || !in_area.contains(piece),
                           "the area still holds a piece of a secret value");
        }
    }
    const auto length = std::min(shown.line.size(), area.size() - 2);
    support::check(bytes.substr(0, length) == std::string_view(shown.line).substr(0, length),
                   "the area does not show the line of the arguments");
    support::check(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end() - 1,
                               [](char c) { return c == '\0'; }),
                   "the area holds more than the line");
    support::check(bytes.back() != '\0', "the area's last byte is NUL, which shows its length");
    return 0;
}
