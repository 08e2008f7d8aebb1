/*
 * Turns failures on the files a user names into translated sentences, and does the work behind the
 * --keystore option. The readers throw typed refusals; these are mapped to a catalog key, filled
 * with the details of the refusal, and either thrown again as a ValidationError or, in
 * open_keystore, returned as text. KeystoreOption::add puts the reading inside the option's
 * callback, which keeps the keystore, or the folder's list of files, in an object shared with the
 * command. keystore() and open() then work on what was kept and do not go back to the file, so
 * they need that callback to have taken a file first.
 */
#include "quelvar/cli/input_files.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quelvar/cli/common.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/verification.hpp"

namespace quelvar::cli::input_files {

namespace file_handling = os::file_handling;
namespace keystore = key_handling::keystore;
namespace keystore_input = key_handling::keystore_input;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
using file_handling::InputRefusal;
using keystore_input::Problem;
using options::Value;

namespace {

constexpr std::string_view MODULE_PATH = "cli/input_files";
constexpr std::string_view SECTION = "input_files";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// The switch has no default, so a compiler can warn when a new reason is not listed. The reason
// unreadable leaves the switch and gets the general sentence after it.
std::string_view file_key(InputRefusal reason) {
    switch (reason) {
        case InputRefusal::missing:
            return "err_file_missing";
        case InputRefusal::dangling_link:
            return "err_file_dangling_link";
        case InputRefusal::not_a_folder:
            return "err_file_not_a_folder";
        case InputRefusal::name_too_long:
            return "err_file_name_too_long";
        case InputRefusal::denied:
            return "err_file_denied";
        case InputRefusal::directory:
            return "err_file_directory";
        case InputRefusal::fifo:
            return "err_file_fifo";
        case InputRefusal::socket:
            return "err_file_socket";
        case InputRefusal::device:
            return "err_file_device";
        case InputRefusal::too_large:
            return "err_file_too_large";
        case InputRefusal::unreadable:
            break;
    }
    return "err_file_unreadable";
}

// Takes the whole refusal, not just its problem, because parameter_form also needs the name to
// pick a sentence. As in file_key, the last problem is answered by the return after the switch.
std::string_view keystore_key(const keystore_input::Refused& refused) {
    switch (refused.problem) {
        case Problem::kdf_function:
            return "err_keystore_kdf_function";
        case Problem::prf:
            return "err_keystore_prf";
        case Problem::checksum_function:
            return "err_keystore_checksum_function";
        case Problem::cipher_function:
            return "err_keystore_cipher_function";
        case Problem::parameter_missing:
            return "err_keystore_parameter_missing";
        case Problem::parameter_unexpected:
            return "err_keystore_parameter_unexpected";
        case Problem::parameter_form:
            // The name decides which form the user is told to expect: these four hold bytes, and a
            // parameter of any other name is described as a number.
            return refused.name == "salt" || refused.name == "iv" || refused.name == "checksum" ||
                           refused.name == "cipher"
                       ? "err_keystore_parameter_bytes"
                       : "err_keystore_parameter_number";
        case Problem::key_length:
            return "err_keystore_key_length";
        case Problem::too_weak:
            return "err_keystore_too_weak";
        case Problem::too_costly:
            return "err_keystore_too_costly";
        case Problem::member_length:
            return "err_keystore_member_length";
        case Problem::pubkey_form:
            return "err_keystore_pubkey_form";
        case Problem::not_a_key:
            return "err_keystore_not_a_key";
        case Problem::pubkey_mismatch:
            break;
    }
    return "err_keystore_pubkey_mismatch";
}

}  // namespace

// The code is compared with std::errc conditions, not raw numbers, so that a platform's own codes
// match through their category. Only the first path of the error is shown, even when the operation
// had two.
std::string refusal_text(const std::filesystem::filesystem_error& error) {
    const std::error_code code = error.code();
    const auto key = [&code]() -> std::string_view {
        // Both codes mean that something else stands where the output should go: the name is
        // already in use, or a part of the path that should be a folder is a file.
        if (code == std::errc::file_exists || code == std::errc::not_a_directory) return "err_output_taken";
        if (code == std::errc::no_such_file_or_directory) return "err_output_missing";
        if (code == std::errc::filename_too_long) return "err_output_name_too_long";
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
            return "err_output_denied";
        }
        if (code == std::errc::no_space_on_device) return "err_output_full";
        if (code == std::errc::read_only_file_system) return "err_output_read_only";
        // Any other code shares one general sentence; the system's own message, passed as the
        // cause, tells such cases apart.
        return "err_output_failed";
    };
    return common::filled(TEXTS.message(key()),
                          {{"path", common::shown_value(error.path1().string())}, {"cause", code.message()}});
}

