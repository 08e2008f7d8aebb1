/*
 * Checks the way from entropy to mnemonic to seed, and the word-list reading, language detection
 * and bit packing that it rests on. Published vectors fix the results of the whole chain, while
 * tables written by hand cover the edges of each step. Expected phrases are built from the shipped
 * lists or compared through the local reconstruct helper, which turns the result into an optional
 * string. Tests that need a damaged, missing or odd list write their own into a temporary folder
 * and pass that path instead. Error messages are compared as whole strings, so a change of wording
 * in the library has to be made here too.
 */
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/packaged_data.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/unicode.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
namespace packaged_data = quelvar::os::packaged_data;
namespace unicode = quelvar::text::unicode;
namespace mnemonic = quelvar::key_handling::key_derivation::mnemonic;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::RangeError;
using quelvar::key_handling::key_derivation::mnemonic::WORD_LISTS_PATH;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A valid English phrase of 12 words, from which the tables below make their variants. Twelve
// words carry 12 * 11 = 132 bits: 128 of entropy and 4 of checksum, the latter at the end of the
// last word. That is why exchanging "yellow" for another list word can spoil the phrase.
const std::string LEGAL = "legal winner thank year wave sausage worth useful legal winner thank yellow";

std::string read_all(const std::filesystem::path& path) {
    // Binary mode keeps line ends untranslated, as the checksums are taken over the exact bytes of
    // the file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_all(const std::filesystem::path& path, std::string_view text) {
    // Opening truncates what was there, and the temporary stream closes at the end of the
    // statement, so a read that follows sees the whole new content.
    std::ofstream(path, std::ios::binary) << text;
}

std::string nfkd(std::string_view text) {
    return std::string(unicode::normalize(text, unicode::NormalForm::NFKD).view());
}

// Hands on an absent result as std::nullopt and copies a present one into a string of its own, so
// that tables can state both outcomes in one field and compare them with EXPECT_EQ.
std::optional<std::string> reconstruct(std::string_view typed, const std::filesystem::path& path = WORD_LISTS_PATH) {
    const auto full = mnemonic::reconstruct_mnemonic(typed, path);
    if (!full) return std::nullopt;
    return std::string(full->view());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    // The span points into the caller's text without copying it, so the text must outlive the use
    // of the span.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The words of `language` given as runs of (count, index), joined by single spaces.
std::string words_at(std::string_view language, const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    const auto list = mnemonic::detail::get_word_list(language, WORD_LISTS_PATH);
    std::string text;
    for (const auto& [count, index] : runs) {
        // The space goes before each word but the first, so the phrase has none at either end.
        // Runs {11, 0} and {1, 3} give eleven times word 0 followed by word 3. An index beyond the
        // list throws from at().
        for (std::size_t k = 0; k < count; ++k) text += (text.empty() ? "" : " ") + list.at(index);
    }
    return text;
}

}  // namespace

// The shipped lists, in the source tree and as the test binary finds them through the
// resource base, are the published BIP-39 lists: one per word-list language, 2048 words each.
TEST(MnemonicWordLists, MatchPublishedChecksums) {
    std::istringstream sums(
        read_all(std::string(QUELVAR_SOURCE_DIR) + "/tests/vectors/key_handling/key_derivation/word_lists_SHA256SUMS"));
    std::set<std::string> listed;
    std::string digest, name;
    // Each entry is a digest followed by a file name, split at white space, so a name may not
    // contain a space.
    while (sums >> digest >> name) {
        SCOPED_TRACE(name);
        listed.insert(name);
        for (const auto& folder : {std::filesystem::path(QUELVAR_SOURCE_DIR) / WORD_LISTS_PATH,
                                   packaged_data::resource_path(WORD_LISTS_PATH)}) {
            EXPECT_EQ(hex_of(crypto::SHA256(read_all(folder / name))), digest) << folder;
        }
    }
    std::set<std::string> expected;
    for (const auto& [language, aliases] : quelvar::text::languages::MNEMONIC_LANG_OPTIONS()) {
        expected.insert(language + ".txt");
        EXPECT_EQ(mnemonic::detail::get_word_list(language, WORD_LISTS_PATH).size(), 2048U) << language;
    }
    // Comparing the sets covers both directions: a language without a checksum entry fails, and so
    // does an entry that belongs to no language.
    EXPECT_EQ(listed, expected);
}

