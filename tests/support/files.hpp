#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelvar::tests {

// A text of a shipped catalog: language, module path, then the keys from the section down.
inline std::string catalog(std::string_view language, std::string_view module_path,
                           std::vector<std::string_view> keys) {
    std::ifstream file(std::string(QUELVAR_SOURCE_DIR) + "/quelvar/intl/" + std::string(language) + "/" +
                       std::string(module_path) + ".json");
    if (!file) throw std::runtime_error("missing catalog " + std::string(module_path));
    nlohmann::json node = nlohmann::json::parse(file);
    for (auto key : keys) node = node.at(std::string(key));
    return node.get<std::string>();
}

// `text` with each "{name}" mark of `values` replaced by its value.
inline std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string mark = "{" + name + "}";
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// The entries of `folder` whose names start with `prefix`, sorted by name; none when there is
// no such folder.
inline std::vector<std::filesystem::path> entries(const std::filesystem::path& folder, std::string_view prefix = "") {
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::is_directory(folder)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A JSON file, parsed with its members in file order.
inline nlohmann::ordered_json read_json(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return nlohmann::ordered_json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace quelvar::tests
