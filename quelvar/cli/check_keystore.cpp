#include "quelvar/cli/check_keystore.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "quelvar/cli/common.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::check_keystore {

namespace intl = utils::intl;
namespace keystore = key_handling::keystore;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/check_keystore";
constexpr std::string_view SECTION = "check_keystore";

std::function<std::string()> text(std::string_view key, std::string_view member) {
    return common::catalog_text(MODULE_PATH, SECTION, key, member);
}

std::string message(std::string_view key) { return intl::load_text({std::string(key)}, MODULE_PATH, SECTION); }

// The keystore at `path`, read as a whole. A path that names no file, and a file that cannot be
// read as a keystore, are ValidationErrors, so that an interactive run asks for another path.
keystore::Keystore read_keystore(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw exceptions::ValidationError(message("err_no_keystore_file") + path.string());
    }
    const auto unreadable = [&path](const std::exception& e) {
        return exceptions::ValidationError(message("err_not_a_keystore") + path.string() + "\n" + e.what());
    };
    try {
        const keystore::Keystore read = keystore::Keystore::from_file(path);
        // The shape of every section, checked before any password is asked for; the password
        // given here is a stand-in.
        (void)read.decrypt_job("");
        return read;
    } catch (const exceptions::ArgumentError& e) {
        throw unreadable(e);
    } catch (const exceptions::LookupError& e) {
        throw unreadable(e);
    } catch (const std::filesystem::filesystem_error& e) {
        throw unreadable(e);
    }
}

void check(const options::Context& ctx) {
    const std::filesystem::path path(options::text_of(ctx.params.at("keystore")));
    const keystore::Keystore read = read_keystore(path);
    // A wrong password ends the run here with the checksum message.
    const verification::KeystoreCheck result =
        verification::check_keystore(read, options::text_of(ctx.params.at("keystore_password")));
    prompts::echo("\n" + message("msg_keystore") + path.string());
    prompts::echo(message("msg_pubkey") + crypto::to_hex(result.pubkey) + "\n");
    if (read.pubkey.empty()) throw exceptions::ValidationError(message("err_no_pubkey"));
    if (!result.pubkey_matches) throw exceptions::ValidationError(message("err_pubkey_mismatch"));
    prompts::echo(message("msg_correct"));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "check-keystore";
    command.help = text("arg_check_keystore", "help")();
    options::jit_option("--keystore", {.help = text("arg_keystore", "help"),
                                       .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore"),
                                       .callback = options::captive_prompt_callback(
                                           [](const Value& value) -> Value {
                                               (void)read_keystore(std::filesystem::path(options::text_of(value)));
                                               return value;
                                           },
                                           text("arg_keystore", "prompt")),
                                       .type = options::ValueType::text})(command);
    // Asked hidden and once: a wrong password is the check's answer, not a typing slip.
    options::jit_option("--keystore_password",
                        {.help = text("arg_keystore_password", "help"),
                         .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore_password"),
                         .type = options::ValueType::text,
                         .hide_input = true,
                         .secret = true})(command);
    command.body = [](options::Context& ctx) { check(ctx); };
    return command;
}

}  // namespace quelvar::cli::check_keystore
