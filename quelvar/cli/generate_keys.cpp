#include "quelvar/cli/generate_keys.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quelvar/cli/ascii_art.hpp"
#include "quelvar/cli/common.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/credentials.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::generate_keys {

namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace validation = quelvar::cli::validation;
using options::Value;

namespace {

// These names, like the option names passed beside them, are lookup keys for the message catalog,
// so renaming a function or an option here without its catalog entry would break the lookup.
constexpr std::string_view MODULE_PATH = "cli/generate_keys";
constexpr std::string_view DECORATOR = "generate_keys_arguments_decorator";

// Two sections of the catalog: OPTION_TEXTS serves help and prompts of the options, TEXTS the
// messages of the run and of the check on given options.
constexpr common::Texts OPTION_TEXTS{MODULE_PATH, DECORATOR};
constexpr common::Texts TEXTS{MODULE_PATH, "generate_keys"};

// The kind of validator and its deposit, settled as soon as the options on the command line are,
// so that a wrong combination ends the run before any secret is asked for.
std::optional<std::string> check_given_options(options::Context& ctx) {
    // Tells an option typed on the command line from one that is absent. Each get or at below sits
    // behind this test, so that no value is read for an option left out.
    const auto given = [&ctx](const std::string& key) { return common::given(ctx, key); };
    const bool compounding = given("compounding") && ctx.get<bool>("compounding");
    if (compounding && !given("zel1_withdrawal_address")) {
        return TEXTS.message("err_compounding_needs_address");
    }
    // Reached with an address present, since the refusal above has already returned for
    // compounding without one.
    if (compounding) prompts::echo("\n" + TEXTS.message("msg_compounding_withdrawal") + "\n");
    if (given("amount")) {
        // The upper limit depends on another option, so the amount can't be checked by a callback
        // of its own: the same text may pass with --compounding and be refused without it.
        const std::uint64_t amount = validation::validate_deposit_amount(
            options::text_of(ctx.params.at("amount")), compounding ? protocol::constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT
                                                                   : protocol::constants::MAX_DEPOSIT_AMOUNT);
        // A smaller deposit is allowed and gets a notice; an amount equal to ACTIVATION_BALANCE
        // passes silently.
        if (amount < protocol::constants::ACTIVATION_BALANCE)
            prompts::echo(TEXTS.message("msg_amount_below_activation"));
        // The text is replaced by a count of base units stored as int64_t. key_generation_request
        // looks for exactly that type, and would fall back to the default deposit if the text were
        // left in place.
        ctx.params["amount"] = static_cast<std::int64_t>(amount);
    }
    return std::nullopt;
}

// The signing public keys of the batch, in lower-case hex.
std::vector<std::string> public_keys(const credentials::CredentialList& batch) {
    std::vector<std::string> keys;
    keys.reserve(batch.credentials().size());
    // Keys keep the order of the batch. The hex has no 0x in front; the warning below adds it for
    // display.
    for (const auto& credential : batch.credentials()) keys.push_back(crypto::to_hex(credential.signing_pk()));
    return keys;
}

// A second set of files for keys that an earlier run wrote into the same folder is one deposit
// too many away from sending the coins twice: name the keys and the earlier files. It only warns.
void warn_keys_already_written(std::span<const credentials::KeyAlreadyWritten> found,
                               const credentials::CredentialList& batch) {
    if (found.empty()) return;
    // Caps the listing, so that a large batch written twice doesn't flood the terminal.
    constexpr std::size_t SHOWN = 10;
    // Maps each public key to its derivation path, because the path to print comes from the batch
    // while the match is known by its key.
    std::map<std::string, std::string_view, std::less<>> paths;
    for (const auto& credential : batch.credentials())
        paths.emplace(crypto::to_hex(credential.signing_pk()), credential.signing_key_path());
    std::string lines =
        "\n" + common::filled(TEXTS.message("msg_keys_already_written"), {{"count", std::to_string(found.size())}});
    for (std::size_t k = 0; k < found.size() && k < SHOWN; ++k) {
        // The first 12 hex digits, 6 bytes of the key, are enough to recognise it. Looking up a
        // key that isn't in the batch would insert an empty path and print a blank rather than
        // fail.
        lines += "\n  " + std::string(paths[found[k].pubkey]) + " (0x" + found[k].pubkey.substr(0, 12) + "...):";
        for (const auto& file : found[k].files) lines += "\n    " + file.filename().string();
    }
    // With 13 keys found, 10 are listed and the count reads 3; with exactly 10 this line is left
    // out.
    if (found.size() > SHOWN)
        lines += "\n  " + common::filled(TEXTS.message("msg_keys_already_written_more"),
                                         {{"count", std::to_string(found.size() - SHOWN)}});
    prompts::echo(lines);
}

}  // namespace