namespace {

const nlohmann::json& bip39_vectors() {
    // A local static is loaded on the first call and kept, so the parameter generator and the
    // tests share one parsed document and the returned reference stays valid.
    static const nlohmann::json vectors = load_vectors("key_handling/key_derivation/bip39-english-trezor.json");
    return vectors;
}

// One published case: entropy, mnemonic and seed under the file's passphrase.
struct Bip39Case {
    // The order of the fields matters: bip39_cases fills them by position.
    std::string entropy, mnemonic, seed;
};

// gtest finds this function by argument type; the entropy is enough to tell the cases apart in its
// output.
void PrintTo(const Bip39Case& c, std::ostream* os) { *os << c.entropy; }

std::vector<Bip39Case> bip39_cases() {
    std::vector<Bip39Case> cases;
    // Elements 0, 1 and 2 of a case are entropy, mnemonic and seed, all as strings; the conversion
    // from JSON throws if one of them has another type.
    for (const auto& c : bip39_vectors()["cases"]) cases.push_back({c[0], c[1], c[2]});
    return cases;
}

}  // namespace

class Bip39Vectors : public testing::TestWithParam<Bip39Case> {};

// Entropy to mnemonic to seed, with the password of the published vectors.
TEST_P(Bip39Vectors, EntropyMnemonicSeed) {
    const Bip39Case& c = GetParam();
    const auto entropy = crypto::hex_to_bytes(c.entropy);
    const auto generated =
        mnemonic::get_mnemonic({.language = "english", .words_path = WORD_LISTS_PATH, .entropy = entropy});
    EXPECT_EQ(generated.view(), c.mnemonic);
    // The full words must come back unchanged, which also proves that their checksum is accepted.
    EXPECT_EQ(reconstruct(c.mnemonic), c.mnemonic);
    const std::string password = bip39_vectors()["passphrase"];
    // The seed is made from the published phrase and not from `generated`, so an error in the
    // choice of words does not show up a second time as a wrong seed.
    EXPECT_EQ(hex_of(mnemonic::get_seed({.mnemonic = c.mnemonic, .password = password})), c.seed);
}

// Each case is named after its entropy, which no two cases share.
INSTANTIATE_TEST_SUITE_P(Published, Bip39Vectors, testing::ValuesIn(bip39_cases()),
                         [](const testing::TestParamInfo<Bip39Case>& param_info) {
                             return "Entropy" + param_info.param.entropy;
                         });

// The parameterised cases are taken from the file, so if it lost some, fewer tests would run and
// none would fail. The fixed count catches that.
TEST(Mnemonic, VectorFileHasTheCasesRun) { EXPECT_EQ(bip39_vectors()["cases"].size(), 24U); }

TEST(Mnemonic, EntropyAtTheEdges) {
    struct Case {
        std::string language;
        crypto::Bytes entropy;
        std::vector<std::pair<std::size_t, std::size_t>> runs;  // (count, word index)
    };
    // With 16 bytes the 132 bits leave 7 entropy bits and 4 checksum bits for the last word. For
    // zero bytes the checksum is 3, hence index 3. For 0xff bytes the 7 bits are all ones and the
    // checksum is 5, hence 127 * 16 + 5 = 2037. The Korean row repeats the first one to show that
    // the indices do not depend on the language.
    const std::vector<Case> cases = {
        // The digest of 32 zero bytes starts with 0x66; the last word holds 3 zero bits and those 8 bits.
        {"english", crypto::Bytes(32, 0x00), {{23, 0}, {1, 102}}},
        {"english", crypto::Bytes(16, 0x00), {{11, 0}, {1, 3}}},
        {"english", crypto::Bytes(16, 0xff), {{11, 2047}, {1, 2037}}},
        {"korean", crypto::Bytes(32, 0x00), {{23, 0}, {1, 102}}},
    };
    for (const auto& c : cases) {
        const std::string expected = words_at(c.language, c.runs);
        SCOPED_TRACE(expected);
        EXPECT_EQ(mnemonic::get_mnemonic({.language = c.language, .words_path = WORD_LISTS_PATH, .entropy = c.entropy})
                      .view(),
                  expected);
    }
}

