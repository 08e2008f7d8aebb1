#include "quelvar/utils/file_handling.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "quelvar/exceptions.hpp"

namespace quelvar::utils::file_handling {

namespace {

void append_json(std::string& out, const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += nlohmann::ordered_json(key).dump(-1, ' ', true);
            out += ": ";
            append_json(out, member);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_json(out, element);
        }
        out.push_back(']');
    } else {
        out += value.dump(-1, ' ', true);
    }
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

void write_read_only(const std::filesystem::path& path, std::string_view text) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) fail("cannot create file", path, errno ? errno : EIO);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (!file) fail("cannot write file", path, errno ? errno : EIO);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::replace);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot open file", path, errno ? errno : EIO);
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) fail("cannot read file", path, errno ? errno : EIO);
    return content.str();
}

nlohmann::ordered_json read_json_file(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw exceptions::ArgumentError("The file " + path.string() + " is not valid JSON: " + e.what());
    }
}

const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object())
        throw exceptions::LookupError("Expected a JSON object holding \"" + std::string(key) + "\"");
    const auto it = object.find(key);
    if (it == object.end()) throw exceptions::LookupError("Missing member \"" + std::string(key) + "\"");
    return *it;
}

}  // namespace quelvar::utils::file_handling
