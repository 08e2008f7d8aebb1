/*
 * Turns UTF-8 text into code points and back, resolves typed choices, locates the data tree and
 * reads messages from its catalogs. The Unicode functions decode their UTF-8 argument through
 * decompose(), so malformed text is refused on the way in, and those that return text encode the
 * result again. Typed choices go to closest_match(), which scores candidates with
 * matching_length(); fuzzy_reverse_dict_lookup() uses it to get from an alias to the key of its
 * row. load_text() walks a key path in a catalog below resource_base() and falls back to English.
 * The override behind resource_base() is shared state read at every call, so a program that sets
 * it must do so before it loads texts.
 */
#include "quelvar/utils/intl.hpp"

#include <utf8proc.h>

#include <climits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/config.hpp"
#include "quelvar/utils/file_handling.hpp"

namespace quelvar::utils::intl {

namespace {

using CodePoints = std::vector<utf8proc_int32_t, crypto::wiping_allocator<utf8proc_int32_t>>;

[[noreturn]] void invalid_utf8() { throw exceptions::ArgumentError("The text is not valid UTF-8."); }

// Decodes (and, with `options`, decomposes) into a wiped buffer.
CodePoints decompose(std::string_view text, int options) {
    // Keeps every length well inside the signed type that utf8proc counts in, so the casts below
    // cannot turn a size negative.
    if (text.size() > static_cast<std::size_t>(LONG_MAX / 4)) invalid_utf8();
    // A code point takes at least one byte, so one element per byte is enough unless `options`
    // expands characters. The extra element keeps the buffer non-empty for an empty text.
    CodePoints buffer(text.size() + 1);
    const auto flags = static_cast<utf8proc_option_t>(options);
    for (;;) {
        const auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), buffer.data(),
                                          static_cast<utf8proc_ssize_t>(buffer.size()), flags);
        if (n < 0) invalid_utf8();
        // When the buffer is too small, utf8proc still returns the count it needs, and the next
        // round runs with exactly that size. U+FDFA, for example, is 3 bytes long but has a
        // compatibility decomposition of 18 code points: the first round offers 4 elements, the
        // second 18.
        if (static_cast<std::size_t>(n) <= buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.assign(static_cast<std::size_t>(n), 0);
    }
}

// The total length of the matching blocks of `a` and `b` (Ratcliff/Obershelp): the longest
// common run, earliest in `a` and then earliest in `b` among the longest, then the same
// search on both sides of it. No element is ever treated as junk.
std::size_t matching_length(std::u32string_view a, std::u32string_view b) {
    // Two half-open windows, [alo, ahi) in `a` and [blo, bhi) in `b`, that are still to be
    // searched against each other.
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::size_t total = 0;
    // A stack of windows takes the place of recursion, so long texts do not deepen the call stack.
    // The order in which windows are handled does not matter, because only the sum of their runs
    // is kept.
    std::vector<Range> pending = {{0, a.size(), 0, b.size()}};
    // previous[j - blo + 1] and current[j - blo + 1]: the length of the common run that ends
    // at b[j] and at a[i - 1] or a[i] respectively.
    std::vector<std::size_t> previous, current;
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        std::size_t best_i = r.alo, best_j = r.blo, best_k = 0;
        previous.assign(r.bhi - r.blo + 1, 0);
        current.assign(r.bhi - r.blo + 1, 0);
        for (std::size_t i = r.alo; i < r.ahi; ++i) {
            for (std::size_t j = r.blo; j < r.bhi; ++j) {
                // Element j - blo of the previous row is the run ending one place earlier in both
                // texts, so a match lengthens it by one. Element 0 of both rows is never written
                // and stays 0, which starts runs at the left edge of the window.
                const std::size_t k = a[i] == b[j] ? previous[j - r.blo] + 1 : 0;
                current[j - r.blo + 1] = k;
                // Runs of one length that end earlier start earlier, and rows come in order
                // of `a`: the first longest run met is the earliest in `a`, then in `b`.
                if (k > best_k) {
                    best_i = i + 1 - k;
                    best_j = j + 1 - k;
                    best_k = k;
                }
            }
            std::swap(previous, current);
        }
        // Empty windows and windows without a common element end here, which is what lets the loop
        // finish.
        if (best_k == 0) continue;
        total += best_k;
        // For "abcd" and "bcde" the longest run is "bcd": it ends at i = 3, j = 2, so best_i = 1,
        // best_j = 0 and best_k = 3. The windows left over are "a" against nothing and nothing
        // against "e", and the total stays 3.
        pending.push_back({r.alo, best_i, r.blo, best_j});
        pending.push_back({best_i + best_k, r.ahi, best_j + best_k, r.bhi});
    }
    return total;
}

crypto::SecretString encode(const CodePoints& cps) {
    crypto::SecretString out;
    // UTF-8 needs at most four bytes for a code point, so the string does not have to grow while
    // it is filled.
    out.reserve(cps.size() * 4);
    for (auto cp : cps) {
        utf8proc_uint8_t bytes[4];
        const auto len = utf8proc_encode_char(cp, bytes);
        for (utf8proc_ssize_t i = 0; i < len; ++i) out.push_back(static_cast<char>(bytes[i]));
    }
    return out;
}

}  // namespace

