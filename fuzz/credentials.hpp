#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"

// The validators whose files the deposit-data and change targets read, derived once per process
// from the published BIP-39 vector mnemonic of all-zero entropy.
namespace quelvar::fuzz::credentials {

inline constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
inline constexpr std::uint64_t VALIDATOR_INDICES[] = {123, 456};

inline quelvar::credentials::Credential make(std::uint64_t index, std::optional<std::string_view> address) {
    return quelvar::credentials::Credential(
        {.mnemonic = MNEMONIC,
         .mnemonic_password = "",
         .index = index,
         .amount = protocol::constants::MAX_DEPOSIT_AMOUNT,
         .chain_setting = protocol::settings::get_chain_setting(protocol::settings::MAINNET),
         .hex_zel1_withdrawal_address = address});
}

// Index 0 without an execution address, index 1 with one.
inline const std::vector<quelvar::credentials::Credential>& deposits() {
    static const std::vector<quelvar::credentials::Credential> list = {make(0, std::nullopt), make(1, ADDRESS)};
    return list;
}

// The keys of indices 0 and 1, as check-deposit-data derives them from the mnemonic.
inline const std::vector<quelvar::key_source::ValidatorKeys>& keys() {
    static const std::vector<quelvar::key_source::ValidatorKeys> list =
        quelvar::key_source::KeySource({.mnemonic = MNEMONIC, .mnemonic_password = "", .start_index = 0, .count = 2})
            .keys();
    return list;
}

// The withdrawal public keys of indices 0 and 1, whose changes the change target reads.
inline const std::vector<crypto::bls::PublicKey>& withdrawal_pks() {
    static const std::vector<crypto::bls::PublicKey> list = [] {
        std::vector<crypto::bls::PublicKey> pks;
        for (const auto& validator : keys()) pks.push_back(crypto::bls::SkToPk(validator.withdrawal_sk()));
        return pks;
    }();
    return list;
}

}  // namespace quelvar::fuzz::credentials