// Call this on a command before giving it a check_given of its own, because the last statement
// here overwrites whatever was set earlier.
void generate_keys_arguments_decorator(options::Command& command) {
    // The upper bound is 2^32, one more than 32 bits can hold, which is why the number is read
    // back as int64_t and carried on as uint64_t.
    options::jit_option("--num_validators",
                        {.help = OPTION_TEXTS.text("num_validators", "help"),
                         .prompt = common::catalog_prompt(MODULE_PATH, DECORATOR, "num_validators"),
                         .callback = options::captive_prompt_callback(
                             [](const Value& value) -> Value { return common::int_in_range(value, 1, 4294967296); },
                             OPTION_TEXTS.text("num_validators", "prompt")),
                         .type = options::ValueType::integer_text})(command);
    // The default is the working directory at the moment the command is built; a later change of
    // directory doesn't alter it.
    options::jit_option("--folder",
                        {.default_value = std::optional<Value>(std::string(std::filesystem::current_path().string())),
                         .help = OPTION_TEXTS.text("folder", "help"),
                         .type = options::ValueType::directory})(command);
    common::chain_option(command, MODULE_PATH, DECORATOR, "chain");
    options::jit_option(
        "--keystore_password",
        {.help = OPTION_TEXTS.text("keystore_password", "help"),
         .prompt = common::catalog_prompt(MODULE_PATH, DECORATOR, "keystore_password"),
         .callback = options::captive_prompt_callback(
             [](const Value& value) -> Value {
                 // What is stored is a SecretString instead of a plain string, so readers go
                 // through options::text_of rather than asking the context for a std::string.
                 return crypto::SecretString(validation::validate_password_strength(options::text_of(value)));
             },
             OPTION_TEXTS.text("keystore_password", "prompt"), OPTION_TEXTS.text("keystore_password", "confirm"),
             OPTION_TEXTS.text("keystore_password", "mismatch"), true),
         .type = options::ValueType::text,
         .hide_input = true,
         .secret = true})(command);
    options::jit_option("--zel1_withdrawal_address",
                        {.help = OPTION_TEXTS.text("zel1_withdrawal_address", "help"),
                         .callback = [](options::Context&, const options::Option&, Value value) -> Value {
                             // An empty value means that the option was not given, and it passes
                             // through without validation.
                             if (std::holds_alternative<std::monostate>(value)) return value;
                             const auto address = common::withdrawal_address(options::text_of(value));
                             // When no address results, the option ends up as if not given, and
                             // the request carries no address.
                             return address ? Value(*address) : Value();
                         },
                         .type = options::ValueType::text})(command);
    // Never asked for: given on the command line or not at all.
    options::jit_option("--compounding", {.help = OPTION_TEXTS.text("compounding", "help"), .is_flag = true})(command);
    // Kept as text without a callback, because check_given_options has to know about --compounding
    // before it can convert it.
    options::jit_option("--amount",
                        {.help = OPTION_TEXTS.text("amount", "help"), .type = options::ValueType::text})(command);
    // Ties the rules that span several options to the command; the callbacks above each see a
    // single value.
    command.check_given = check_given_options;
}