crypto::SecretString normalize(std::string_view text, NormalForm form) {
    int options = UTF8PROC_STABLE;
    switch (form) {
        case NormalForm::NFC:
            options |= UTF8PROC_COMPOSE;
            break;
        case NormalForm::NFKC:
            options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
            break;
        case NormalForm::NFKD:
            options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
            break;
    }
    // The same options serve both steps: this one splits characters and sorts their combining
    // marks, the next one joins them again in place if UTF8PROC_COMPOSE is set. U+00E9 becomes "e"
    // plus U+0301 here, returns to one code point for NFC and stays as two for NFKD.
    auto cps = decompose(text, options);
    const auto n = utf8proc_normalize_utf32(cps.data(), static_cast<utf8proc_ssize_t>(cps.size()),
                                            static_cast<utf8proc_option_t>(options));
    if (n < 0) invalid_utf8();
    cps.resize(static_cast<std::size_t>(n));
    return encode(cps);
}

crypto::SecretString lower(std::string_view text) {
    auto cps = decompose(text, 0);
    for (auto& cp : cps) cp = utf8proc_tolower(cp);
    return encode(cps);
}

crypto::SecretString first_code_points(std::string_view text, std::size_t n) {
    auto cps = decompose(text, 0);
    // Cuts between code points, not between visible characters: an "e" followed by U+0301 counts
    // as two, and n = 1 keeps the bare "e".
    if (cps.size() > n) cps.resize(n);
    return encode(cps);
}

std::size_t code_point_count(std::string_view text) { return decompose(text, 0).size(); }

crypto::SecretString keystore_password_form(std::string_view password) {
    // Normalisation has to come before the filter. A control character between two combining marks
    // keeps them from being reordered, so removing it first could give other bytes and with them
    // another derived key.
    const crypto::SecretString normalized = normalize(password, NormalForm::NFKD);
    return without_code_points(normalized.view(), constants::is_unicode_control_char);
}

crypto::SecretString without_code_points(std::string_view text, bool (*drop)(char32_t)) {
    auto cps = decompose(text, 0);
    std::erase_if(cps, [drop](utf8proc_int32_t cp) { return drop(static_cast<char32_t>(cp)); });
    return encode(cps);
}

std::u32string code_points(std::string_view text) {
    const auto cps = decompose(text, 0);
    return std::u32string(cps.begin(), cps.end());
}

std::string to_utf8(std::u32string_view code_points) {
    CodePoints cps(code_points.begin(), code_points.end());
    for (auto cp : cps) {
        // encode() does not check its input: it would drop a value above U+10FFFF without a word
        // and write a surrogate such as U+D800 as three bytes that are not valid UTF-8.
        if (!utf8proc_codepoint_valid(cp)) invalid_utf8();
    }
    return std::string(encode(cps).view());
}

constants::OptionTable& add_index_to_options(constants::OptionTable& options) {
    std::size_t n = 0;
    for (auto& [key, aliases] : options) {
        const std::string number = std::to_string(++n);
        // Every row needs at least one alias, since front() is read here. A row {"English", "en"}
        // in first place becomes {"1. English", "1", "English", "en"}. A second call on the same
        // table would number the numbered aliases again.
        std::vector<std::string> numbered = {number + ". " + aliases.front(), number};
        numbered.insert(numbered.end(), aliases.begin(), aliases.end());
        aliases = std::move(numbered);
    }
    return options;
}

std::vector<std::string> get_first_options(const constants::OptionTable& options) {
    std::vector<std::string> first;
    first.reserve(options.size());
    for (const auto& row : options) first.push_back(row.second.front());
    return first;
}

namespace {

std::filesystem::path& resource_base_override() {
    static std::filesystem::path base;
    return base;
}

}  // namespace

void set_resource_base(const std::filesystem::path& base) { resource_base_override() = base; }

const std::filesystem::path& resource_base() {
    // The override is looked at first on every call, so setting or clearing it takes effect at
    // once. The reference returned here is to the override itself, whose content changes with the
    // next set_resource_base().
    if (!resource_base_override().empty()) return resource_base_override();
    // Computed once, at the first call that finds no override; changing the working directory
    // afterwards has no effect. An executable /usr/bin/x leads to /usr/share/quelvar. Failing to
    // read the link or to resolve the folder is no error but selects the working directory.
    static const std::filesystem::path base = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto share = std::filesystem::weakly_canonical(exe.parent_path() / ".." / "share" / "quelvar", ec);
            if (!ec && std::filesystem::is_directory(share / "quelvar" / "intl", ec) &&
                std::filesystem::is_directory(share / "quelvar" / "key_handling" / "key_derivation" / "word_lists",
                                              ec)) {
                return share;
            }
        }
        return std::filesystem::absolute(std::filesystem::current_path());
    }();
    return base;
}

std::filesystem::path resource_path(const std::filesystem::path& relative_path) {
    // An absolute `relative_path` replaces the base altogether, as is usual for joining paths.
    return resource_base() / relative_path;
}

