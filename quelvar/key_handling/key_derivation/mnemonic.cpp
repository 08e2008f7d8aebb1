#include "quelvar/key_handling/key_derivation/mnemonic.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/os/packaged_data.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"

namespace quelvar::key_handling::key_derivation::mnemonic {

namespace crypto = quelvar::crypto;
namespace packaged_data = quelvar::os::packaged_data;
namespace unicode = quelvar::text::unicode;
namespace text = quelvar::text;
using exceptions::ArgumentError;
using exceptions::RangeError;

namespace {

constexpr std::size_t WORD_LIST_LENGTH = 2048;
constexpr std::size_t BITS_PER_WORD = 11;
constexpr std::size_t ABBREVIATION_LENGTH = 4;
constexpr std::array<std::size_t, 5> WORD_COUNTS = {12, 15, 18, 21, 24};

// Word indices are the mnemonic itself, so they live in wiped memory.
using Indices = std::vector<std::uint16_t, crypto::wiping_allocator<std::uint16_t>>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `count` bits (at most 32) of a big-endian bit string, starting `first` bits after its top bit.
std::uint32_t read_bits(std::span<const std::uint8_t> bytes, std::size_t first, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t bit = first; bit < first + count; ++bit) {
        value = (value << 1) | ((std::uint32_t{bytes[bit / 8]} >> (7 - bit % 8)) & 1U);
    }
    return value;
}

// Ors the low `count` bits of `value` into a zeroed bit string, `first` bits after its top bit.
void write_bits(std::span<std::uint8_t> bytes, std::size_t first, std::uint32_t value, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if ((value >> (count - 1 - k)) & 1U) {
            const std::size_t bit = first + k;
            bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (0x80U >> (bit % 8)));
        }
    }
}

std::vector<crypto::SecretString> abbreviate_typed(std::string_view mnemonic) {
    const auto lowered = unicode::lower(mnemonic);
    // Every single space splits: leading, trailing and doubled spaces give empty pieces.
    const auto pieces = text::split(lowered.view(), {" "});
    return abbreviate_words(pieces);
}

std::vector<std::string_view> views_of(std::span<const std::string> words) { return {words.begin(), words.end()}; }

// The words at `indices`, separated by single spaces, written straight into reserved room.
crypto::SecretString join_words(std::span<const std::string> word_list, std::span<const std::uint16_t> indices) {
    std::size_t length = indices.empty() ? 0 : indices.size() - 1;
    for (const auto index : indices) length += detail::index_to_word(word_list, index).size();
    crypto::SecretString text;
    text.reserve(length);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        if (k > 0) text.push_back(' ');
        for (const char c : detail::index_to_word(word_list, indices[k])) text.push_back(c);
    }
    return text;
}

// The full mnemonic in `language` when every typed abbreviation is in its list and the
// checksum holds, otherwise absent.
std::optional<crypto::SecretString> reconstruct_in(std::string_view language,
                                                   std::span<const crypto::SecretString> typed,
                                                   const std::filesystem::path& words_path) {
    const auto word_list = detail::get_word_list(language, words_path);
    const auto abbreviated = abbreviate_words(views_of(word_list));
    Indices indices;
    indices.reserve(typed.size());
    for (const auto& abbreviation : typed) {
        // The search of word_to_index without its error, whose message would carry a typed word.
        const auto found = std::find(abbreviated.begin(), abbreviated.end(), abbreviation);
        if (found == abbreviated.end()) return std::nullopt;
        const auto index = static_cast<std::size_t>(found - abbreviated.begin());
        detail::index_to_word(word_list, index);  // a list longer than 2048 lines ends the run here
        indices.push_back(static_cast<std::uint16_t>(index));
    }
    const auto number = detail::uint11_array_to_uint(indices);
    const std::size_t checksum_bits = indices.size() / 3;
    const std::size_t top = number.size() * 8 - indices.size() * BITS_PER_WORD;  // leading zero bits
    crypto::SecretBytes entropy(4 * checksum_bits);
    for (std::size_t j = 0; j < entropy.size(); ++j) {
        entropy[j] = static_cast<std::uint8_t>(read_bits(number, top + 8 * j, 8));
    }
    const auto checksum = read_bits(number, top + 8 * entropy.size(), checksum_bits);
    if (detail::get_checksum(entropy) != checksum) return std::nullopt;
    return join_words(word_list, indices);
}

}  // namespace

