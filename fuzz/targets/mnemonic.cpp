#include <cstddef>
#include <cstdint>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"

namespace mnemonic = quelvar::key_handling::key_derivation::mnemonic;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_mnemonic(const std::uint8_t* data, std::size_t size) {
    const auto canonical = mnemonic::reconstruct_mnemonic(support::text_of(data, size), mnemonic::WORD_LISTS_PATH);
    if (canonical) {
        // The canonical form is typed in full words of one list, so it stands for itself.
        const auto again = mnemonic::reconstruct_mnemonic(canonical->view(), mnemonic::WORD_LISTS_PATH);
        support::check(again && *again == *canonical, "a reconstructed mnemonic does not reconstruct to itself");
    }
    return 0;
}
