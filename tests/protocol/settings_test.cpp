/*
 * Checks the built-in chain records and the two ways to build a devnet setting, from hex text and
 * from JSON. Byte fields are compared through to_hex, so expected values are lower-case hex with
 * no 0x. Failures are told apart by type: LookupError for an unknown chain or a missing member,
 * ArgumentError for input that is there but malformed.
 */
#include "quelvar/protocol/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/crypto/ssz.hpp"
#include "quelvar/exceptions.hpp"

namespace settings = quelvar::protocol::settings;
namespace crypto = quelvar::crypto;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(Settings, ChainLookup) {
    // Called with no name, the lookup falls back to mainnet.
    EXPECT_EQ(settings::get_chain_setting().NETWORK_NAME, "mainnet");
    EXPECT_EQ(crypto::to_hex(settings::get_chain_setting().GENESIS_FORK_VERSION), "00000000");
    // prater is a second name for the goerli record, and NETWORK_NAME reads "goerli" for both, so
    // the name asked for cannot be recovered from the setting.
    const auto& prater = settings::get_chain_setting("prater");
    EXPECT_EQ(prater, settings::get_chain_setting("goerli"));
    EXPECT_EQ(prater.NETWORK_NAME, "goerli");
    EXPECT_EQ(crypto::to_hex(prater.GENESIS_FORK_VERSION), "00001020");
    EXPECT_EQ(crypto::to_hex(prater.GENESIS_VALIDATORS_ROOT),
              "043db0d9a83813551ee2f33450d23797757d430911a9320530ad8a0eabc43efb");
    EXPECT_EQ(crypto::to_hex(settings::get_chain_setting("sepolia").GENESIS_FORK_VERSION), "90000069");
    EXPECT_EQ(crypto::to_hex(settings::get_chain_setting("zhejiang").GENESIS_VALIDATORS_ROOT),
              "53a92d8f2bb1d85f62d16a156e6ebcd1bcaba652d0900b2c2f387826f3481f6f");
    // The order is part of the check, and the alias prater is listed beside goerli.
    EXPECT_THAT(settings::chain_names(), ElementsAre("mainnet", "goerli", "prater", "sepolia", "zhejiang", "hoodi"));
    // Names match by exact case: "Mainnet" is unknown although "mainnet" exists.
    EXPECT_THAT([] { settings::get_chain_setting("Mainnet"); },
                ThrowsMessage<LookupError>(StrEq("Unknown chain: Mainnet")));
}

// Every known chain's record as the chain publishes it, exit fork version included.
TEST(Settings, ChainRecords) {
    // `name` is the key looked up and `network_name` what the record calls itself; they differ
    // only for prater. The other members are hex, 8 digits for a version and 64 for the root.
    struct Record {
        std::string name, network_name, fork_version, validators_root, exit_fork_version;
    };
    // The exit version follows no single pattern from the genesis one, so each is spelled out:
    // mainnet changes the first byte, 00 to 03, while sepolia changes the last, 69 to 72.
    const Record records[] = {
        {"mainnet", "mainnet", "00000000", "4b363db94e286120d76eb905340fdd4e54bfe9f06bf33ff6cf5ad27f511bfe95",
         "03000000"},
        {"goerli", "goerli", "00001020", "043db0d9a83813551ee2f33450d23797757d430911a9320530ad8a0eabc43efb",
         "03001020"},
        {"prater", "goerli", "00001020", "043db0d9a83813551ee2f33450d23797757d430911a9320530ad8a0eabc43efb",
         "03001020"},
        {"sepolia", "sepolia", "90000069", "d8ea171f3c94aea21ebc42a1ed61052acf3f9209c00e4efbaaddac09ed9b8078",
         "90000072"},
        {"zhejiang", "zhejiang", "00000069", "53a92d8f2bb1d85f62d16a156e6ebcd1bcaba652d0900b2c2f387826f3481f6f",
         "00000072"},
        {"hoodi", "hoodi", "10000910", "212f13fc4df078b6cb7db228f1c8307566dcecf900867401a92023d7ba99cb5f", "40000910"},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        const auto& setting = settings::get_chain_setting(record.name);
        EXPECT_EQ(setting.NETWORK_NAME, record.network_name);
        EXPECT_EQ(crypto::to_hex(setting.GENESIS_FORK_VERSION), record.fork_version);
        EXPECT_EQ(crypto::to_hex(setting.GENESIS_VALIDATORS_ROOT), record.validators_root);
        EXPECT_EQ(crypto::to_hex(setting.EXIT_FORK_VERSION), record.exit_fork_version);
    }
}

