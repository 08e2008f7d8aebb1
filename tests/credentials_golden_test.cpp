// The output files of fixed inputs, written through the batch with a stopped clock, against
// the golden files in tests/vectors/golden/: byte for byte and by name. The golden files are
// checked on their own too, from the key paths, SHA-256 and the curve alone: every root is
// recomputed here without the SSZ module and every signature verified, so a golden file made
// by a wrong program fails here rather than pinning its mistake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace bls = quelvar::crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace golden = quelvar::tests::golden;
namespace keystore = quelvar::key_handling::keystore;
namespace path = quelvar::key_handling::key_derivation::path;
namespace settings = quelvar::protocol::settings;
using nlohmann::ordered_json;
using quelvar::tests::hex_of;
using quelvar::tests::read_json;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::SizeIs;

namespace {

// The keystore's fixed salt, IV and UUID.
const crypto::Bytes SALT = crypto::hex_to_bytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const crypto::Bytes IV = crypto::hex_to_bytes("f0e0d0c0b0a090807060504030201000");
constexpr std::string_view UUID = "6d8a0c52-3f1e-4b7a-9c2d-5e8f1a0b3c4d";

const settings::BaseChainSetting& mainnet() { return settings::get_chain_setting(settings::MAINNET); }
const settings::BaseChainSetting& devnet() {
    // Parsed once, on the first call, and kept for the rest of the program, so the reference
    // handed out stays valid and the setting can be held by address in BatchInputs.
    static const settings::BaseChainSetting setting = settings::devnet_chain_setting_from_json(golden::DEVNET_SETTING);
    return setting;
}

// Keys 0 and 1 of the golden mnemonic, each depositing `amount` base units.
struct BatchInputs {
    // Without an address the credentials come from the withdrawal key and start with 00; with one
    // they start with 01, or with 02 when compounding is set.
    std::optional<std::string_view> address = std::nullopt;
    const settings::BaseChainSetting* chain = nullptr;  // mainnet when null
    std::uint64_t amount = constants::MAX_DEPOSIT_AMOUNT;
    bool compounding = false;
};

credentials::CredentialList batch(const BatchInputs& in) {
    const std::vector<std::uint64_t> amounts(golden::NUM_VALIDATORS, in.amount);
    // The clock is stopped because its reading goes into the file name, and the golden files are
    // compared by name too.
    return credentials::CredentialList::from_mnemonic({.mnemonic = golden::MNEMONIC,
                                                       .mnemonic_password = "",
                                                       .num_keys = golden::NUM_VALIDATORS,
                                                       .amounts = amounts,
                                                       .chain_setting = in.chain ? *in.chain : mainnet(),
                                                       .start_index = 0,
                                                       .hex_zel1_withdrawal_address = in.address,
                                                       .compounding = in.compounding,
                                                       .clock = [] { return golden::NOW; }});
}
credentials::CredentialList batch(std::optional<std::string_view> address, const settings::BaseChainSetting& chain) {
    return batch({.address = address, .chain = &chain});
}

const settings::BaseChainSetting& hoodi() { return settings::get_chain_setting(settings::HOODI); }

// Amounts are in base units, a thousand million to the coin: 33.5 coins are 33'500'000'000.
constexpr std::uint64_t COIN = 1'000'000'000;

crypto::SecretKey key_at(const std::string& key_path) {
    return path::mnemonic_and_path_to_key({.mnemonic = golden::MNEMONIC, .path = key_path, .password = ""});
}
crypto::SecretKey signing_key(std::uint64_t index) { return key_at("m/12381/3600/" + std::to_string(index) + "/0/0"); }
// A signing key is child 0 of the withdrawal key with the same index, as its path is one step
// longer. The checks below use each as the wrong key for the other's signatures.
crypto::SecretKey withdrawal_key(std::uint64_t index) { return key_at("m/12381/3600/" + std::to_string(index) + "/0"); }

// ---- SSZ roots of the signed containers, from SHA-256 alone

using Chunk = std::array<std::uint8_t, 32>;

// A node of the SSZ tree is the SHA-256 of its two children joined, so the order of the arguments
// counts.
Chunk hash_pair(const Chunk& left, const Chunk& right) {
    crypto::Bytes both(left.begin(), left.end());
    both.insert(both.end(), right.begin(), right.end());
    return crypto::SHA256(both);
}

// Up to 32 bytes, zero-filled.
Chunk chunk(std::span<const std::uint8_t> bytes) {
    // Values shorter than a chunk keep their place at the front: a 4-byte fork version is followed
    // by 28 zeros, a 20-byte address by 12. Longer input has to be cut by the caller.
    Chunk out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

Chunk uint64_chunk(std::uint64_t value) {
    Chunk out{};
    // SSZ integers are little-endian. 194048 is 0x02f600, so its chunk starts 00 f6 02 and the
    // other 29 bytes stay zero.
    for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(value >> (8 * k));
    return out;
}

// The root of 48 bytes (two chunks) and of 96 bytes (three chunks and a zero chunk).
Chunk root_48(std::span<const std::uint8_t> bytes) {
    return hash_pair(chunk(bytes.first(32)), chunk(bytes.subspan(32)));
}
Chunk root_96(std::span<const std::uint8_t> bytes) {
    return hash_pair(hash_pair(chunk(bytes.first(32)), chunk(bytes.subspan(32, 32))),
                     hash_pair(chunk(bytes.subspan(64)), Chunk{}));
}

// The domain of `type` under the fork version and validators root, then the signing root.
Chunk domain(std::uint8_t type, std::span<const std::uint8_t> fork_version, const Chunk& validators_root) {
    // The 4-byte version, filled up to a chunk, and the validators root are the two leaves of the
    // fork data root.
    const Chunk fork_data_root = hash_pair(chunk(fork_version), validators_root);
    Chunk out{};
    out[0] = type;
    // The type takes bytes 0 to 3, with its number in byte 0 and the rest zero; the first 28 bytes
    // of the fork data root fill bytes 4 to 31, and its last four are dropped.
    std::copy(fork_data_root.begin(), fork_data_root.begin() + 28, out.begin() + 4);
    return out;
}
// Mixing the domain into the signed hash ties a signature to one purpose and one chain: the same
// object under another domain has another root.
Chunk signing_root(const Chunk& object_root, const Chunk& domain_) { return hash_pair(object_root, domain_); }

// ordered_json keeps the members as they stand in the file, so the key lists compared below also
// pin their order; plain nlohmann::json would return them sorted.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// decode_hex takes text with or without "0x": the deposit files leave the prefix out, while the
// change files write it on the public key, the address and the validators root.
crypto::Bytes bytes_of(const ordered_json& hex_text) { return crypto::decode_hex(hex_text.get<std::string>()); }

// ---- The cases

// The exits of the published vectors: key index, validator index, epoch, chain.
struct ExitCase {
    std::uint64_t key_index, validator_index, epoch;
    const char* chain;
};
// The order is shared with batch_cases and with the folder list in ExitsAreSignedByTheSigningKeys,
// which pick the entries by position.
constexpr ExitCase EXITS[] = {{0, 0, 0, settings::MAINNET}, {1, 123456, 194048, settings::HOODI}};

fs::path write_exit(const fs::path& folder, const ExitCase& exit) {
    const std::vector<crypto::SecretKey> keys = {signing_key(exit.key_index)};
    const std::vector<std::uint64_t> indices = {exit.validator_index};
    return credentials::export_voluntary_exits(folder, {.signing_keys = keys,
                                                        .validator_indices = indices,
                                                        .epoch = exit.epoch,
                                                        .chain_setting = settings::get_chain_setting(exit.chain),
                                                        .clock = [] { return golden::NOW; }})
        .at(0);
}

// The changes of keys 0 and 1 to the golden address, for the golden validator indices.
fs::path write_changes(const fs::path& folder, const settings::BaseChainSetting& chain) {
    // A change is signed by the withdrawal key. Both changes go into a single file, so a single
    // path comes back, unlike with exits.
    const std::vector<crypto::SecretKey> keys = {withdrawal_key(0), withdrawal_key(1)};
    return credentials::export_bls_to_execution_change_json(folder, {.withdrawal_keys = keys,
                                                                     .validator_indices = golden::VALIDATOR_INDICES,
                                                                     .execution_address = golden::ADDRESS,
                                                                     .chain_setting = chain,
                                                                     .clock = [] { return golden::NOW; }});
}

// `write` makes the file in the folder given and returns its path, so that expect_golden can
// compare the name as well as the text.
struct GoldenCase {
    std::string name;  // the folder in tests/vectors/golden
    std::function<fs::path(const fs::path& folder)> write;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Turns "voluntary_exit_hoodi" into "VoluntaryExitHoodi": an underscore is dropped and the letter
// after it raised. Googletest advises against underscores in test names.
std::string case_name(const testing::TestParamInfo<GoldenCase>& info) {
    std::string name;
    bool upper = true;
    for (const char c : info.param.name) {
        if (c == '_') {
            upper = true;
        } else {
            // std::toupper is defined for the values of unsigned char and EOF, so a char that may
            // be negative is converted first.
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return name;
}

// These functions are called inside the tests, each with a folder of its own, so building the list
// signs nothing.
std::vector<GoldenCase> batch_cases() {
    return {
        {"deposit_data_bls_mainnet",
         [](const fs::path& folder) { return batch(std::nullopt, mainnet()).export_deposit_data_json(folder); }},
        {"deposit_data_address_mainnet",
         [](const fs::path& folder) { return batch(golden::ADDRESS, mainnet()).export_deposit_data_json(folder); }},
        {"deposit_data_compounding_mainnet",
         [](const fs::path& folder) {
             return batch({.address = golden::ADDRESS, .amount = 2048 * COIN, .compounding = true})
                 .export_deposit_data_json(folder);
         }},
        {"deposit_data_compounding_hoodi",
         [](const fs::path& folder) {
             return batch(
                        {.address = golden::ADDRESS, .chain = &hoodi(), .amount = 33'500'000'000, .compounding = true})
                 .export_deposit_data_json(folder);
         }},
        {"deposit_data_one_coin_mainnet",
         [](const fs::path& folder) { return batch({.amount = COIN}).export_deposit_data_json(folder); }},
        {"bls_to_execution_change_mainnet", [](const fs::path& folder) { return write_changes(folder, mainnet()); }},
        {"bls_to_execution_change_devnet", [](const fs::path& folder) { return write_changes(folder, devnet()); }},
        {"voluntary_exit_mainnet", [](const fs::path& folder) { return write_exit(folder, EXITS[0]); }},
        {"voluntary_exit_hoodi", [](const fs::path& folder) { return write_exit(folder, EXITS[1]); }},
    };
}

// The keystore of key 0 as the batch writes it (the scrypt preset, the key's path, the file
// named after the path and the stopped clock), with the salt, IV and UUID fixed.
fs::path write_keystore(const fs::path& folder) {
    const auto sk = signing_key(0);
    // Encryption with a given salt, IV and UUID has the same result on each run, which a
    // byte-for-byte comparison needs.
    const keystore::Keystore written = keystore::ScryptKeystore::encrypt({.secret = sk.value,
                                                                          .password = golden::KEYSTORE_PASSWORD,
                                                                          .path = "m/12381/3600/0/0/0",
                                                                          .kdf_salt = SALT,
                                                                          .aes_iv = IV,
                                                                          .uuid = UUID});
    // The name is put together by hand: the key path with "_" for "/", then the time. The batch
    // test below checks that export_keystores arrives at the same name.
    const fs::path file = folder / ("keystore-m_12381_3600_0_0_0-" + std::to_string(golden::NOW) + ".json");
    written.save(file);
    return file;
}

void expect_golden(const GoldenCase& c) {
    const fs::path expected = golden::file(c.name);
    TempDir dir;
    const fs::path written = c.write(dir.path());
    // The name carries the stopped time, so a batch that read another clock would fail here even
    // with the right text.
    EXPECT_EQ(written.filename(), expected.filename());
    const std::string text = file_handling::read_file(written);
    EXPECT_EQ(text, file_handling::read_file(expected));
    // Needed beside the comparison above: a newline at the end of both files would pass there.
    EXPECT_FALSE(text.ends_with("\n"));
}

// What the deposits of one file carry besides their keys.
struct DepositExpectation {
    // A function of the key index, because credentials made from withdrawal keys differ per key,
    // while those made from the address don't.
    std::function<std::string(std::uint64_t)> credentials;  // of key k, in hex
    // The defaults describe a mainnet deposit of 32 coins, so a case names just what departs from
    // it.
    std::uint64_t amount = 32 * COIN;
    std::string fork_version = "00000000";
    std::string network_name = "mainnet";
};

// The deposits of keys 0 and 1 as expected, each checked on its own.
void expect_deposits(const ordered_json& deposits, const DepositExpectation& expected) {
    // The loop indexes up to this size. A failed ASSERT leaves this helper only; the calling test
    // goes on with its next file.
    ASSERT_THAT(deposits, SizeIs(golden::NUM_VALIDATORS));
    for (std::uint64_t k = 0; k < golden::NUM_VALIDATORS; ++k) {
        SCOPED_TRACE(k);
        const ordered_json& d = deposits[k];
        EXPECT_THAT(keys_of(d),
                    ElementsAre("pubkey", "withdrawal_credentials", "amount", "signature", "deposit_message_root",
                                "deposit_data_root", "fork_version", "network_name", "quelvar_version"));
        const auto pubkey = bls::SkToPk(signing_key(k));
        EXPECT_EQ(d.at("pubkey"), hex_of(pubkey));
        EXPECT_EQ(d.at("withdrawal_credentials"), expected.credentials(k));
        EXPECT_EQ(d.at("amount"), expected.amount);
        EXPECT_EQ(d.at("fork_version"), expected.fork_version);
        EXPECT_EQ(d.at("network_name"), expected.network_name);
        // The version is part of the pinned text, so a new one means new golden files.
        EXPECT_EQ(d.at("quelvar_version"), "2.4.0");

        const Chunk pubkey_root = root_48(pubkey);
        const Chunk credentials_chunk = chunk(bytes_of(d.at("withdrawal_credentials")));
        const Chunk amount_chunk = uint64_chunk(expected.amount);
        // A deposit message has three fields, so the fourth leaf is a zero chunk, which `{}`
        // stands for.
        const Chunk message_root = hash_pair(hash_pair(pubkey_root, credentials_chunk), hash_pair(amount_chunk, {}));
        EXPECT_EQ(d.at("deposit_message_root"), hex_of(message_root));
        const auto signature = bytes_of(d.at("signature"));
        ASSERT_THAT(signature, SizeIs(96));
        // The same tree as the message root with the signature's root in place of the zero chunk,
        // so the left half is equal in both.
        const Chunk data_root =
            hash_pair(hash_pair(pubkey_root, credentials_chunk), hash_pair(amount_chunk, root_96(signature)));
        EXPECT_EQ(d.at("deposit_data_root"), hex_of(data_root));
        // Deposits are signed under the genesis fork version with a zero validators root.
        const Chunk root = signing_root(message_root, domain(0x03, bytes_of(d.at("fork_version")), Chunk{}));
        EXPECT_TRUE(bls::Verify(pubkey, root, signature));
        // The withdrawal key of the same index must not verify, which shows that the file was not
        // signed by the wrong one of the two.
        EXPECT_FALSE(bls::Verify(bls::SkToPk(withdrawal_key(k)), root, signature));
    }
}

std::string bls_credentials(std::uint64_t k) {
    // Byte 0 of the hash gives way to the type 00: its 2 digits and the 62 left of the hash make
    // 64, or 32 bytes.
    return "00" + hex_of(crypto::SHA256(bls::SkToPk(withdrawal_key(k)))).substr(2);
}
std::string address_credentials(std::string_view prefix) {
    // 2 digits of prefix, 22 zeros and the 40 digits of the address make 64, or 32 bytes. The
    // address is used as written, so its letter case must match the file's.
    return std::string(prefix) + std::string(22, '0') + std::string(golden::ADDRESS.substr(2));
}

// The changes of keys 0 and 1 to ADDRESS for VALIDATOR_INDICES, on the network given.
void expect_changes(const ordered_json& changes, std::string_view network_name, std::string_view fork_version,
                    std::string_view validators_root) {
    ASSERT_THAT(changes, SizeIs(golden::NUM_VALIDATORS));
    // The domain doesn't depend on the validator, so it is worked out once. The change file
    // carries no fork version, hence the argument.
    const Chunk change_domain =
        domain(0x0a, crypto::decode_hex(fork_version), chunk(crypto::decode_hex(validators_root)));
    for (std::uint64_t k = 0; k < golden::NUM_VALIDATORS; ++k) {
        SCOPED_TRACE(k);
        const ordered_json& c = changes[k];
        EXPECT_THAT(keys_of(c), ElementsAre("message", "signature", "metadata"));
        EXPECT_THAT(keys_of(c.at("message")),
                    ElementsAre("validator_index", "from_bls_pubkey", "to_execution_address"));
        EXPECT_THAT(keys_of(c.at("metadata")),
                    ElementsAre("network_name", "genesis_validators_root", "quelvar_version"));
        const auto pubkey = bls::SkToPk(withdrawal_key(k));
        // Validator indices are text in this file, while the amount in a deposit is a number.
        EXPECT_EQ(c.at("message").at("validator_index"), std::to_string(golden::VALIDATOR_INDICES[k]));
        EXPECT_EQ(c.at("message").at("from_bls_pubkey"), "0x" + hex_of(pubkey));
        EXPECT_EQ(c.at("message").at("to_execution_address"), golden::ADDRESS);
        EXPECT_EQ(c.at("metadata").at("network_name"), network_name);
        EXPECT_EQ(c.at("metadata").at("genesis_validators_root"), validators_root);
        EXPECT_EQ(c.at("metadata").at("quelvar_version"), "2.4.0");

        // Three fields again: index, public key and address, with a zero chunk as the fourth leaf.
        // The 20 address bytes stand at the front of their chunk.
        const Chunk message_root = hash_pair(hash_pair(uint64_chunk(golden::VALIDATOR_INDICES[k]), root_48(pubkey)),
                                             hash_pair(chunk(crypto::decode_hex(golden::ADDRESS)), Chunk{}));
        const auto signature = bytes_of(c.at("signature"));
        const Chunk root = signing_root(message_root, change_domain);
        EXPECT_TRUE(bls::Verify(pubkey, root, signature));
        // The mirror of the deposit check: here the signing key is the one that must fail.
        EXPECT_FALSE(bls::Verify(bls::SkToPk(signing_key(k)), root, signature));
    }
}

}  // namespace

// Googletest registers the parameterised tests as Batch/CredentialsGolden, a suite apart from the
// plain tests named CredentialsGolden, so a filter has to cover both names.
class CredentialsGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(CredentialsGolden, WrittenFileMatches) { expect_golden(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Batch, CredentialsGolden, testing::ValuesIn(batch_cases()), case_name);

TEST(CredentialsGolden, DepositsAreSignedByTheSigningKeys) {
    const auto address = [](std::string_view prefix) {
        // The inner function ignores the key index. It holds a string_view and no copy of the
        // text, so the prefix must outlive it, as the string literals passed below do.
        return [prefix](std::uint64_t) { return address_credentials(prefix); };
    };
    const std::vector<std::pair<std::string, DepositExpectation>> files = {
        {"deposit_data_bls_mainnet", {.credentials = bls_credentials}},
        {"deposit_data_address_mainnet", {.credentials = address("01")}},
        {"deposit_data_compounding_mainnet", {.credentials = address("02"), .amount = 2048 * COIN}},
        {"deposit_data_compounding_hoodi",
         {.credentials = address("02"), .amount = 33'500'000'000, .fork_version = "10000910", .network_name = "hoodi"}},
        {"deposit_data_one_coin_mainnet", {.credentials = bls_credentials, .amount = COIN}},
    };
    for (const auto& [name, expected] : files) {
        SCOPED_TRACE(name);
        expect_deposits(read_json(golden::file(name)), expected);
    }
}

// The compounding deposits of the published protocol vectors: key 0 on mainnet with 2048 coins,
// key 1 on hoodi with 33.5 coins.
TEST(CredentialsGolden, CompoundingDepositsMatchThePublishedVectors) {
    // `key` is the position of the deposit in the file, which is also the key's index.
    struct Vector {
        std::string file;
        std::size_t key;
        std::uint64_t amount;
        std::string message_root, signature, data_root, fork_version, network_name;
    };
    const std::vector<Vector> vectors = {
        {"deposit_data_compounding_mainnet", 0, 2048000000000,
         "19f3f7963e2faf1933319ec671522e9080646dbd38729e571690497ff89a610c",
         "9493cf60deb2d6feb606d65d8fa9bf344d10c1cb3887f24e43053558331bacd4ce7db61fc995e9b8c10b50165b5e9f680902e6e6d5b"
         "2322cbf2fa919a5bc391107d05d3f74bc68ce887402cf1a03dc67ab6f4c8a2dfecf86d5e8905009cda91f",
         "fe40e8beb97fad968bb6307d14b0dddd603ad52ea596a9e711123cb9459393c5", "00000000", "mainnet"},
        {"deposit_data_compounding_hoodi", 1, 33500000000,
         "96d1de9a4cd68539e44e390fd268b10d5b28a69b4b514a91226cb33975095f79",
         "8ac37c82f0b0614191b40599d0131fcc9331f6d60566199ddc518ce600c56fcd0626d351136507875e1bc60a8308d38e049551f4910"
         "57d94f62141f65cee11a35e7b8208cdf6168c0181910f0c6d81b7be04383a320d73b4eb47c58e732b29ae",
         "4b8060ef16ab6679353cb280fbb2c1dfc0c7d88c8af4b18f3401460cb4b5a9fd", "10000910", "hoodi"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.file);
        // A copy, because the array that read_json returns is gone at the end of this line; a
        // reference into it would dangle.
        const ordered_json d = read_json(golden::file(v.file)).at(v.key);
        // Spelled out instead of built with address_credentials, so golden::ADDRESS is itself held
        // to a fixed value: 02, 22 zeros, then the 40 address digits.
        EXPECT_EQ(d.at("withdrawal_credentials"), "0209db69eb37534bab686e7ed5476942dc1ec28725ed98c773a5ece5ccb1d1d3");
        EXPECT_EQ(d.at("amount"), v.amount);
        EXPECT_EQ(d.at("deposit_message_root"), v.message_root);
        EXPECT_EQ(d.at("signature"), v.signature);
        EXPECT_EQ(d.at("deposit_data_root"), v.data_root);
        EXPECT_EQ(d.at("fork_version"), v.fork_version);
        EXPECT_EQ(d.at("network_name"), v.network_name);
    }
}

TEST(CredentialsGolden, ChangesAreSignedByTheWithdrawalKeys) {
    {
        SCOPED_TRACE("mainnet");
        expect_changes(read_json(golden::file("bls_to_execution_change_mainnet")), "mainnet", "00000000",
                       "0x4b363db94e286120d76eb905340fdd4e54bfe9f06bf33ff6cf5ad27f511bfe95");
    }
    {
        SCOPED_TRACE("devnet");
        // The name, fork version and validators root given here have to agree with
        // golden::DEVNET_SETTING, which the devnet case writes its file from.
        expect_changes(read_json(golden::file("bls_to_execution_change_devnet")), "quelnet", "10000910",
                       "0xa1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00");
    }
}

// Exits are signed under the exit fork version, whatever the chain's genesis version.
TEST(CredentialsGolden, ExitsAreSignedByTheSigningKeys) {
    const char* folders[] = {"voluntary_exit_mainnet", "voluntary_exit_hoodi"};
    for (std::size_t k = 0; k < 2; ++k) {
        const ExitCase& exit = EXITS[k];
        SCOPED_TRACE(folders[k]);
        const ordered_json e = read_json(golden::file(folders[k]));
        EXPECT_THAT(keys_of(e), ElementsAre("message", "signature"));
        EXPECT_THAT(keys_of(e.at("message")), ElementsAre("epoch", "validator_index"));
        EXPECT_EQ(e.at("message").at("epoch"), std::to_string(exit.epoch));
        EXPECT_EQ(e.at("message").at("validator_index"), std::to_string(exit.validator_index));
        const auto& chain = settings::get_chain_setting(exit.chain);
        const Chunk message_root = hash_pair(uint64_chunk(exit.epoch), uint64_chunk(exit.validator_index));
        const Chunk root =
            signing_root(message_root, domain(0x04, chain.EXIT_FORK_VERSION, chunk(chain.GENESIS_VALIDATORS_ROOT)));
        const auto signature = bytes_of(e.at("signature"));
        EXPECT_TRUE(bls::Verify(bls::SkToPk(signing_key(exit.key_index)), root, signature));
        EXPECT_FALSE(bls::Verify(bls::SkToPk(withdrawal_key(exit.key_index)), root, signature));
        // The same message under the genesis version gives another signing root, so the signature
        // must fail there. The check works because the two versions differ on each known chain, as
        // DomainOfEveryChain tests.
        const Chunk genesis_root =
            signing_root(message_root, domain(0x04, chain.GENESIS_FORK_VERSION, chunk(chain.GENESIS_VALIDATORS_ROOT)));
        EXPECT_FALSE(bls::Verify(bls::SkToPk(signing_key(exit.key_index)), genesis_root, signature));
    }
}

// ---- Full cost: every keystore runs scrypt with n = 262144.

class CredentialsGoldenSlow : public testing::TestWithParam<GoldenCase> {};

TEST_P(CredentialsGoldenSlow, WrittenFileMatches) { expect_golden(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Keystore, CredentialsGoldenSlow,
                         testing::Values(GoldenCase{"keystore_scrypt", write_keystore}), case_name);

// The batch writes its keystores under the golden file's name, and with the same members in
// the same form: only the random salt, IV and UUID and what they change differ.
TEST(CredentialsGoldenSlow, BatchKeystoreDiffersOnlyInItsRandomMembers) {
    const fs::path expected = golden::file("keystore_scrypt");
    TempDir dir;
    const auto files = batch(std::nullopt, mainnet()).export_keystores(golden::KEYSTORE_PASSWORD, dir.path());
    ASSERT_THAT(files, SizeIs(golden::NUM_VALIDATORS));
    EXPECT_EQ(files[0].filename(), expected.filename());

    ordered_json written = read_json(files[0]);
    const ordered_json pinned = read_json(expected);
    // Salt, IV and UUID are drawn anew by the batch. The salt changes the derived key, and with it
    // the ciphertext and the checksum, which also covers the ciphertext; the IV changes the
    // ciphertext too.
    for (const char* pointer : {"/crypto/kdf/params/salt", "/crypto/cipher/params/iv", "/uuid",
                                "/crypto/cipher/message", "/crypto/checksum/message"}) {
        const ordered_json::json_pointer at(pointer);
        EXPECT_NE(written.at(at), pinned.at(at)) << pointer;
        // Once a member is known to differ, the pinned value replaces it, so the final comparison
        // of the texts covers the members that must not differ.
        written.at(at) = pinned.at(at);
    }
    EXPECT_EQ(file_handling::json_text(written), file_handling::read_file(expected));
}

// The golden keystore opens with its password through the primitives alone and holds key 0.
TEST(CredentialsGoldenSlow, KeystoreHoldsTheSigningKey) {
    const ordered_json k = read_json(golden::file("keystore_scrypt"));
    EXPECT_THAT(keys_of(k), ElementsAre("crypto", "description", "pubkey", "path", "uuid", "version"));
    const ordered_json& params = k.at("crypto").at("kdf").at("params");
    EXPECT_EQ(k.at("crypto").at("kdf").at("function"), "scrypt");
    EXPECT_EQ(k.at("crypto").at("checksum").at("function"), "sha256");
    EXPECT_EQ(k.at("crypto").at("cipher").at("function"), "aes-128-ctr");
    // Compared as text, so the order and spacing of the parameters count too.
    EXPECT_EQ(file_handling::json_text(params),
              R"({"dklen": 32, "n": 262144, "r": 8, "p": 1, "salt": ")" + hex_of(SALT) + R"("})");
    EXPECT_EQ(k.at("crypto").at("cipher").at("params").at("iv"), hex_of(IV));
    EXPECT_EQ(k.at("path"), "m/12381/3600/0/0/0");
    EXPECT_EQ(k.at("uuid"), UUID);
    EXPECT_EQ(k.at("version"), 4);

    const std::string_view password = golden::KEYSTORE_PASSWORD;  // plain ASCII: processing keeps it
    const crypto::Bytes password_bytes(password.begin(), password.end());
    // The cost settings come from the file: n = 262144 with r = 8 makes scrypt work on 128 * n * r
    // bytes, which is 256 MiB.
    const auto key = crypto::scrypt({.password = password_bytes,
                                     .salt = SALT,
                                     .n = params.at("n").get<std::uint64_t>(),
                                     .r = params.at("r").get<std::uint64_t>(),
                                     .p = params.at("p").get<std::uint64_t>(),
                                     .dklen = params.at("dklen").get<std::uint64_t>()});
    // The key is split at byte 16 below, so it must have its full 32 bytes.
    ASSERT_THAT(key, SizeIs(32));
    const auto ciphertext = bytes_of(k.at("crypto").at("cipher").at("message"));
    // The derived key serves twice: bytes 0 to 15 decrypt, and bytes 16 to 31 followed by the
    // ciphertext are hashed into the checksum. A wrong password would therefore show up here,
    // before decryption.
    crypto::Bytes checked(key.begin() + 16, key.end());
    checked.insert(checked.end(), ciphertext.begin(), ciphertext.end());
    EXPECT_EQ(k.at("crypto").at("checksum").at("message"), hex_of(crypto::SHA256(checked)));
    auto cipher = crypto::AES_128_CTR({.key = std::span(key).first(16), .iv = IV});
    const auto sk = signing_key(0);
    // CTR mode has no check of its own: a wrong key or IV would decrypt to other bytes without an
    // error, so the result is compared with the derived signing key.
    EXPECT_EQ(hex_of(cipher.decrypt(ciphertext)), hex_of(sk.value));
    EXPECT_EQ(k.at("pubkey"), hex_of(bls::SkToPk(sk)));
}
