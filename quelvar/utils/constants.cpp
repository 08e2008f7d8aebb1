/*
 * Builds two language tables, each on the first call of its function and once only: a local static
 * is filled by a lambda that is called on the spot, passes its rows through
 * intl::add_index_to_options and is returned by reference afterwards. Initialisation of a local
 * static is thread-safe, and the reference stays good until static objects are destroyed at exit.
 */
#include "quelvar/utils/constants.hpp"

#include "quelvar/utils/intl.hpp"

namespace quelvar::utils::constants {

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
        // Rows are numbered after the literal is complete, so inserting or moving a row above can
        // change the numbers of others.
        return intl::add_index_to_options(t);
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
        // Numbered apart from the interface languages: the same language may stand at another
        // place here.
        return intl::add_index_to_options(t);
    }();
    return table;
}

}  // namespace quelvar::utils::constants