TEST(Settings, DevnetSetting) {
    // The 0x prefix is optional and the case of hex digits does not matter: both calls must give
    // the same 4-byte version and 32-byte root.
    const auto with_prefix = settings::get_devnet_chain_setting("devnet", "0x12345678", "0x" + std::string(64, 'a'));
    const auto without = settings::get_devnet_chain_setting("devnet", "12345678", std::string(64, 'A'));
    EXPECT_EQ(with_prefix, without);
    EXPECT_EQ(crypto::to_hex(with_prefix.GENESIS_FORK_VERSION), "12345678");
    // Seven hex digits after the prefix do not make whole bytes.
    EXPECT_THROW(settings::get_devnet_chain_setting("devnet", "0x1234567", "00"), ArgumentError);

    // A 3-byte fork version is accepted here and refused when a domain is computed.
    const auto short_version = settings::get_devnet_chain_setting("devnet", "123456", std::string(64, '0'));
    // Six digits stay 3 bytes; nothing pads them to 4.
    EXPECT_EQ(short_version.GENESIS_FORK_VERSION.size(), 3U);
    EXPECT_THAT([&] { quelvar::crypto::ssz::compute_deposit_domain(short_version.GENESIS_FORK_VERSION); },
                ThrowsMessage<ArgumentError>(StrEq("Fork version should be in 4 bytes. Got 3.")));
}

TEST(Settings, DevnetSettingFromJson) {
    // The root carries 0x and the version does not, and both are read. The unknown member "extra"
    // is ignored, not refused.
    const auto setting = settings::devnet_chain_setting_from_json(
        R"({"genesis_validator_root": "0x)" + std::string(64, '1') +
        R"(", "network_name": "my-devnet", "genesis_fork_version": "10000001", "extra": 1})");
    EXPECT_EQ(setting.NETWORK_NAME, "my-devnet");
    EXPECT_EQ(crypto::to_hex(setting.GENESIS_FORK_VERSION), "10000001");
    EXPECT_EQ(crypto::to_hex(setting.GENESIS_VALIDATORS_ROOT), std::string(64, '1'));
    // An absent exit version is left empty, not derived from the genesis version, so readers of
    // the setting must allow for an empty field.
    EXPECT_TRUE(setting.EXIT_FORK_VERSION.empty());
    // A root of a single byte passes too: its length is not checked at this stage.
    const auto with_exit = settings::devnet_chain_setting_from_json(
        R"({"network_name": "x", "genesis_fork_version": "10000001", "genesis_validator_root": "00",
            "exit_fork_version": "0x40000001"})");
    EXPECT_EQ(crypto::to_hex(with_exit.EXIT_FORK_VERSION), "40000001");
    EXPECT_THAT(
        [] {
            // Being optional does not excuse a wrong type: the number 5 is refused instead of
            // being treated as absent.
            settings::devnet_chain_setting_from_json(
                R"({"network_name": "x", "genesis_fork_version": "00", "genesis_validator_root": "00",
                    "exit_fork_version": 5})");
        },
        ThrowsMessage<ArgumentError>(StrEq("The member \"exit_fork_version\" should be text. Got a whole number.")));

    // The two members present are acceptable, so the error can only concern the missing root, and
    // the message names it.
    EXPECT_THAT(
        [] { settings::devnet_chain_setting_from_json(R"({"network_name": "x", "genesis_fork_version": "00"})"); },
        ThrowsMessage<LookupError>(StrEq("Missing member \"genesis_validator_root\"")));
    EXPECT_THROW(settings::devnet_chain_setting_from_json("{not json"), ArgumentError);
    // 4e999 is beyond the range of a double, which ends near 1.8e308. The overflow is reported
    // before the wrong type of the name or the missing members; only a fragment of the message is
    // pinned.
    EXPECT_THAT([] { settings::devnet_chain_setting_from_json(R"({"network_name": 4e999})"); },
                ThrowsMessage<ArgumentError>(HasSubstr("number overflow")));
    // Well-formed JSON, but an array has no members to look up; this counts as a bad argument, not
    // as a missing member.
    EXPECT_THROW(settings::devnet_chain_setting_from_json("[1, 2]"), ArgumentError);
    EXPECT_THROW(settings::devnet_chain_setting_from_json(
                     R"({"network_name": 5, "genesis_fork_version": "00", "genesis_validator_root": "00"})"),
                 ArgumentError);
    // "0g" has an even number of digits, so the refusal comes from the character g and not from
    // the length.
    EXPECT_THROW(settings::devnet_chain_setting_from_json(
                     R"({"network_name": "x", "genesis_fork_version": "0g", "genesis_validator_root": "00"})"),
                 ArgumentError);
}
