#include "quelvar/cli/check_keystore.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// Every keystore of the folder with the one password, a line each in sorted order; a keystore is
// correct when it is read and accepted, the password opens it, it names a public key and that key
// is the one of the secret it holds. Any other outcome makes the run fail once every line is shown.
void check_folder(const options::Context& ctx, const input_files::KeystoreOption& given) {
    const std::string_view password = options::text_of(ctx.params.at("keystore_password"));
    const auto& files = given.folder_files();
    std::size_t failed = 0;
    prompts::echo("");
    for (const auto& file : files) {
        const auto outcome = input_files::open_keystore(file, password);
        bool correct = false;
        std::string said;
        if (const auto* problem = std::get_if<std::string>(&outcome)) {
            said = *problem;
        } else if (const auto& opened = std::get<keystore_input::Opened>(outcome); !opened.names_pubkey) {
            said = TEXTS.message("err_no_pubkey");
        } else {
            correct = true;
            said = common::filled(TEXTS.message("msg_folder_correct"), {{"pubkey", crypto::to_hex(opened.pubkey)}});
        }
        if (!correct) ++failed;
        prompts::echo(common::filled(TEXTS.message("msg_folder_line"),
                                     {{"path", common::shown_value(file.string())}, {"outcome", said}}));
    }
    const std::vector<std::pair<std::string_view, std::string>> counts = {{"failed", std::to_string(failed)},
                                                                          {"total", std::to_string(files.size())}};
    if (failed > 0) throw exceptions::ValidationError(common::filled(TEXTS.message("err_folder_not_correct"), counts));
    prompts::echo("\n" + common::filled(TEXTS.message("msg_folder_correct_all"), counts));
}

}  // namespace

options::Command command() {
    options::Command command;
    command.name = "check-keystore";
    command.help = TEXTS.text("arg_check_keystore", "help")();
    const auto keystore = input_files::KeystoreOption::add(
        command, {.help = TEXTS.text("arg_keystore", "help"),
                  .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore"),
                  .prompt_again = TEXTS.text("arg_keystore", "prompt"),
                  .folder = true});
    // Asked hidden and once: a wrong password is the check's answer, not a typing slip.
    options::jit_option("--keystore_password",
                        {.help = TEXTS.text("arg_keystore_password", "help"),
                         .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_keystore_password"),
                         .type = options::ValueType::text,
                         .hide_input = true,
                         .secret = true})(command);
    command.body = [keystore](options::Context& ctx) {
        if (keystore->folder_files().empty()) {
            check(ctx, *keystore);
        } else {
            check_folder(ctx, *keystore);
        }
    };
    return command;
}

}  // namespace quelvar::cli::check_keystore