std::string render_list(std::span<const std::string> texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + texts[i] + "'";
    }
    return out + "]";
}

std::string closest_match(std::string_view text, std::span<const std::string> options, std::string_view shown_text) {
    const auto refuse = [&] {
        return exceptions::ValidationError(std::string(shown_text) + " is not a valid language option");
    };
    std::u32string typed;
    try {
        // Only the typed text is decoded inside the try block. A candidate that is not valid UTF-8
        // lets its ArgumentError through instead of being reported as a wrong choice.
        typed = code_points(text);
    } catch (const exceptions::ArgumentError&) {
        throw refuse();
    }
    // The ratio 2M/T is kept as the fraction (2M, T), and as 1/1 when T is 0.
    const std::string* best = nullptr;
    std::u32string best_code_points;
    std::size_t best_num = 0, best_den = 1;
    for (const auto& option : options) {
        const std::u32string candidate = code_points(option);
        // The candidate must stay the first argument: ties between equally long runs are settled
        // by position in the first text, so swapping the two can change the length found.
        const std::size_t m = matching_length(candidate, typed);
        const std::size_t t = candidate.size() + typed.size();
        // The limit 2M/T >= 0.6 in whole numbers. With T = 10, M = 3 gives 30 < 30 and qualifies,
        // M = 2 gives 20 < 30 and is skipped. Two empty texts give 0 < 0 and count as a full
        // match.
        if (10 * m < 3 * t) continue;
        const std::size_t num = t == 0 ? 1 : 2 * m, den = t == 0 ? 1 : t;
        // Fractions are compared by cross-multiplying, so equal ratios are recognised without
        // rounding: 6/8 and 12/16 both give 96.
        if (best == nullptr || num * best_den > best_num * den ||
            (num * best_den == best_num * den && best_code_points < candidate)) {
            best = &option;
            best_code_points = candidate;
            best_num = num;
            best_den = den;
        }
    }
    if (best == nullptr) throw refuse();
    return *best;
}

std::string fuzzy_reverse_dict_lookup(std::string_view text, const constants::OptionTable& options,
                                      std::string_view shown_text) {
    std::map<std::string, std::string> reverse;
    for (const auto& [key, aliases] : options) {
        for (const auto& alias : aliases) reverse.insert_or_assign(alias, key);
    }
    std::vector<std::string> aliases;
    aliases.reserve(reverse.size());
    for (const auto& entry : reverse) aliases.push_back(entry.first);
    // closest_match() returns one of the aliases taken from this map, so the lookup cannot miss.
    return reverse.at(closest_match(text, aliases, shown_text));
}

std::string load_text(const std::vector<std::string>& params, std::string_view file_path, std::string_view func,
                      std::string_view lang) {
    return detail::load_text_from(resource_base(), params, file_path, func, lang);
}

namespace detail {

std::string load_text_from(const std::filesystem::path& base, const std::vector<std::string>& params,
                           std::string_view file_path, std::string_view func, std::string_view lang) {
    if (file_path.empty() || func.empty()) {
        throw exceptions::ArgumentError("load_text needs the catalog and the section of the text.");
    }
    std::string language(lang.empty() ? std::string_view(config::config().language) : lang);
    std::vector<std::string> map_list = {std::string(func)};
    map_list.insert(map_list.end(), params.begin(), params.end());
    // Runs at most twice: first for the requested language, then for "en", where a miss throws.
    // For "en" itself the first miss is final.
    for (;;) {
        const auto catalog = base / constants::INTL_CONTENT_PATH / language / (std::string(file_path) + ".json");
        // A catalog that is missing falls back to English; one that exists but cannot be read
        // or parsed ends the lookup with that error.
        if (std::filesystem::exists(catalog)) {
            // Reading and parsing stand outside the try block, so that just a missing or non-text
            // entry leads on to English.
            const auto parsed = nlohmann::ordered_json::parse(file_handling::read_file(catalog));
            try {
                return get_from_dict(parsed, map_list);
            } catch (const exceptions::LookupError&) {
                // The key is missing here: fall through to English.
            }
        }
        if (language == "en") {
            throw exceptions::LookupError(render_list(map_list) + " not in " + catalog.string() + " file");
        }
        language = "en";
    }
}

std::string get_from_dict(const nlohmann::ordered_json& dataDict, const std::vector<std::string>& mapList) {
    const nlohmann::ordered_json* value = &dataDict;
    for (const auto& name : mapList) {
        // `value` is null here when the step before found no such key. For the path {"a", "b"}, a
        // missing "a" therefore gives this message, while a missing "b" leaves the loop and gives
        // the one below.
        if (value == nullptr || !value->is_object()) {
            throw exceptions::LookupError(render_list(mapList) + " not in internationalisation json file.");
        }
        const auto member = value->find(name);
        value = member == value->end() ? nullptr : &*member;
    }
    if (value == nullptr || !value->is_string()) {
        throw exceptions::LookupError("The provided params (" + render_list(mapList) + ") were incomplete.");
    }
    return value->get<std::string>();
}

}  // namespace detail

}  // namespace quelvar::utils::intl