TEST(Mnemonic, WrongEntropyLengthIsReportedInBitsBeforeAnyFileIsRead) {
    // Size 0 stands for entropy that was given but is empty. It has to be refused, and not be
    // replaced by random bytes as happens when the field is left out. The other sizes lie one byte
    // beside the permitted 16 and 32.
    for (const std::size_t size : {0U, 15U, 17U, 33U}) {
        SCOPED_TRACE(size);
        const crypto::Bytes entropy(size, 0x01);
        const std::string msg =
            "`entropy_length` should be in [128, 160, 192, 224, 256]. Got " + std::to_string(8 * size) + ".";
        EXPECT_THAT(
            [&] {
                // The folder does not exist, so if the lists were read before the length was
                // checked, a file error would come instead of the RangeError.
                mnemonic::get_mnemonic({.language = "english", .words_path = "no/such/folder", .entropy = entropy});
            },
            ThrowsMessage<RangeError>(StrEq(msg)));
    }
}

TEST(Mnemonic, RandomMnemonicHas24WordsAndReconstructs) {
    const auto first = mnemonic::get_mnemonic({.language = "english", .words_path = WORD_LISTS_PATH});
    const auto second = mnemonic::get_mnemonic({.language = "english", .words_path = WORD_LISTS_PATH});
    // 23 spaces part 24 words, the length that belongs to 256 bits of entropy.
    EXPECT_EQ(std::count(first.view().begin(), first.view().end(), ' '), 23);
    // Two draws of 256 random bits are equal with a negligible chance, so equality here means that
    // the entropy is not random.
    EXPECT_NE(first, second);
    EXPECT_EQ(reconstruct(first.view()), std::string(first.view()));
}