// The size, the cap and the cause are passed whatever the reason is, so the choice of sentence
// stays in file_key alone. The error number is read as an errno value, which the generic category
// turns into words.
std::string refusal_text(const file_handling::InputRefused& refused) {
    return common::filled(TEXTS.message(file_key(refused.reason)),
                          {{"path", common::shown_value(refused.path.string())},
                           {"size", std::to_string(refused.size)},
                           {"cap", std::to_string(refused.cap)},
                           {"cause", std::error_code(refused.error, std::generic_category()).message()}});
}

// No path is passed here; read_keystore puts a sentence that names the file in front of this one.
std::string refusal_text(const keystore_input::Refused& refused) {
    return common::filled(
        TEXTS.message(keystore_key(refused)),
        {{"name", refused.name}, {"value", std::to_string(refused.value)}, {"limit", std::to_string(refused.limit)}});
}

// An InputRefused becomes one sentence, which already names the path. The other failures give a
// first line that names the file and, below it, the detail. Exceptions of types not caught here
// pass through unchanged.
keystore::Keystore read_keystore(const std::filesystem::path& path) {
    // Returns the exception instead of throwing it, so that both handlers below can share the
    // wording.
    const auto unreadable = [&path](const std::exception& e) {
        return exceptions::ValidationError(
            common::filled(TEXTS.message("err_not_a_keystore"), {{"path", common::shown_value(path.string())}}) + "\n" +
            e.what());
    };
    try {
        return keystore_input::read(path);
    } catch (const file_handling::InputRefused& e) {
        throw exceptions::ValidationError(refusal_text(e));
    } catch (const keystore_input::Refused& e) {
        throw exceptions::ValidationError(
            common::filled(TEXTS.message("err_keystore_refused"), {{"path", common::shown_value(path.string())}}) +
            "\n" + refusal_text(e));
    } catch (const exceptions::ArgumentError& e) {
        throw unreadable(e);
    } catch (const exceptions::LookupError& e) {
        throw unreadable(e);
    }
}

