/*
 * Holds what several commands share: access to catalog texts, the options for the chain and the
 * start index, and the progress display. Texts are mostly passed around as functions that look
 * them up when called, so an option can be declared before its text is needed. The chain is
 * settled in three steps that belong together: devnet_chain_setting_option validates the setting,
 * check_devnet_given keeps it apart from --chain, and chosen_chain turns whichever was given into
 * the setting to use.
 */
#include "quelvar/cli/common.hpp"

#include <vector>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/languages.hpp"

namespace quelvar::cli::common {

namespace catalogs = quelvar::cli::catalogs;
namespace languages = quelvar::text::languages;
namespace options = toolkit::options;
namespace progress = os::progress;
namespace validation = quelvar::cli::validation;
using options::Value;

namespace {

// The catalog text of each step's progress bar: catalog, section, key.
struct Label {
    // These views own nothing. They stay valid because label_of fills them from string literals
    // only, which last for the whole run.
    std::string_view module_path, section, key;
};

// There is no default, so a compiler that warns about unhandled enumerators can name a new step
// that lacks a label. The last step breaks out to the return at the end, which covers every path.
Label label_of(progress::Step step) {
    switch (step) {
        case progress::Step::key_creation:
            return {"credentials", "from_mnemonic", "msg_key_creation"};
        case progress::Step::keystore_creation:
            return {"credentials", "export_keystores", "msg_keystore_creation"};
        case progress::Step::deposit_data_creation:
            return {"credentials", "export_deposit_data_json", "msg_depositdata_creation"};
        case progress::Step::keystore_verification:
            return {"credentials", "verify_keystores", "msg_keystore_verification"};
        case progress::Step::bls_to_execution_change_creation:
            return {"credentials", "export_bls_to_execution_change_json", "msg_bls_to_execution_change_creation"};
        case progress::Step::deposit_verification:
            return {"utils/validation", "verify_deposit_data_json", "msg_deposit_verification"};
        case progress::Step::voluntary_exit_creation:
            return {"cli/generate_exit", "generate_exit", "msg_exit_creation"};
        case progress::Step::voluntary_exit_verification:
            return {"cli/generate_exit", "generate_exit", "msg_exit_verification"};
        case progress::Step::bls_to_execution_change_verification:
            break;
    }
    return {"utils/validation", "verify_bls_to_execution_change_json", "msg_bls_to_execution_change_verification"};
}

// Matches against all known names, "prater" included, so that chain can still be entered although
// the first prompt does not list it.
Value process_chain(const Value& value) {
    const auto text = options::text_of(value);
    return languages::closest_match(text, protocol::settings::chain_names(), options::shown_value(text));
}

// The chain prompt: all known names, or all but "prater".
std::function<std::string()> chain_prompt(std::string_view module_path, std::string_view section, std::string_view key,
                                          bool with_prater) {
    // A copy of the list, so erasing a name here leaves the one that process_chain matches against
    // untouched.
    std::vector<std::string> names = protocol::settings::chain_names();
    if (!with_prater) std::erase(names, std::string(protocol::settings::PRATER));
    return options::choice_prompt_func(catalog_text(module_path, section, key, "prompt"), names);
}

}  // namespace

// Every occurrence of a placeholder is replaced: with the pair "total" and "3", the text "{total}
// of {total}" becomes "3 of 3". A pair without a placeholder in the text has no effect, and a
// placeholder without a pair stays as it is.
std::string filled(std::string text, const std::vector<std::pair<std::string_view, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + std::string(name) + "}";
        // The search goes on behind the inserted value. Started at the same place again, it would
        // never end for a value that contains its own placeholder.
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

std::function<std::string()> catalog_text(std::string_view module_path, std::string_view section, std::string_view key,
                                          std::string_view member) {
    // The names are copied into strings because the function may be called long after the views
    // passed in have lost their text.
    return [module_path = std::string(module_path), section = std::string(section), key = std::string(key),
            member = std::string(member)] {
        // An empty member means that the text sits directly under the key; otherwise the path has
        // two steps, such as "arg_chain" and then "help".
        if (member.empty()) return catalogs::load_text({key}, module_path, section);
        return catalogs::load_text({key, member}, module_path, section);
    };
}

// Wraps catalog_text in the optional that an option's prompt returns; here it always holds a text.
std::function<std::optional<std::string>()> catalog_prompt(std::string_view module_path, std::string_view section,
                                                           std::string_view key) {
    return [producer = catalog_text(module_path, section, key, "prompt")] {
        return std::optional<std::string>(producer());
    };
}

// Looks the text up at once, while text() and prompt() below return functions that do so at each
// call.
std::string Texts::message(std::string_view key) const {
    return catalogs::load_text({std::string(key)}, module_path, section);
}

// The returned function keeps its own copies of the names, so it does not depend on this Texts
// object staying alive.
std::function<std::string()> Texts::text(std::string_view key, std::string_view member) const {
    return catalog_text(module_path, section, key, member);
}

std::function<std::optional<std::string>()> Texts::prompt(std::string_view key) const {
    return catalog_prompt(module_path, section, key);
}

std::string shown_value(std::string_view text) {
    return options::shown_value(text, catalogs::load_text({"msg_value_hidden"}, "utils/validation", "shown_value"));
}

// A default arrives as an integer and typed input as text; each goes to the validate_int_range
// overload for its form, with the same bounds.
std::int64_t int_in_range(const Value& value, std::int64_t low, std::int64_t high) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return validation::validate_int_range(*n, low, high);
    return validation::validate_int_range(options::text_of(value), low, high);
}

// Two prompts are built: the first one shown leaves out "prater", while the one given to the
// callback lists all names. Both take their wording from the same catalog entry.
void chain_option(options::Command& command, std::string_view module_path, std::string_view section,
                  std::string_view key) {
    const auto first_prompt = chain_prompt(module_path, section, key, false);
    options::jit_option("--chain", {.default_value = std::optional<Value>(std::string(protocol::settings::MAINNET)),
                                    .help = catalog_text(module_path, section, key, "help"),
                                    .prompt = [first_prompt] { return std::optional<std::string>(first_prompt()); },
                                    .callback = options::captive_prompt_callback(
                                        process_chain, chain_prompt(module_path, section, key, true)),
                                    .type = options::ValueType::text})(command);
}

void validator_start_index_option(options::Command& command, std::string_view module_path, std::string_view section) {
    constexpr std::string_view KEY = "arg_validator_start_index";
    options::jit_option("--validator_start_index",
                        {.default_value = std::optional<Value>(std::int64_t{0}),
                         .help = catalog_text(module_path, section, KEY, "help"),
                         .prompt = catalog_prompt(module_path, section, KEY),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value { return int_in_range(value, 0, 4294967296); },
                             catalog_text(module_path, section, KEY, "prompt"))})(command);
}