TEST(Mnemonic, Reconstruction) {
    struct Case {
        std::string name, typed;
        std::optional<std::string> full;
    };
    // The literal holds a composed accent while results come back decomposed, so the expected text
    // has to be normalised first.
    const std::string spanish =
        nfkd("dieta folleto invierno aparato justo severo vibrar policía miseria verbo natural trago");
    // Typed words are matched by their first four letters, in any case: "legalese" and "lega" both
    // stand for "legal". A list word of three letters has no fourth to cut at, so it must be typed
    // exactly, and "zo" and "zoos" both miss "zoo". The words must be parted by single spaces,
    // with none at the ends. In the "wrong checksum" row each word is in the list and the count is
    // right, so the checksum alone refuses it.
    const std::vector<Case> cases = {
        {"full words", LEGAL, LEGAL},
        {"capitals", "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW", LEGAL},
        {"four letters", "lega winn than year wave saus wort usef lega winn than yell", LEGAL},
        {"mixed", "Lega winner THAN year wave SAUSAGE wort useful lega Winn thank YELL", LEGAL},
        {"words going on after four letters",
         "legalese winnings thanks years waves sausages worthy usefulness legality winners thankful yellowish", LEGAL},
        {"three-letter word typed exactly", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
         "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
        {"shorter than a three-letter word", "zo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", std::nullopt},
        {"three-letter word typed longer", "zoos zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", std::nullopt},
        {"leading space", " " + LEGAL, std::nullopt},
        {"trailing space", LEGAL + " ", std::nullopt},
        {"doubled space", "legal  winner thank year wave sausage worth useful legal winner thank yellow", std::nullopt},
        {"tab between words", "legal\twinner thank year wave sausage worth useful legal winner thank yellow",
         std::nullopt},
        {"word in no list", "legal winner thank year wave sausage worth useful legal winner thank xyzzy", std::nullopt},
        {"11 words", "legal winner thank year wave sausage worth useful legal winner thank", std::nullopt},
        {"13 words", LEGAL + " yellow", std::nullopt},
        {"25 words", LEGAL + " " + LEGAL + " yellow", std::nullopt},
        {"wrong checksum", "legal winner thank year wave sausage worth useful legal winner thank year", std::nullopt},
        {"empty text", "", std::nullopt},
        {"not UTF-8", "legal winner thank year wave sausage worth useful legal winner thank \xff", std::nullopt},
        // Typed in composed capitals; the list writes its words decomposed, and so does the result.
        {"spanish", "DIETA FOLLETO INVIERNO APARATO JUSTO SEVERO VIBRAR POLICÍA MISERIA VERBO NATURAL TRAGO", spanish},
        // These English words are also valid as Spanish abbreviations, checksum included: typed in
        // full they are the English mnemonic; cut to four letters they could be either, and are refused.
        {"two valid languages, typed in full",
         "diet follow invite apart just seven vibrant police misery verb nature tragic",
         "diet follow invite apart just seven vibrant police misery verb nature tragic"},
        {"two valid languages, abbreviated", "diet foll invi apar just seve vibr poli mise verb natu trag",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unusable input, even text that is not UTF-8, is expected to give an absent result here
        // and not an exception.
        EXPECT_EQ(reconstruct(c.typed), c.full);
    }
}

TEST(Mnemonic, LanguageDetection) {
    struct Case {
        std::string typed;
        std::vector<std::string> languages;
    };
    // Detection needs neither a valid checksum nor a permitted number of words. Text that matches
    // no list gives an empty result and not an error.
    const std::vector<Case> cases = {
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", {"english"}},
        // A language counts as soon as one typed word matches it.
        {LEGAL, {"english", "italian", "portuguese"}},
        {"diet follow invite apart just seven vibrant police misery verb nature tragic",
         {"czech", "english", "italian", "portuguese", "spanish"}},
        // Every character stands in both Chinese lists, so the words count for chinese_traditional only.
        {"胺 截 卷 由 欲 口 控 典 酵 箭 唐 片", {"chinese_traditional"}},
        // One character (辟) stands in the simplified list only.
        {"怪 滑 衰 磁 自 助 席 腹 苯 兵 夜 辟", {"chinese_simplified", "chinese_traditional"}},
        {"xyzzy qwqw", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // ElementsAreArray compares the order as well, so the languages must come back in the
        // order written in the table.
        EXPECT_THAT(mnemonic::determine_mnemonic_language(c.typed, WORD_LISTS_PATH), ElementsAreArray(c.languages));
    }
    EXPECT_EQ(reconstruct("胺 截 卷 由 欲 口 控 典 酵 箭 唐 片"), "胺 截 卷 由 欲 口 控 典 酵 箭 唐 片");
    // Detection names both Chinese lists for this phrase, but 辟 is missing from the traditional
    // one, so only the simplified list can supply all twelve words.
    EXPECT_EQ(reconstruct("怪 滑 衰 磁 自 助 席 腹 苯 兵 夜 辟"), "怪 滑 衰 磁 自 助 席 腹 苯 兵 夜 辟");
    // Detection throws on malformed UTF-8, whereas reconstruction of such text gives an absent
    // result.
    EXPECT_THAT([] { mnemonic::determine_mnemonic_language("\xff", WORD_LISTS_PATH); },
                ThrowsMessage<ArgumentError>(StrEq("The text is not valid UTF-8.")));
}

TEST(Mnemonic, LooksLikeMnemonic) {
    struct Case {
        std::string text;
        bool looks_like;
    };
    // This is a looser test than reconstruction: no checksum, no fixed number of words, and words
    // of different languages may be mixed. Spaces at the ends and repeated blanks, which make
    // reconstruction fail, are accepted too. Malformed UTF-8 gives false and does not throw.
    const std::vector<Case> cases = {
        {LEGAL, true},
        // Three words are enough, in any letter case, cut to four letters or typed with more.
        {"legal winner thank", true},
        {"LEGAL Winner tHANK", true},
        {"lega winn than", true},
        {"legality winners thankful", true},
        // Any white space parts the words, wide and typographic blanks and full-width letters too.
        {"  legal\twinner\n\nthank\r\n", true},
        {"legal\u3000winner\u2003thank\u2028legal", true},
        {"\uff4c\uff45\uff47\uff41\uff4c winner thank", true},
        // Words of every list count, in any mixture, and an accent may be typed apart.
        {"a\u0301baco abdomen \u00e1baco", true},
        {"\uac00\uaca9 \uac00\ub054 \uac00\ub09c", true},
        {"abdikace abeceda adresa", true},
        {"胺 截 卷", true},
        {"legal 胺 abdikace", true},
        // Fewer than three words, or one that is no word of any list.
        {"legal winner", false},
        {"  legal  ", false},
        {"mainnet", false},
        {"legal winner xyzzy", false},
        {"legal winner the", false},
        {"legal-winner-thank", false},
        {"legal winner thank\xff", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mnemonic::looks_like_mnemonic(c.text, WORD_LISTS_PATH), c.looks_like);
    }
    // Only text of three words or more reads the lists.
    const TempDir dir;
    // The folder "missing" is not created, so a call that went to the lists would throw and could
    // not answer false.
    EXPECT_FALSE(mnemonic::looks_like_mnemonic("legal winner", dir.path() / "missing"));
    EXPECT_THROW(mnemonic::looks_like_mnemonic("legal winner thank", dir.path() / "missing"),
                 std::filesystem::filesystem_error);
}

TEST(Mnemonic, AbbreviateWords) {
    // The fourth entry shows why composing comes before cutting. It starts as six code points, the
    // accent being one of its own; composed it has five, and four of them give "ábac". Cutting
    // first would count the accent as a letter and leave just "ába". Words of four code points or
    // fewer stay whole.
    const std::vector<std::string_view> words = {"abandon",     "zoo",        "ABANDON",
                                                 "a\u0301baco", "ａｂｃｄｅ", "\uac00\uaca9"};
    std::vector<std::string> abbreviations;
    for (const auto& a : mnemonic::abbreviate_words(words)) abbreviations.emplace_back(a.view());
    // Composed by NFKC, then cut after four code points; no lower-casing here.
    EXPECT_THAT(abbreviations, ElementsAre("aban", "zoo", "ABAN", "\u00e1bac", "abcd", "\uac00\uaca9"));
}

TEST(Mnemonic, WordListHelpers) {
    namespace detail = mnemonic::detail;
    // "alpha" stands at 0 and 2 on purpose: a word that occurs twice gives its first index.
    const std::vector<std::string> list = {"alpha", "beta", "alpha", "gamma"};
    EXPECT_EQ(detail::word_to_index(list, "alpha"), 0U);
    EXPECT_EQ(detail::word_to_index(list, "gamma"), 3U);
    EXPECT_THAT([&] { detail::word_to_index(list, "delta"); },
                ThrowsMessage<ArgumentError>(StrEq("Word delta not in BIP39 word-list")));

    EXPECT_EQ(detail::index_to_word(list, 3), "gamma");
    // The bound is the length of the list here: with four words the last valid index is 3.
    EXPECT_THAT([&] { detail::index_to_word(list, 4); },
                ThrowsMessage<RangeError>(StrEq("`index` should be less than 4. Got 4.")));
    // One word more than 11 bits can address. Index 2048 exists in this list and is still refused,
    // so the limit is the smaller of the list length and 2048.
    const std::vector<std::string> long_list(2049, "w");
    EXPECT_EQ(detail::index_to_word(long_list, 2047), "w");
    EXPECT_THAT([&] { detail::index_to_word(long_list, 2048); },
                ThrowsMessage<RangeError>(StrEq("`index` should be less than 2048. Got 2048.")));
}

TEST(Mnemonic, Uint11ArrayToUint) {
    namespace detail = mnemonic::detail;
    struct Case {
        std::vector<std::uint16_t> groups;
        std::string number;  // big-endian hex, padded on the left to whole bytes
    };
    // Each group adds 11 bits, the first group being the highest. {1, 2} is 1 * 2048 + 2 = 0x802,
    // and its 22 bits need 3 bytes, hence "000802". Leading zeros are kept, as the size follows
    // from the number of groups and not from the value. 24 groups fill 264 bits, exactly 33 bytes;
    // 12 groups make 132 bits, so 17 bytes with 4 zero bits in front.
    const std::vector<Case> cases = {
        {{}, ""},
        {{1}, "0001"},
        {{2047}, "07ff"},
        {{1, 2}, "000802"},
        {{0x400, 0, 0x001}, "0100000001"},  // 33 bits: the first group's top bit is bit 32
        {std::vector<std::uint16_t>(24, 2047), std::string(66, 'f')},
        {std::vector<std::uint16_t>(12, 2047), "0f" + std::string(32, 'f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(hex_of(detail::uint11_array_to_uint(c.groups)), c.number);
    }
    // 2048 needs a twelfth bit, which would run into the group before it. The message names the
    // offending number, here the second one, and not its position.
    const std::vector<std::uint16_t> too_big = {0, 2048};
    EXPECT_THAT([&] { detail::uint11_array_to_uint(too_big); },
                ThrowsMessage<RangeError>(StrEq("`uint11_array` should hold numbers less than 2048. Got 2048.")));
}

TEST(Mnemonic, Checksum) {
    namespace detail = mnemonic::detail;
    // These are the five permitted lengths, 128 to 256 bits in steps of 32.
    for (const std::size_t size : {16U, 20U, 24U, 28U, 32U}) {
        SCOPED_TRACE(size);
        const crypto::Bytes entropy(size, 0x00);
        // Checked apart from the checksum, so that a refused length can be told from a wrong
        // digest.
        EXPECT_NO_THROW(detail::validate_entropy_length(entropy));
        // The first size/4 bits of the digest.
        EXPECT_EQ(detail::get_checksum(entropy), crypto::SHA256(entropy)[0] >> (8 - size / 4));
    }
    // The literal values hold without the library's own SHA256, on which the comparison in the
    // loop depends. 32 bytes take the whole first digest byte, 16 bytes its upper four bits.
    EXPECT_EQ(detail::get_checksum(crypto::Bytes(32, 0x00)), 0x66);
    EXPECT_EQ(detail::get_checksum(crypto::Bytes(16, 0x00)), 3);
    // 96 bits is a multiple of 32 but below the lowest permitted length. get_checksum has to
    // refuse it by itself, without a separate call to validate_entropy_length.
    const crypto::Bytes short_entropy(12, 0x00);
    EXPECT_THAT([&] { detail::get_checksum(short_entropy); },
                ThrowsMessage<RangeError>(StrEq("`entropy_length` should be in [128, 160, 192, 224, 256]. Got 96.")));
}

TEST(Mnemonic, SeedNormalisesMnemonicAndPassword) {
    // Plain ASCII does not change under normalisation, so the raw bytes can go straight into
    // PBKDF2 with SHA-512, 2048 rounds and 64 bytes of output, to give the value expected of
    // get_seed.
    const std::string words = LEGAL;
    // With no password the salt is the eight bytes "mnemonic".
    EXPECT_EQ(mnemonic::get_seed({.mnemonic = words, .password = ""}),
              crypto::detail::pbkdf2_raw(crypto::Hash::sha512, bytes_of(words), bytes_of("mnemonic"), 2048, 64));
    // An é may arrive as one code point or as e with a combining accent. Both must give the same
    // seed, or the same password typed on another system would lead to other keys.
    EXPECT_EQ(mnemonic::get_seed({.mnemonic = words, .password = "caf\u00e9"}),
              mnemonic::get_seed({.mnemonic = words, .password = "cafe\u0301"}));
    // "café" is not a mnemonic at all: get_seed normalises the words but checks them against no
    // list and no checksum.
    EXPECT_EQ(mnemonic::get_seed({.mnemonic = "caf\u00e9", .password = ""}),
              mnemonic::get_seed({.mnemonic = "cafe\u0301", .password = ""}));
    // The circled digit one turns into "1" in the compatibility forms only; canonical
    // decomposition would leave it as it is and the seeds would differ.
    EXPECT_EQ(mnemonic::get_seed({.mnemonic = words, .password = "\u2460"}),
              mnemonic::get_seed({.mnemonic = words, .password = "1"}));  // compatibility form
    // Normalisation must not fold letter case in the password, although case is ignored when words
    // are typed.
    EXPECT_NE(mnemonic::get_seed({.mnemonic = words, .password = "TREZOR"}),
              mnemonic::get_seed({.mnemonic = words, .password = "trezor"}));
    EXPECT_EQ(mnemonic::get_seed({.mnemonic = words, .password = ""}).size(), 64U);
}

TEST(Mnemonic, WordListFileReading) {
    const TempDir dir;
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    };
    // A line ends at \n, \r\n or a lone \r. In the long row "c" ends at a lone \r, the doubled \n
    // leaves an empty line after "d", and of the \r\r\n after "e" the first \r ends that line and
    // the rest ends an empty one. A line end at the close of the file adds no further line.
    const std::vector<Case> cases = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"a\nb\r\nc\rd\n\ne\r\r\nf", {"a", "b", "c", "d", "", "e", "", "f"}},
        {" spaced \t\n\xc3\xa9\n", {" spaced \t", "\xc3\xa9"}},  // nothing but the line ends is removed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Each round overwrites the same file, so the check that follows also fails if the lines
        // of an earlier read were kept and returned.
        write_all(dir.path() / "list.txt", c.content);
        EXPECT_EQ(mnemonic::detail::get_word_list("list", dir.path()), c.lines);
    }
    // 0xC3 opens a sequence of two bytes, and the line end after it cannot complete it.
    write_all(dir.path() / "list.txt", "ok\n\xc3\n");
    EXPECT_THAT([&] { mnemonic::detail::get_word_list("list", dir.path()); },
                ThrowsMessage<ArgumentError>(StrEq("The text is not valid UTF-8.")));
    EXPECT_THROW(mnemonic::detail::get_word_list("missing", dir.path()), std::filesystem::filesystem_error);
}

// A list that is not UTF-8 makes reconstruction absent; a missing list ends it with the file error.
TEST(Mnemonic, BrokenWordListFolder) {
    const TempDir dir;
    // Copies the list of each mnemonic language, so that the damage done below is the one
    // difference from the shipped folder.
    for (const auto& [language, aliases] : quelvar::text::languages::MNEMONIC_LANG_OPTIONS()) {
        std::filesystem::copy_file(packaged_data::resource_path(WORD_LISTS_PATH) / (language + ".txt"),
                                   dir.path() / (language + ".txt"));
    }
    // The intact copy has to work first; otherwise the failures below could come from the copying.
    EXPECT_EQ(reconstruct(LEGAL, dir.path()), LEGAL);
    // The phrase is English and the damaged list is Korean: reconstruction considers the other
    // languages too, so a fault in one list counts even if the phrase does not need it.
    std::ofstream(dir.path() / "korean.txt", std::ios::binary | std::ios::app) << "\xff\n";
    EXPECT_EQ(reconstruct(LEGAL, dir.path()), std::nullopt);
    std::filesystem::remove(dir.path() / "korean.txt");
    EXPECT_THROW(reconstruct(LEGAL, dir.path()), std::filesystem::filesystem_error);
}
