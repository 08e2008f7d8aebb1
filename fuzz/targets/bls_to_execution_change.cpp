/*
 * Writes the input to a scratch file and verifies it as a change file against fixed withdrawal
 * keys, validator indices and an execution address. The verdict is dropped: ArgumentError and
 * LookupError are ordinary answers to a bad file, and any other exception reaches the caller.
 */
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/credentials.hpp"
#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/verification.hpp"

namespace verification = quelvar::verification;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_bls_to_execution_change(const std::uint8_t* data, std::size_t size) {
    // The first call derives the keys; later ones reuse the same static list.
    const auto& pks = credentials::withdrawal_pks();
    const auto file = support::Scratch::write("bls_to_execution_change.json", support::text_of(data, size));
    try {
        (void)verification::verify_bls_to_execution_change_json(
            file, pks,
            {.input_validator_indices = credentials::VALIDATOR_INDICES,
             .input_execution_address = credentials::ADDRESS,
             .chain_setting = protocol::settings::get_chain_setting(protocol::settings::MAINNET)});
    } catch (const exceptions::ArgumentError&) {
    } catch (const exceptions::LookupError&) {
    }
    return 0;
}
