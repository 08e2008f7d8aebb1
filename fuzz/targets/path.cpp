/*
 * Parses the input as a derivation path, writes the nodes back as decimal numbers and requires a
 * second parse to give the same nodes; a path refused with ArgumentError or RangeError ends the
 * run quietly.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"

namespace path = quelvar::key_handling::key_derivation::path;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_path(const std::uint8_t* data, std::size_t size) {
    try {
        const auto nodes = path::path_to_nodes(support::text_of(data, size));
        // Nodes 44 and 0 are written as "m/44/0".
        std::string written = "m";
        for (const auto node : nodes) written += "/" + std::to_string(node);
        support::check(path::path_to_nodes(written) == nodes, "the nodes of a path do not read back");
    } catch (const exceptions::ArgumentError&) {
    } catch (const exceptions::RangeError&) {
    }
    return 0;
}