namespace detail {

std::vector<std::string> get_word_list(std::string_view language, const std::filesystem::path& path) {
    const std::string content =
        os::file_handling::read_file(packaged_data::resource_path(path) / (std::string(language) + ".txt"));
    unicode::code_point_count(content);  // throws ArgumentError unless the file is UTF-8
    // A line end is LF, CR LF or a lone CR; the end of the last line needs none.
    auto pieces = text::split(content, {"\r\n", "\n", "\r"});
    if (pieces.back().empty()) pieces.pop_back();
    std::vector<std::string> lines(pieces.begin(), pieces.end());
    return lines;
}

const std::string& index_to_word(std::span<const std::string> word_list, std::size_t index) {
    const std::size_t limit = std::min(WORD_LIST_LENGTH, word_list.size());
    if (index >= limit) {
        throw RangeError("`index` should be less than " + std::to_string(limit) + ". Got " + std::to_string(index) +
                         ".");
    }
    return word_list[index];
}

std::size_t word_to_index(std::span<const std::string> word_list, std::string_view word) {
    const auto found = std::find(word_list.begin(), word_list.end(), word);
    if (found == word_list.end()) throw ArgumentError("Word " + std::string(word) + " not in BIP39 word-list");
    return static_cast<std::size_t>(found - word_list.begin());
}

crypto::SecretBytes uint11_array_to_uint(std::span<const std::uint16_t> uint11_array) {
    const std::size_t bits = uint11_array.size() * BITS_PER_WORD;
    crypto::SecretBytes number((bits + 7) / 8);
    const std::size_t top = number.size() * 8 - bits;
    for (std::size_t k = 0; k < uint11_array.size(); ++k) {
        if (uint11_array[k] >= WORD_LIST_LENGTH) {
            throw RangeError("`uint11_array` should hold numbers less than 2048. Got " +
                             std::to_string(uint11_array[k]) + ".");
        }
        write_bits(number, top + k * BITS_PER_WORD, uint11_array[k], BITS_PER_WORD);
    }
    return number;
}

void validate_entropy_length(std::span<const std::uint8_t> entropy) {
    const std::size_t entropy_length = entropy.size() * 8;
    if (entropy_length % 32 != 0 || entropy_length < 128 || entropy_length > 256) {
        throw RangeError("`entropy_length` should be in [128, 160, 192, 224, 256]. Got " +
                         std::to_string(entropy_length) + ".");
    }
}

std::uint8_t get_checksum(std::span<const std::uint8_t> entropy) {
    validate_entropy_length(entropy);
    const std::size_t checksum_bits = entropy.size() / 4;
    crypto::Wiped<std::array<std::uint8_t, 32>> digest;
    digest.value = crypto::SHA256(entropy);
    return static_cast<std::uint8_t>(digest.value[0] >> (8 - checksum_bits));
}

}  // namespace detail

crypto::SecretString get_mnemonic(const GetMnemonicParams& params) {
    // Becomes the bit string of the mnemonic: the entropy, then one byte whose top bits are the checksum.
    crypto::SecretBytes bits;
    // Room for the longest entropy and the checksum byte, so that copying the random bytes in
    // cannot fail before they are wiped.
    bits.reserve(33);
    if (params.entropy) {
        bits.assign(params.entropy->begin(), params.entropy->end());
    } else {
        auto random = crypto::random_bytes(32);
        bits.assign(random.begin(), random.end());
        crypto::wipe(random.data(), random.size());
    }
    const std::uint8_t checksum = detail::get_checksum(bits);
    const std::size_t checksum_bits = bits.size() / 4;
    const std::size_t word_count = (bits.size() * 8 + checksum_bits) / BITS_PER_WORD;
    bits.push_back(static_cast<std::uint8_t>(checksum << (8 - checksum_bits)));

    const auto word_list = detail::get_word_list(params.language, params.words_path);
    Indices indices(word_count);
    for (std::size_t k = 0; k < word_count; ++k) {
        indices[k] = static_cast<std::uint16_t>(read_bits(bits, k * BITS_PER_WORD, BITS_PER_WORD));
    }
    return join_words(word_list, indices);
}

std::vector<crypto::SecretString> abbreviate_words(std::span<const std::string_view> words) {
    std::vector<crypto::SecretString> abbreviations;
    abbreviations.reserve(words.size());
    for (const auto word : words) {
        const auto normal = unicode::normalize(word, unicode::NormalForm::NFKC);
        abbreviations.push_back(unicode::first_code_points(normal.view(), ABBREVIATION_LENGTH));
    }
    return abbreviations;
}

bool looks_like_mnemonic(std::string_view text, const std::filesystem::path& words_path) {
    constexpr std::size_t MIN_WORDS = 3;
    // NFKC turns the wide and the other typographic blanks into spaces; the blanks it keeps
    // part words too.
    constexpr std::array<std::string_view, 10> BLANKS = {" ",  "\t",     "\n",     "\v",     "\f",
                                                         "\r", "\u0085", "\u1680", "\u2028", "\u2029"};
    std::optional<crypto::SecretString> normal;
    try {
        normal = unicode::normalize(unicode::lower(text).view(), unicode::NormalForm::NFKC);
    } catch (const ArgumentError&) {
        return false;
    }
    std::vector<std::string_view> words;
    for (const auto piece : text::split(normal->view(), BLANKS)) {
        if (!piece.empty()) words.push_back(piece);
    }
    if (words.size() < MIN_WORDS) return false;
    const auto typed = abbreviate_words(words);
    // The abbreviations not yet found in a list; the lists are read until none is left.
    std::vector<std::string_view> missing;
    for (const auto& abbreviation : typed) missing.push_back(abbreviation.view());
    for (const auto& [language, aliases] : text::languages::MNEMONIC_LANG_OPTIONS()) {
        const auto word_list = detail::get_word_list(language, words_path);
        std::set<std::string, std::less<>> known;
        for (const auto& abbreviation : abbreviate_words(views_of(word_list))) known.emplace(abbreviation.view());
        std::erase_if(missing, [&known](std::string_view abbreviation) { return known.contains(abbreviation); });
        if (missing.empty()) return true;
    }
    return false;
}

