#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/key_handling/keystore_input.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/toolkit/options.hpp"

// The files that a user hands to the commands, read through the file gate, and the folders the
// commands write into, with every refusal shown as a translated sentence.
namespace quelvar::cli::input_files {

// The sentences of a file that was not read and of a keystore that was refused.
std::string refusal_text(const os::file_handling::InputRefused& refused);
std::string refusal_text(const key_handling::keystore_input::Refused& refused);
// The sentence of a file-system error met while the run writes its files: the path it names
// (as shown_value lets it be shown) and what stood in the way.
std::string refusal_text(const std::filesystem::filesystem_error& error);

// The keystore at `path`, read once and checked before any password is asked for. A file that is
// not read, is not a keystore, or is a keystore that the tool refuses is a ValidationError with
// the translated sentence, so that an interactive run can ask for another path.
key_handling::keystore::Keystore read_keystore(const std::filesystem::path& path);

// The entries of the deposit-data file at `path` (a JSON array). A file that is not read or not
// a JSON array is a ValidationError with the translated sentence.
nlohmann::ordered_json read_deposit_data(const std::filesystem::path& path);

// The keystore at `path` opened with `password`, or the translated sentence, on one line, of why it
// was not: the file was not read or is not a usable keystore, the password does not open it (it is
// not asked for again), or what it holds is not the key it names.
std::variant<key_handling::keystore_input::Opened, std::string> open_keystore(const std::filesystem::path& path,
                                                                              std::string_view password);

// The --keystore option of a command: the file is read and checked as soon as the option is
// given (or typed at its prompt), and kept, so that it is read once and a file that is not a
// usable keystore ends the run before its password is asked for.
class KeystoreOption {
public:
    struct Texts {
        std::function<std::string()> help;
        // Without a prompt the option is never asked for.
        std::function<std::optional<std::string>()> prompt = nullptr;
        std::function<std::string()> prompt_again = nullptr;
        // A folder is taken too: its files named keystore-*.json, in sorted order, which are read
        // when they are opened (see open_keystore). A folder without one is refused.
        bool folder = false;
    };
    // Adds --keystore to `command`; the object lives as long as the command's callbacks.
    static std::shared_ptr<KeystoreOption> add(toolkit::options::Command& command, Texts texts);

    // The keystore that was given; std::logic_error when none was.
    const key_handling::keystore::Keystore& keystore() const;
    const std::filesystem::path& path() const;
    // The keystore files of the folder that was given, in sorted order; empty when a file was given.
    const std::vector<std::filesystem::path>& folder_files() const { return folder_files_; }

    // Opens the keystore with `password`. A wrong password is asked for again, hidden, with
    // `prompt` when `ask_again` is set; otherwise, like a keystore that holds another key than
    // it names or that was altered, it is a ValidationError with the translated sentence.
    key_handling::keystore_input::Opened open(std::string_view password, bool ask_again,
                                              const std::function<std::string()>& prompt) const;

private:
    std::optional<key_handling::keystore::Keystore> keystore_;
    std::filesystem::path path_;
    std::vector<std::filesystem::path> folder_files_;
};

}  // namespace quelvar::cli::input_files
