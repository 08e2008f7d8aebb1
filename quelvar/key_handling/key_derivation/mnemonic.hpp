#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// BIP-39 mnemonics: generation from entropy, the seed, and the recognition of a typed
// mnemonic (any letter case, words cut to their first four characters, language found from
// the words). Word lists are read from `<words_path>/<language>.txt` below the resource base
// on every call; nothing is cached.
namespace quelvar::key_handling::key_derivation::mnemonic {

// The folder of the word lists below the resource base.
inline const std::filesystem::path WORD_LISTS_PATH =
    std::filesystem::path("quelvar") / "key_handling" / "key_derivation" / "word_lists";

struct GetMnemonicParams {
    std::string_view language;         // a word-list language, e.g. "english"
    std::filesystem::path words_path;  // the word-list folder, relative to the resource base
    std::optional<std::span<const std::uint8_t>> entropy = std::nullopt;  // 32 random bytes when absent
};
// The mnemonic of the entropy: full words of the list, single spaces. Throws RangeError for
// entropy that is not 16, 20, 24, 28 or 32 bytes, before any file is read.
crypto::SecretString get_mnemonic(const GetMnemonicParams& params);

// The canonical mnemonic that `mnemonic` stands for, or absent when it has a word that no
// candidate list holds, a wrong number of words, stray spaces or a wrong checksum.
std::optional<crypto::SecretString> reconstruct_mnemonic(std::string_view mnemonic,
                                                         const std::filesystem::path& words_path);

// The word-list languages in which at least one typed word (lower-cased and abbreviated) is
// found, each once, in table order. Throws ArgumentError for text or a list that is not UTF-8.
std::vector<std::string> determine_mnemonic_language(std::string_view mnemonic,
                                                     const std::filesystem::path& words_path);

struct GetSeedParams {
    std::string_view mnemonic;  // taken as it is: callers pass the canonical form
    std::string_view password;  // the mnemonic password, empty when none was given
};
// The 64-byte BIP-39 seed: PBKDF2-HMAC-SHA-512, 2048 iterations, over the NFKD forms.
crypto::SecretBytes get_seed(const GetSeedParams& params);

// True when `text` has at least three words, separated by white space, each of which is read
// as a word of some list the way reconstruct_mnemonic reads typed words (lower-cased, NFKC, its
// first four code points matching those of a list word); text that is not UTF-8 is never one.
// Only such text reads the lists, and throws as detail::get_word_list when one cannot be read.
bool looks_like_mnemonic(std::string_view text, const std::filesystem::path& words_path);

// The first four code points of each word's NFKC form, in order.
std::vector<crypto::SecretString> abbreviate_words(std::span<const std::string_view> words);

namespace detail {

// The lines of `<path>/<language>.txt` below the resource base, split at LF, CR LF or a lone
// CR. Throws filesystem_error when the file cannot be read, ArgumentError when it is not UTF-8.
std::vector<std::string> get_word_list(std::string_view language, const std::filesystem::path& path);

// Throws RangeError when `index` is 2048 or more, or past the end of a shorter list.
const std::string& index_to_word(std::span<const std::string> word_list, std::size_t index);

// The lowest index whose entry equals `word`; throws ArgumentError when there is none.
std::size_t word_to_index(std::span<const std::string> word_list, std::string_view word);

// The 11-bit groups concatenated, the first most significant, as a big-endian number of
// ceil(11 * size / 8) bytes. Throws RangeError for a group of 2048 or more.
crypto::SecretBytes uint11_array_to_uint(std::span<const std::uint16_t> uint11_array);

// Throws RangeError unless the entropy holds 128, 160, 192, 224 or 256 bits.
void validate_entropy_length(std::span<const std::uint8_t> entropy);

// The first ENT/32 bits of SHA-256 of the entropy; throws as validate_entropy_length.
std::uint8_t get_checksum(std::span<const std::uint8_t> entropy);

}  // namespace detail

}  // namespace quelvar::key_handling::key_derivation::mnemonic
