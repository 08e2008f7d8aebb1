#pragma once

// Credentials and keys of the published BIP-39 vector mnemonic of all-zero entropy, for the
// tests of the checks of written files and of deposits.
#include <cstdint>
#include <optional>
#include <string_view>

#include <span>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"

namespace quelvar::tests::mnemonic_credentials {

namespace crypto = quelvar::crypto;
namespace constants = quelvar::protocol::constants;
namespace settings = quelvar::protocol::settings;
using quelvar::credentials::Credential;

// The published BIP-39 vector mnemonic (all-zero entropy).
inline constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
inline constexpr std::string_view OTHER_ADDRESS = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";

inline const settings::BaseChainSetting& chain(const char* name) { return settings::get_chain_setting(name); }

// The keys of the mnemonic at `index`, as check-deposit-data derives them.
inline quelvar::key_source::ValidatorKeys mnemonic_keys(std::uint64_t index) {
    return quelvar::key_source::validator_keys({.mnemonic = MNEMONIC, .mnemonic_password = "", .index = index});
}

inline Credential make_credential(std::uint64_t index, std::optional<std::string_view> address,
                                  std::uint64_t amount = constants::MAX_DEPOSIT_AMOUNT,
                                  const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET),
                                  bool compounding = false) {
    return Credential({.mnemonic = MNEMONIC,
                       .mnemonic_password = "",
                       .index = index,
                       .amount = amount,
                       .chain_setting = chain_setting,
                       .hex_zel1_withdrawal_address = address,
                       .compounding = compounding});
}

// The deposit-data entry of `credential` for `amount`, signed and hashed here, whatever the
// amount: as a tool without bounds would write it.
// Other withdrawal credentials than the credential's may be given.
inline nlohmann::ordered_json signed_elsewhere(const Credential& credential, std::uint64_t amount,
                                               std::optional<crypto::Bytes> withdrawal_credentials = std::nullopt) {
    namespace ssz = quelvar::crypto::ssz;
    const auto own = credential.withdrawal_credentials();
    const ssz::DepositMessage message(credential.signing_pk(),
                                      withdrawal_credentials ? std::span<const std::uint8_t>(*withdrawal_credentials)
                                                             : std::span<const std::uint8_t>(own),
                                      amount);
    const auto& fork_version = credential.chain_setting().GENESIS_FORK_VERSION;
    const auto signature = quelvar::crypto::bls::Sign(
        credential.signing_sk(), ssz::compute_signing_root(message, ssz::compute_deposit_domain(fork_version)));
    const ssz::DepositData deposit(message.pubkey, message.withdrawal_credentials, amount, signature);
    using quelvar::crypto::to_hex;
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["pubkey"] = to_hex(deposit.pubkey);
    entry["withdrawal_credentials"] = to_hex(deposit.withdrawal_credentials);
    entry["amount"] = amount;
    entry["signature"] = to_hex(deposit.signature);
    entry["deposit_message_root"] = to_hex(message.hash_tree_root());
    entry["deposit_data_root"] = to_hex(deposit.hash_tree_root());
    entry["fork_version"] = to_hex(fork_version);
    entry["network_name"] = credential.chain_setting().NETWORK_NAME;
    entry["quelvar_version"] = "2.4.0";
    return entry;
}

}  // namespace quelvar::tests::mnemonic_credentials
