#include "quelvar/key_handling/key_derivation/path.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"

namespace quelvar::key_handling::key_derivation::path {

namespace crypto = quelvar::utils::crypto;
using exceptions::ArgumentError;

namespace {

constexpr std::string_view PATH_CHARACTERS = "m1234567890/";
constexpr std::uint64_t INDEX_MAX = std::numeric_limits<std::int64_t>::max();

// The decimal number of `element` (leading zeros allowed), which holds only path characters.
std::uint64_t to_index(std::string_view element, std::string_view path) {
    if (element.empty() || element.find('m') != std::string_view::npos) {
        const std::string got = element.empty() ? "an empty element" : "`" + std::string(element) + "`";
        throw ArgumentError("Each element of path after `m` should be a decimal number. Got " + got + " in " +
                            std::string(path) + ".");
    }
    std::uint64_t index = 0;
    for (const char digit : element) {
        const auto value = static_cast<std::uint64_t>(digit - '0');
        if (index > (INDEX_MAX - value) / 10) {
            const auto first = std::min(element.find_first_not_of('0'), element.size());
            throw tree::detail::index_out_of_range(element.substr(first));
        }
        index = index * 10 + value;
    }
    return index;
}

}  // namespace

std::vector<std::uint64_t> path_to_nodes(std::string_view path) {
    std::string text;
    std::copy_if(path.begin(), path.end(), std::back_inserter(text), [](char c) { return c != ' '; });
    if (text.find_first_not_of(PATH_CHARACTERS) != std::string::npos) throw ArgumentError("Invalid path " + text);

    std::vector<std::string_view> elements;
    const std::string_view rest = text;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rest.find('/', start);
        elements.push_back(
            rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (elements.front() != "m") {
        throw ArgumentError("The first character of path should be `m`. Got " + std::string(elements.front()) + ".");
    }
    std::vector<std::uint64_t> nodes;
    nodes.reserve(elements.size() - 1);
    for (std::size_t k = 1; k < elements.size(); ++k) nodes.push_back(to_index(elements[k], text));
    return nodes;
}

crypto::SecretKey mnemonic_and_path_to_key(const MnemonicAndPathParams& params) {
    const auto seed = mnemonic::get_seed({.mnemonic = params.mnemonic, .password = params.password});
    auto key = tree::derive_master_SK(seed);
    for (const auto node : path_to_nodes(params.path)) {
        key = tree::derive_child_SK(key, static_cast<std::int64_t>(node));  // nodes never exceed INT64_MAX
    }
    return key;
}

}  // namespace quelvar::key_handling::key_derivation::path