std::vector<std::string> determine_mnemonic_language(std::string_view mnemonic,
                                                     const std::filesystem::path& words_path) {
    const auto& table = text::languages::MNEMONIC_LANG_OPTIONS();
    // A word that stands in several lists counts for the last of them in table order.
    std::unordered_map<std::string, std::size_t> language_of_word;
    for (std::size_t language = 0; language < table.size(); ++language) {
        for (auto& word : detail::get_word_list(table[language].first, words_path)) {
            language_of_word.insert_or_assign(std::move(word), language);
        }
    }
    // Looked up by string_view, so no typed abbreviation is copied out of wiped memory.
    std::map<std::string, std::vector<std::size_t>, std::less<>> languages_of_abbreviation;
    for (const auto& [word, language] : language_of_word) {
        const std::string_view words[] = {word};
        languages_of_abbreviation[std::string(abbreviate_words(words).front().view())].push_back(language);
    }

    std::vector<bool> found(table.size(), false);
    for (const auto& abbreviation : abbreviate_typed(mnemonic)) {
        const auto entry = languages_of_abbreviation.find(abbreviation.view());
        if (entry == languages_of_abbreviation.end()) continue;
        for (const auto language : entry->second) found[language] = true;
    }
    std::vector<std::string> languages;
    for (std::size_t language = 0; language < table.size(); ++language) {
        if (found[language]) languages.push_back(table[language].first);
    }
    return languages;
}

std::optional<crypto::SecretString> reconstruct_mnemonic(std::string_view mnemonic,
                                                         const std::filesystem::path& words_path) {
    std::vector<std::string> candidates;
    try {
        candidates = determine_mnemonic_language(mnemonic, words_path);
    } catch (const ArgumentError&) {
        return std::nullopt;  // the typed text or a list is not UTF-8
    }
    if (candidates.empty()) return std::nullopt;
    const auto typed = abbreviate_typed(mnemonic);
    if (std::find(WORD_COUNTS.begin(), WORD_COUNTS.end(), typed.size()) == WORD_COUNTS.end()) return std::nullopt;

    // Every candidate whose checksum holds gives the full words of its own list. When two of
    // them give different mnemonics, the one that the user typed in full words wins; when the
    // typed words are abbreviations valid in both, the mnemonic is refused as ambiguous rather
    // than read in a language the user may not mean, which would give other keys.
    std::vector<crypto::SecretString> results;
    for (const auto& language : candidates) {
        try {
            auto full = reconstruct_in(language, typed, words_path);
            if (full && std::find(results.begin(), results.end(), *full) == results.end()) results.push_back(*full);
        } catch (const ArgumentError&) {
            // A list that is not UTF-8 rules out its language only.
        }
    }
    if (results.size() <= 1) return results.empty() ? std::nullopt : std::optional(results.front());
    const auto as_typed = unicode::normalize(unicode::lower(mnemonic).view(), unicode::NormalForm::NFKC);
    std::optional<crypto::SecretString> typed_in_full;
    for (const auto& result : results) {
        if (unicode::normalize(result.view(), unicode::NormalForm::NFKC) == as_typed) {
            if (typed_in_full) return std::nullopt;
            typed_in_full = result;
        }
    }
    return typed_in_full;
}

crypto::SecretBytes get_seed(const GetSeedParams& params) {
    const auto password = unicode::normalize(params.mnemonic, unicode::NormalForm::NFKD);
    constexpr std::string_view SALT_PREFIX = "mnemonic";
    crypto::SecretString salt_text;
    salt_text.reserve(SALT_PREFIX.size() + params.password.size());
    for (const char c : SALT_PREFIX) salt_text.push_back(c);
    for (const char c : params.password) salt_text.push_back(c);
    const auto salt = unicode::normalize(salt_text.view(), unicode::NormalForm::NFKD);
    return crypto::PBKDF2({.password = bytes_of(password.view()),
                           .salt = bytes_of(salt.view()),
                           .dklen = 64,
                           .c = 2048,
                           .prf = "sha512"});
}

}  // namespace quelvar::key_handling::key_derivation::mnemonic
