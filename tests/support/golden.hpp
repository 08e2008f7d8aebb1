#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The fixed inputs of the golden output files in tests/vectors/golden/, shared by the tests that
// write them through the library and through the built program. Each file sits alone in a
// folder named after its case, under the name that the program gives it.
namespace quelvar::tests::golden {

// The published BIP-39 vector of all-zero entropy, without a mnemonic password.
inline constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// What the injected clock reads; file names carry it.
inline constexpr std::int64_t NOW = 1700000000;
inline constexpr std::string_view KEYSTORE_PASSWORD = "testpassword";
// A published address with its mixed-case checksum, and its normalised form.
inline constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
inline constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// Keys 0 and 1, with 32 coins each; their validators in the change files.
inline constexpr std::uint64_t NUM_VALIDATORS = 2;
inline const std::vector<std::uint64_t> VALIDATOR_INDICES = {100, 101};
// The development network of the devnet change file.
inline constexpr std::string_view DEVNET_SETTING =
    R"({"network_name": "quelnet", "genesis_fork_version": "0x10000910", )"
    R"("genesis_validator_root": "0xa1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00"})";

// The one golden file of `name`; throws when its folder holds anything else.
inline std::filesystem::path file(std::string_view name) {
    const auto folder = std::filesystem::path(QUELVAR_SOURCE_DIR) / "tests/vectors/golden" / name;
    std::vector<std::filesystem::path> found;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
    }
    if (found.size() != 1) throw std::runtime_error("expected one golden file in " + folder.string());
    return found.front();
}

}  // namespace quelvar::tests::golden