// The message is shown only when validation yields an address; otherwise the empty result goes
// back without a word.
std::optional<std::string> withdrawal_address(const std::optional<std::string_view>& address) {
    std::optional<std::string> normalized = validation::validate_zel1_withdrawal_address(address);
    if (normalized) {
        toolkit::prompts::echo("\n" +
                               catalogs::load_text({"msg_ECDSA_hex_addr_withdrawal"}, "utils/validation",
                                                   "validate_zel1_withdrawal_address") +
                               "\n");
    }
    return normalized;
}

// A key that is absent and one that holds the empty alternative both count as not given. Any other
// value counts, including a default, so the answer depends on when this is asked.
bool given(const options::Context& ctx, const std::string& key) {
    const auto it = ctx.params.find(key);
    return it != ctx.params.end() && !std::holds_alternative<std::monostate>(it->second);
}

// The callback parses the setting only to have it checked while the options are handled, and drops
// the result. The option keeps its text, which chosen_chain parses again.
void devnet_chain_setting_option(options::Command& command, std::string_view module_path, std::string_view section,
                                 std::string_view key) {
    options::jit_option("--devnet_chain_setting",
                        {.help = catalog_text(module_path, section, key, "help"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             // An option that was not given has no text to parse and passes
                             // through unchanged.
                             if (!std::holds_alternative<std::monostate>(value)) {
                                 (void)protocol::settings::devnet_chain_setting_from_json(options::text_of(value));
                             }
                             return value;
                         },
                         .type = options::ValueType::text})(command);
}

// Has to run before defaults are filled in: --chain defaults to mainnet, and that default would
// count as given and clash with every devnet setting.
std::optional<std::string> check_devnet_given(options::Context& ctx) {
    if (!given(ctx, "devnet_chain_setting")) return std::nullopt;
    if (given(ctx, "chain")) return "Options '--chain' and '--devnet_chain_setting' exclude each other.";
    // Replaces the entry for the chain with an empty value. chosen_chain does not miss the name,
    // because it tests for the devnet setting first.
    ctx.params["chain"] = Value();
    return std::nullopt;
}

protocol::settings::BaseChainSetting chosen_chain(const options::Context& ctx) {
    if (given(ctx, "devnet_chain_setting")) {
        return protocol::settings::devnet_chain_setting_from_json(
            options::text_of(ctx.params.at("devnet_chain_setting")));
    }
    return protocol::settings::get_chain_setting(ctx.get<std::string>("chain"));
}

void report_cleared(const os::staging::Cleared& cleared) {
    // Equal to a fresh Cleared means that nothing was removed, so no message about zero folders
    // and files appears.
    if (cleared == os::staging::Cleared{}) return;
    const std::string text = catalogs::load_text({"msg_cleared"}, "utils/staging", "clear_stale_folders");
    toolkit::prompts::echo(
        filled(text, {{"folders", std::to_string(cleared.folders)}, {"files", std::to_string(cleared.files)}}));
}

void ProgressDisplay::begin(progress::Step step, std::size_t total) {
    const Label label = label_of(step);
    // Takes the old bar away before the catalog is read. If that lookup throws, no bar of the
    // previous step is left behind.
    bar_.reset();
    bar_.emplace(catalogs::load_text({std::string(label.key)}, label.module_path, label.section), total);
}

void ProgressDisplay::advance(std::size_t items) {
    // Progress reported before begin or after end has no bar to go to and is ignored; the same
    // holds for partial.
    if (bar_) bar_->update(items);
}

void ProgressDisplay::partial(double items) {
    if (bar_) bar_->set_partial(items);
}

// Resetting an empty bar does nothing, so calling this twice, or without begin, is harmless.
void ProgressDisplay::end() noexcept { bar_.reset(); }

}  // namespace quelvar::cli::common