namespace {

// A sentence of several lines as one line.
std::string on_one_line(std::string text) {
    // The messages of read_keystore join their parts with a line break, so "a\nb" becomes "a b"
    // here.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The files named keystore-*.json in the folder `folder`, in sorted order; a ValidationError when
// there is none.
std::vector<std::filesystem::path> keystore_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The name alone decides here; the content is checked when the file is opened.
        if (name.starts_with("keystore-") && name.ends_with(".json")) files.push_back(entry.path());
    }
    if (files.empty()) {
        throw exceptions::ValidationError(
            common::filled(TEXTS.message("err_no_keystores"), {{"path", common::shown_value(folder.string())}}));
    }
    // A directory iterator gives its entries in no set order. The order made here is that of text,
    // not of numbers: keystore-10.json comes before keystore-2.json.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// A failure is a return value here, so one bad file need not stop a caller that works through
// several. read_keystore has already turned its refusals into ValidationErrors, so the Refused
// handler serves only the opening step.
std::variant<keystore_input::Opened, std::string> open_keystore(const std::filesystem::path& path,
                                                                std::string_view password) {
    try {
        const keystore::Keystore keystore = read_keystore(path);
        return keystore_input::open(keystore, password);
    } catch (const exceptions::ValidationError& e) {
        return on_one_line(e.what());
    } catch (const exceptions::WrongPassword&) {
        return TEXTS.message("err_keystore_password");
    } catch (const keystore_input::Refused& e) {
        return on_one_line(refusal_text(e));
    }
}

// Only a refusal to read the file is translated here; other errors of the reader pass through as
// they are.
nlohmann::ordered_json read_deposit_data(const std::filesystem::path& path) {
    try {
        return verification::read_deposit_data_json(path);
    } catch (const file_handling::InputRefused& e) {
        throw exceptions::ValidationError(refusal_text(e));
    }
}

// The callback holds one share of the object and the caller gets another, so what the callback
// stores is what the command later reads.
std::shared_ptr<KeystoreOption> KeystoreOption::add(options::Command& command, Texts texts) {
    auto self = std::make_shared<KeystoreOption>();
    const auto take = [self, folder = texts.folder](const Value& value) -> Value {
        const std::filesystem::path path(options::text_of(value));
        // With an error code is_directory does not throw. A path that cannot be examined counts as
        // no folder and goes to read_keystore, which reports why.
        std::error_code ec;
        if (folder && std::filesystem::is_directory(path, ec)) {
            // Each branch reads first and clears the other result afterwards. At most one of the
            // two is therefore filled, and a path that is refused leaves the earlier state as it
            // was, path_ included.
            self->folder_files_ = keystore_files(path);
            self->keystore_.reset();
        } else {
            self->keystore_ = read_keystore(path);
            self->folder_files_.clear();
        }
        self->path_ = path;
        return value;
    };
    options::Callback callback;
    if (texts.prompt) {
        callback = options::captive_prompt_callback(take, texts.prompt_again);
    } else {
        // A monostate means that the option was not given. It is passed on without a read, so
        // keystore_ stays empty.
        callback = [take](options::Context&, const options::Option&, Value value) -> Value {
            return std::holds_alternative<std::monostate>(value) ? value : take(value);
        };
    }
    options::OptionSettings settings{
        .help = std::move(texts.help), .callback = std::move(callback), .type = options::ValueType::text};
    // The prompt is moved only here, after the choice of callback above has tested it.
    if (texts.prompt) settings.prompt = std::move(texts.prompt);
    options::jit_option("--keystore", settings)(command);
    return self;
}

// Also throws when a folder was given, since only its file names are kept then. A logic_error
// marks a mistake in the calling command, not in what the user typed.
const keystore::Keystore& KeystoreOption::keystore() const {
    if (!keystore_) throw std::logic_error("no keystore was given");
    return *keystore_;
}

// The file or the folder last accepted; empty until the option has been taken.
const std::filesystem::path& KeystoreOption::path() const { return path_; }

keystore_input::Opened KeystoreOption::open(std::string_view password, bool ask_again,
                                            const std::function<std::string()>& prompt) const {
    // Owns the password typed last, because open is handed only a view of it. While it is empty,
    // the caller's password is used: after one wrong attempt the second round opens with the typed
    // one.
    std::optional<crypto::SecretString> typed;
    for (;;) {
        try {
            return keystore_input::open(keystore(), typed ? typed->view() : password);
        } catch (const exceptions::WrongPassword&) {
            if (!ask_again) throw exceptions::ValidationError(TEXTS.message("err_keystore_password"));
            prompts::tell(TEXTS.message("err_keystore_password"));
            typed = prompts::prompt(prompt(), std::nullopt, true);
        } catch (const keystore_input::Refused& e) {
            // A refused keystore ends the loop even when ask_again is set, unlike a wrong
            // password.
            throw exceptions::ValidationError(refusal_text(e));
        }
    }
}

}  // namespace quelvar::cli::input_files