KeyGenerationRequest key_generation_request(const options::Context& ctx, std::string_view mnemonic,
                                            std::string_view mnemonic_password, std::uint64_t validator_start_index) {
    std::optional<std::string> address;
    // An option left out holds the empty alternative, so get_if yields null and the address stays
    // unset.
    if (const auto* text = std::get_if<std::string>(&ctx.params.at("zel1_withdrawal_address"))) address = *text;
    // Applies whenever --amount is absent, with --compounding too: a compounding validator then
    // gets this default and not the larger compounding maximum.
    std::uint64_t amount = protocol::constants::MAX_DEPOSIT_AMOUNT;
    if (const auto* units = std::get_if<std::int64_t>(&ctx.params.at("amount"))) {
        amount = static_cast<std::uint64_t>(*units);
    }
    return {.mnemonic = mnemonic,
            .mnemonic_password = mnemonic_password,
            .validator_start_index = validator_start_index,
            .num_validators = static_cast<std::uint64_t>(ctx.get<std::int64_t>("num_validators")),
            .folder = std::filesystem::path(options::text_of(ctx.params.at("folder"))),
            .chain = ctx.get<std::string>("chain"),
            .keystore_password = options::text_of(ctx.params.at("keystore_password")),
            .zel1_withdrawal_address = std::move(address),
            .compounding = ctx.get<bool>("compounding"),
            .amount = amount};
}

void generate_keys(const KeyGenerationRequest& request) {
    const std::filesystem::path folder = request.folder / protocol::constants::DEFAULT_VALIDATOR_KEYS_FOLDER_NAME;
    const auto& chain_setting = protocol::settings::get_chain_setting(request.chain);
    std::optional<std::string_view> address;
    if (request.zel1_withdrawal_address) address = *request.zel1_withdrawal_address;
    // A run that cannot fit in memory says so before it takes any or writes anything.
    credentials::CredentialList::require_memory(request.num_validators);
    const std::vector<std::uint64_t> amounts(request.num_validators, request.amount);

    common::ProgressDisplay progress;
    // The derivations of the keystores and of their check share the engine's memory, faulted in
    // once and wiped once, when both are done.
    std::optional<crypto::scrypt_engine::KeptMemory> kept;
    std::optional<credentials::CredentialList> credentials;
    credentials::CredentialList::CheckedKeystores keystores;
    std::filesystem::path deposits_file;
    std::vector<credentials::KeyAlreadyWritten> already_written;
    const auto write = [&](const std::filesystem::path& staged, const os::staging::Cleared& cleared) {
        prompts::clear_screen();
        prompts::echo(cli::ascii_art::RHINO_0);
        common::report_cleared(cleared);
        prompts::echo(TEXTS.message("msg_key_creation"));
        kept.emplace();
        credentials = credentials::CredentialList::from_mnemonic({.mnemonic = request.mnemonic,
                                                                  .mnemonic_password = request.mnemonic_password,
                                                                  .num_keys = request.num_validators,
                                                                  .amounts = amounts,
                                                                  .chain_setting = chain_setting,
                                                                  .start_index = request.validator_start_index,
                                                                  .hex_zel1_withdrawal_address = address,
                                                                  .compounding = request.compounding,
                                                                  .progress = progress});
        already_written = credentials::keys_already_written(folder, public_keys(*credentials));
        // Each keystore is derived beside the derivation of its check, and checked once written;
        // the check's answer is told in its place, after the deposit data.
        keystores = credentials->export_and_check_keystores(request.keystore_password, staged);
        kept.reset();
        deposits_file = credentials->export_deposit_data_json(staged);
    };
    const auto keystores_verified = [&] { return credentials->checked_keystores(keystores); };
    const os::staging::Check checks[] = {
        {keystores_verified, TEXTS.message("err_verify_keystores")},
        {[&] { return verification::verify_deposit_data_json(deposits_file, credentials->credentials(), progress); },
         TEXTS.message("err_verify_deposit")}};
    // The files are written, read back and checked in a private folder, and published together.
    os::staging::publish_verified(folder, write, checks);
    warn_keys_already_written(already_written, *credentials);
    prompts::echo(TEXTS.message("msg_creation_success") + folder.string());
    prompts::pause(TEXTS.message("msg_pause"));
}

}  // namespace quelvar::cli::generate_keys
