#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::utils::crypto;
namespace intl = quelvar::utils::intl;
using quelvar::tests::hex_of;
using quelvar::utils::constants::WORD_LISTS_PATH;

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// The shipped lists, in the source tree and as the test binary finds them through the
// resource base, are the published BIP-39 lists: one per word-list language.
TEST(MnemonicWordLists, MatchPublishedChecksums) {
    std::istringstream sums(read_all(std::string(QUELVAR_SOURCE_DIR) +
                                     "/tests/vectors/key_handling/key_derivation/word_lists_SHA256SUMS"));
    std::set<std::string> listed;
    std::string digest, name;
    while (sums >> digest >> name) {
        SCOPED_TRACE(name);
        listed.insert(name);
        for (const auto& folder :
             {std::filesystem::path(QUELVAR_SOURCE_DIR) / WORD_LISTS_PATH, intl::resource_path(WORD_LISTS_PATH)}) {
            EXPECT_EQ(hex_of(crypto::SHA256(read_all(folder / name))), digest) << folder;
        }
    }
    std::set<std::string> expected;
    for (const auto& [language, aliases] : quelvar::utils::constants::MNEMONIC_LANG_OPTIONS()) {
        expected.insert(language + ".txt");
    }
    EXPECT_EQ(listed, expected);
}
