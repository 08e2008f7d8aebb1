/*
 * Passes each libFuzzer input to fuzz_hidden_arguments and returns its result.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quelvar::fuzz::fuzz_hidden_arguments(data, size);
}
