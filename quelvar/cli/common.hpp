#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelvar/os/progress.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/toolkit/options.hpp"
#include "quelvar/toolkit/prompts.hpp"

// What the commands share: catalog texts as producers, the chain option, the checks that the
// options run, and the progress display of the work.
namespace quelvar::cli::common {

// The texts of one section of a module's catalog, as a command file uses them.
struct Texts {
    std::string_view module_path;
    std::string_view section;
    // The text at `key`, in the run's language, now.
    std::string message(std::string_view key) const;
    // A producer of the text at `key`.`member` (the text at `key` when `member` is empty), looked
    // up when it is called: help texts and prompts follow the language of the moment.
    std::function<std::string()> text(std::string_view key, std::string_view member) const;
    // A producer of the prompt of the option at `key`.
    std::function<std::optional<std::string>()> prompt(std::string_view key) const;
};

// A producer of the catalog text at `key` (or at its `member`, when one is named) in the
// section `section` of the catalog `module_path`, looked up anew at every call.
std::function<std::string()> catalog_text(std::string_view module_path, std::string_view section, std::string_view key,
                                          std::string_view member = {});
// The same, as the optional text that an option's prompt takes.
std::function<std::optional<std::string>()> catalog_prompt(std::string_view module_path, std::string_view section,
                                                           std::string_view key);

// A catalog text with every "{name}" replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string_view, std::string>>& values);

// options::shown_value with the placeholder in the interface language, for the messages of the
// catalogs that quote typed text.
std::string shown_value(std::string_view text);

// A whole number in [low, high) from a value that is a number or text.
std::int64_t int_in_range(const toolkit::options::Value& value, std::int64_t low, std::int64_t high);

// Adds --chain: default mainnet, asked with the four names without "prater" and asked again
// with all five; the answer is the closest known name. Its texts are `key` in the catalog
// `module_path`, section `section`.
void chain_option(toolkit::options::Command& command, std::string_view module_path, std::string_view section,
                  std::string_view key);

// Adds --validator_start_index: default 0, asked with its prompt and asked again, a whole number
// from 0 to 2^32 - 1. Its texts are "arg_validator_start_index" in the catalog `module_path`,
// section `section`.
void validator_start_index_option(toolkit::options::Command& command, std::string_view module_path,
                                  std::string_view section);

// True when option `key` was given on the command line (or already asked): its value is set.
bool given(const toolkit::options::Context& ctx, const std::string& key);

// Adds --devnet_chain_setting, never asked for, in place of --chain: a given value must read as
// a devnet setting (the errors of protocol::settings::devnet_chain_setting_from_json). Its help is `key`
// in the catalog `module_path`, section `section`.
void devnet_chain_setting_option(toolkit::options::Command& command, std::string_view module_path,
                                 std::string_view section, std::string_view key);
// For a command's check of the given options: --chain and --devnet_chain_setting exclude each
// other (the usage error), and with a devnet setting the chain is not asked for.
std::optional<std::string> check_devnet_given(toolkit::options::Context& ctx);
// The chain of the run: the devnet setting when one was given, the record of --chain otherwise.
protocol::settings::BaseChainSetting chosen_chain(const toolkit::options::Context& ctx);

// validation::validate_zel1_withdrawal_address, and the withdrawal note between blank lines
// whenever an address passes.
std::optional<std::string> withdrawal_address(const std::optional<std::string_view>& address);

// Says in one line what the run removed of interrupted runs before it (Staging::cleared()); says
// nothing when it removed nothing.
void report_cleared(const os::staging::Cleared& cleared);

// Shows the progress of the work as one progress bar per step, labelled from the catalogs.
class ProgressDisplay final : public os::progress::Reporter {
public:
    void begin(os::progress::Step step, std::size_t total) override;
    void advance(std::size_t items) override;
    void partial(double items) override;
    void end() noexcept override;

private:
    std::optional<toolkit::prompts::ProgressBar> bar_;
};

}  // namespace quelvar::cli::common
