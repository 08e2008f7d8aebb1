/*
 * Signs the messages that move validators from BLS withdrawal credentials to an execution address,
 * and publishes them as one file. The option callbacks turn typed text into numbers, bytes and a
 * checked address; the body then gathers these into a request that borrows from the context. The
 * run derives the withdrawal keys from the mnemonic, compares them with the credentials the
 * operator typed, exports the file to a staging folder and verifies it there. The writing step and
 * the check share local variables, so the check depends on the writing step having run first.
 */
#include "quelvar/cli/generate_bls_to_execution_change.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/common.hpp"
#include "quelvar/cli/existing_mnemonic.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::generate_bls_to_execution_change {

namespace catalogs = quelvar::cli::catalogs;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace validation = quelvar::cli::validation;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/generate_bls_to_execution_change";
constexpr std::string_view SECTION = "generate_bls_to_execution_change";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// What a change run needs. The views point into the command's context, which outlives the run.
struct ChangeRequest {
    std::filesystem::path folder;  // where bls_to_execution_changes goes
    std::string chain;
    std::optional<std::string_view> devnet_chain_setting;  // JSON text
    std::string_view mnemonic;                             // canonical form
    std::string_view mnemonic_password;
    std::uint64_t validator_start_index;
    // The two lists and the derived keys are paired by position. With start index 3 and validator
    // indices 10 and 12, the first derived key and the first credentials belong to validator 10,
    // the second ones to validator 12. Sorting or filtering one list alone would break the
    // pairing.
    const std::vector<std::uint64_t>& validator_indices;
    const std::vector<crypto::Bytes>& bls_withdrawal_credentials_list;
    const std::string& execution_address;  // "0x" and 40 lower-case hex digits
};

ChangeRequest change_request(const options::Context& ctx) {
    std::optional<std::string_view> devnet;
    if (const auto* setting = std::get_if<crypto::SecretString>(&ctx.params.at("devnet_chain_setting"))) {
        devnet = setting->view();
    }
    // The start index was limited to 0 through 4294967295 by its option, so the cast to unsigned
    // cannot turn a negative number into a huge one. A lookup with at() throws when the option was
    // never registered, so the names here must match those in command().
    return {.folder = std::filesystem::path(options::text_of(ctx.params.at("bls_to_execution_changes_folder"))),
            .chain = ctx.get<std::string>("chain"),
            .devnet_chain_setting = devnet,
            .mnemonic = options::text_of(ctx.params.at("mnemonic")),
            .mnemonic_password = options::text_of(ctx.params.at("mnemonic_password")),
            .validator_start_index = static_cast<std::uint64_t>(ctx.get<std::int64_t>("validator_start_index")),
            .validator_indices = ctx.get<std::vector<std::uint64_t>>("validator_indices"),
            .bls_withdrawal_credentials_list = ctx.get<std::vector<crypto::Bytes>>("bls_withdrawal_credentials_list"),
            .execution_address = ctx.get<std::string>("execution_address")};
}

