#include "quelvar/cli/check_keystore.hpp"

#include <string>

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/input_files.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore_input.hpp"
#include "quelvar/toolkit/prompts.hpp"

namespace quelvar::cli::check_keystore {

namespace keystore_input = key_handling::keystore_input;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/check_keystore";
constexpr std::string_view SECTION = "check_keystore";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

void check(const options::Context& ctx, const input_files::KeystoreOption& given) {
    // Asked once: a wrong password is the check's answer, not a typing slip.
    const keystore_input::Opened opened =
        given.open(options::text_of(ctx.params.at("keystore_password")), false, nullptr);
    prompts::echo("\n" + TEXTS.message("msg_keystore") + given.path().string());
    prompts::echo(TEXTS.message("msg_pubkey") + crypto::to_hex(opened.pubkey) + "\n");
    if (!opened.names_pubkey) throw exceptions::ValidationError(TEXTS.message("err_no_pubkey"));
    prompts::echo(TEXTS.message("msg_correct"));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "check-keystore";
    command.help = TEXTS.text("arg_check_keystore", "help")();
    const auto keystore = input_files::KeystoreOption::add(
        command, {.help = TEXTS.text("arg_keystore", "help"),
                  .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore"),
                  .prompt_again = TEXTS.text("arg_keystore", "prompt")});
    // Asked hidden and once: a wrong password is the check's answer, not a typing slip.
    options::jit_option("--keystore_password",
                        {.help = TEXTS.text("arg_keystore_password", "help"),
                         .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore_password"),
                         .type = options::ValueType::text,
                         .hide_input = true,
                         .secret = true})(command);
    command.body = [keystore](options::Context& ctx) { check(ctx, *keystore); };
    return command;
}

}  // namespace quelvar::cli::check_keystore
