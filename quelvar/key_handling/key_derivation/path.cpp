/*
 * Turns a path text into child indices and walks the key tree with them, starting at the master
 * key of a mnemonic's seed. The text is stripped of spaces, checked against a fixed character set,
 * split at slashes and converted whole, so a malformed element stops the work before the first
 * child is derived. The 2**32 limit on an index is enforced later, by derive_child_SK during the
 * walk.
 */
#include "quelvar/key_handling/key_derivation/path.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"
#include "quelvar/text/text.hpp"

namespace quelvar::key_handling::key_derivation::path {

namespace crypto = quelvar::crypto;
namespace text = quelvar::text;
using exceptions::ArgumentError;

namespace {

constexpr std::string_view PATH_CHARACTERS = "m1234567890/";
constexpr std::uint64_t INDEX_MAX = std::numeric_limits<std::int64_t>::max();

// The decimal number of `element` (leading zeros allowed), which holds only path characters.
std::uint64_t to_index(std::string_view element, std::string_view path) {
    // The character check lets `m` through anywhere, so an element such as `1m` is turned into
    // nullopt here and refused below.
    const auto number = element.find('m') == std::string_view::npos ? text::read_whole_number(element) : std::nullopt;
    if (element.empty() || !number) {
        const std::string got = element.empty() ? "an empty element" : "`" + std::string(element) + "`";
        throw ArgumentError("Each element of path after `m` should be a decimal number. Got " + got + " in " +
                            std::string(path) + ".");
    }
    if (number->too_large || number->magnitude > INDEX_MAX) {
        // Leading zeros are dropped to match the std::to_string form that derive_child_SK reports:
        // 0099999999999999999999 is shown as 99999999999999999999.
        const auto first = std::min(element.find_first_not_of('0'), element.size());
        throw tree::detail::index_out_of_range(element.substr(first));
    }
    return number->magnitude;
}

}  // namespace

std::vector<std::uint64_t> path_to_nodes(std::string_view path) {
    std::string compact;
    std::copy_if(path.begin(), path.end(), std::back_inserter(compact), [](char c) { return c != ' '; });
    if (compact.find_first_not_of(PATH_CHARACTERS) != std::string::npos) throw ArgumentError("Invalid path " + compact);

    const std::vector<std::string_view> elements = text::split(compact, {"/"});
    if (elements.front() != "m") {
        throw ArgumentError("The first character of path should be `m`. Got " + std::string(elements.front()) + ".");
    }
    std::vector<std::uint64_t> nodes;
    nodes.reserve(elements.size() - 1);
    // For `m/12381/0` the nodes are 12381 and 0. A lone `m` gives no nodes, and
    // mnemonic_and_path_to_key then returns the master key itself.
    for (std::size_t k = 1; k < elements.size(); ++k) nodes.push_back(to_index(elements[k], compact));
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