void generate_bls_to_execution_change(const ChangeRequest& request) {
    const std::filesystem::path folder =
        request.folder / protocol::constants::DEFAULT_BLS_TO_EXECUTION_CHANGES_FOLDER_NAME;
    common::ProgressDisplay progress;
    // These variables live outside the two lambdas because write fills them and change_verified
    // reads them afterwards. They must stay declared before the lambdas and alive until
    // publish_verified has returned, since both lambdas capture by reference.
    protocol::settings::BaseChainSetting chain_setting;
    std::vector<crypto::bls::PublicKey> withdrawal_pks;
    std::filesystem::path file;
    const auto& validator_indices = request.validator_indices;
    const auto write = [&](const std::filesystem::path& staged, const os::staging::Cleared& cleared) {
        common::report_cleared(cleared);
        chain_setting = protocol::settings::get_chain_setting(request.chain);
        // A devnet setting replaces the named chain's record as a whole; no field of the two is
        // merged.
        if (request.devnet_chain_setting) {
            prompts::echo("\n**[Warning] Using devnet chain setting to generate the SignedBLSToExecutionChange.**\t\n");
            chain_setting = protocol::settings::devnet_chain_setting_from_json(*request.devnet_chain_setting);
        }
        const auto& credentials_list = request.bls_withdrawal_credentials_list;
        // Both lists come from separate options, so their lengths first meet here. The matching
        // loop below walks the derived keys, one for each validator index, and reads the
        // credentials at the same position: with three indices and two credentials it would read
        // credentials_list[2], past the end. The test also comes before the derivation, so a wrong
        // count costs no waiting.
        if (validator_indices.size() != credentials_list.size()) {
            throw exceptions::ArgumentError("The size of `validator_indices` (" +
                                            std::to_string(validator_indices.size()) +
                                            ") should be as same as `bls_withdrawal_credentials_list` (" +
                                            std::to_string(credentials_list.size()) + ").");
        }
        // The number of keys follows from the number of validator indices; the operator never
        // types it. The source itself is a temporary, and only the derived keys outlive this
        // statement.
        const std::vector<key_source::ValidatorKeys> keys =
            key_source::KeySource({.mnemonic = request.mnemonic,
                                   .mnemonic_password = request.mnemonic_password,
                                   .start_index = request.validator_start_index,
                                   .count = validator_indices.size()})
                .keys(progress);
        std::vector<crypto::SecretKey> withdrawal_keys;
        withdrawal_keys.reserve(keys.size());
        // Clearing first keeps the list in step with the keys of this call, since the variable
        // belongs to the enclosing function and would otherwise keep older entries.
        withdrawal_pks.clear();
        withdrawal_pks.reserve(keys.size());
        for (const auto& validator : keys) {
            // The withdrawal key is taken here, not the signing key, because the protocol accepts
            // this change only when the withdrawal key has signed it. The public keys are kept
            // apart, as both the matching below and the later check need them.
            withdrawal_keys.push_back(validator.withdrawal_sk());
            withdrawal_pks.push_back(crypto::bls::SkToPk(validator.withdrawal_sk()));
        }
        // Every credential must match before anything is written.
        for (std::size_t i = 0; i < withdrawal_pks.size(); ++i) {
            // A wrong mnemonic, mnemonic password or start index yields other keys and shows up
            // here as a mismatch. The first one throws and leaves write before the export; with
            // credentials for keys 0 and 1 but start index 1, position 0 already fails.
            if (!verification::bls_withdrawal_credentials_match(credentials_list[i], withdrawal_pks[i])) {
                throw exceptions::ValidationError("\n" +
                                                  catalogs::load_text({"err_not_matching"}, "utils/validation",
                                                                      "validate_bls_withdrawal_credentials_matching") +
                                                  "\n");
            }
        }
        // The returned path is kept because change_verified has to open the very file that was
        // exported into the staging folder.
        file = credentials::export_bls_to_execution_change_json(staged, {.withdrawal_keys = withdrawal_keys,
                                                                         .validator_indices = validator_indices,
                                                                         .execution_address = request.execution_address,
                                                                         .chain_setting = chain_setting,
                                                                         .progress = progress});
    };
    // The expected indices, address and chain are taken from the request and the settled chain
    // record, not from the file, so the file is measured against what was asked for.
    const auto change_verified = [&] {
        return verification::verify_bls_to_execution_change_json(file, withdrawal_pks,
                                                                 {.input_validator_indices = validator_indices,
                                                                  .input_execution_address = request.execution_address,
                                                                  .chain_setting = chain_setting},
                                                                 progress);
    };
    // The failure text is looked up now, before any key is derived, and travels with its check.
    const os::staging::Check checks[] = {{change_verified, TEXTS.message("err_verify_btec")}};
    // The file is written, read back and checked in a private folder, and published after that.
    os::staging::publish_verified(folder, write, checks);
    prompts::echo(TEXTS.message("msg_creation_success") + folder.string());
    prompts::pause(TEXTS.message("msg_pause"));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "generate-bls-to-execution-change";
    command.help = TEXTS.text("arg_generate_bls_to_execution_change", "help")();
    // The default is the working directory at the moment the command is built; a later change of
    // directory does not alter it.
    options::jit_option("--bls_to_execution_changes_folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = TEXTS.text("arg_bls_to_execution_changes_folder", "help"),
                         .type = options::ValueType::directory})(command);
    common::chain_option(command, MODULE_PATH, SECTION, "arg_chain");
    existing_mnemonic::load_mnemonic_arguments_decorator(command);
    common::validator_start_index_option(command, MODULE_PATH, SECTION);
    // The text is parsed first and duplicates are looked for among the resulting numbers. The
    // option's value becomes a vector of unsigned numbers, the type that change_request asks the
    // context for, so a change of type here needs the same change there.
    options::jit_option("--validator_indices",
                        {.help = TEXTS.text("arg_validator_indices", "help"),
                         .prompt = TEXTS.prompt("arg_validator_indices"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value {
                                 return validation::validate_distinct_validator_indices(
                                     validation::validate_validator_indices(options::text_of(value)));
                             },
                             TEXTS.text("arg_validator_indices", "prompt")),
                         .type = options::ValueType::text})(command);
    // This callback sees its own list only. Whether it has as many entries as the validator
    // indices is settled in write.
    options::jit_option("--bls_withdrawal_credentials_list",
                        {.help = TEXTS.text("arg_bls_withdrawal_credentials_list", "help"),
                         .prompt = TEXTS.prompt("arg_bls_withdrawal_credentials_list"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value {
                                 return validation::validate_bls_withdrawal_credentials_list(options::text_of(value));
                             },
                             TEXTS.text("arg_bls_withdrawal_credentials_list", "prompt")),
                         .type = options::ValueType::text})(command);
    // The result is dereferenced without a test, which relies on withdrawal_address returning a
    // value whenever it is handed an address. Once the chain has accepted the change, the address
    // cannot be replaced by another such message, so the repeated entry is the last chance to
    // catch a mistyped one.
    options::jit_option(
        "--execution_address",
        {.help = TEXTS.text("arg_execution_address", "help"),
         .prompt = TEXTS.prompt("arg_execution_address"),
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value { return *common::withdrawal_address(options::text_of(value)); },
             TEXTS.text("arg_execution_address", "prompt"), TEXTS.text("arg_execution_address", "confirm"),
             TEXTS.text("arg_execution_address", "mismatch")),
         .type = options::ValueType::text})(command);
    options::jit_option("--devnet_chain_setting",
                        {.help = std::string("[DEVNET ONLY] Set specific GENESIS_FORK_VERSION value"),
                         .type = options::ValueType::text})(command);
    // The request is a temporary that lives until the call has returned, and the context it
    // borrows from belongs to the caller.
    command.body = [](options::Context& ctx) { generate_bls_to_execution_change(change_request(ctx)); };
    return command;
}

}  // namespace quelvar::cli::generate_bls_to_execution_change
