#include "quelvar/text/languages.hpp"

#include <map>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/text/unicode.hpp"

namespace quelvar::text::languages {

namespace {

// The total length of the matching blocks of `a` and `b` (Ratcliff/Obershelp): the longest
// common run, earliest in `a` and then earliest in `b` among the longest, then the same
// search on both sides of it. No element is ever treated as junk.
std::size_t matching_length(std::u32string_view a, std::u32string_view b) {
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    std::size_t total = 0;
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
        if (best_k == 0) continue;
        total += best_k;
        pending.push_back({r.alo, best_i, r.blo, best_j});
        pending.push_back({best_i + best_k, r.ahi, best_j + best_k, r.bhi});
    }
    return total;
}

}  // namespace

OptionTable& add_index_to_options(OptionTable& options) {
    std::size_t n = 0;
    for (auto& [key, aliases] : options) {
        const std::string number = std::to_string(++n);
        std::vector<std::string> numbered = {number + ". " + aliases.front(), number};
        numbered.insert(numbered.end(), aliases.begin(), aliases.end());
        aliases = std::move(numbered);
    }
    return options;
}

std::vector<std::string> get_first_options(const OptionTable& options) {
    std::vector<std::string> first;
    first.reserve(options.size());
    for (const auto& row : options) first.push_back(row.second.front());
    return first;
}

const OptionTable& INTL_LANG_OPTIONS() {
    static const OptionTable table = [] {
        OptionTable t = {
            {"ar", {"العربية", "ar", "Arabic"}},
            {"el", {"ελληνικά", "el", "Greek"}},
            {"en", {"English", "en"}},
            {"fr", {"Français", "Francais", "fr", "French"}},
            {"id", {"Bahasa melayu", "Melayu", "id", "Malay"}},
            {"it", {"Italiano", "it", "Italian"}},
            {"ja", {"日本語", "ja", "Japanese"}},
            {"ko", {"한국어", "조선말", "韓國語", "ko", "Korean"}},
            {"pt-BR", {"Português do Brasil", "Brasil", "pt-BR", "Brazilian Portuguese"}},
            {"ro", {"român", "limba română", "ro", "Romainian"}},
            {"tr", {"Türkçe", "tr", "Turkish"}},
            {"zh-CN", {"简体中文", "zh-CN", "zh", "Chinease"}},
        };
        return add_index_to_options(t);
    }();
    return table;
}

const OptionTable& MNEMONIC_LANG_OPTIONS() {
    static const OptionTable table = [] {
        OptionTable t = {
            {"chinese_simplified", {"简体中文", "zh", "zh-CN", "Chinese Simplified"}},
            {"chinese_traditional", {"繁體中文", "zh-tw", "Chinese Traditional"}},
            {"czech", {"čeština", "český jazyk", "cs", "Czech"}},
            {"english", {"English", "en"}},
            {"italian", {"Italiano", "it", "Italian"}},
            {"korean", {"한국어", "조선말", "韓國語", "ko", "Korean"}},
            {"portuguese", {"Português", "Português do Brasil", "pt", "pt-BR", "Portuguese"}},
            {"spanish", {"Español", "es", "Spanish"}},
        };
        return add_index_to_options(t);
    }();
    return table;
}

std::string closest_match(std::string_view text, std::span<const std::string> options, std::string_view shown_text) {
    const auto refuse = [&] {
        return exceptions::ValidationError(std::string(shown_text) + " is not a valid language option");
    };
    std::u32string typed;
    try {
        typed = unicode::code_points(text);
    } catch (const exceptions::ArgumentError&) {
        throw refuse();
    }
    // The ratio 2M/T is kept as the fraction (2M, T), and as 1/1 when T is 0.
    const std::string* best = nullptr;
    std::u32string best_code_points;
    std::size_t best_num = 0, best_den = 1;
    for (const auto& option : options) {
        const std::u32string candidate = unicode::code_points(option);
        const std::size_t m = matching_length(candidate, typed);
        const std::size_t t = candidate.size() + typed.size();
        if (10 * m < 3 * t) continue;
        const std::size_t num = t == 0 ? 1 : 2 * m, den = t == 0 ? 1 : t;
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

std::string fuzzy_reverse_dict_lookup(std::string_view text, const OptionTable& options, std::string_view shown_text) {
    std::map<std::string, std::string> reverse;
    for (const auto& [key, aliases] : options) {
        for (const auto& alias : aliases) reverse.insert_or_assign(alias, key);
    }
    std::vector<std::string> aliases;
    aliases.reserve(reverse.size());
    for (const auto& entry : reverse) aliases.push_back(entry.first);
    return reverse.at(closest_match(text, aliases, shown_text));
}

}  // namespace quelvar::text::languages
