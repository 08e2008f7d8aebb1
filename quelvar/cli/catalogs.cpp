/*
 * Finds a message by walking a key path through a JSON catalog, first in the wanted language and
 * then in English. The public function only adds the resource base; the lookup loop picks the
 * file, and get_from_dict walks the parsed document. A LookupError from that walk is what sends
 * the loop on to English, so its type is part of the contract between the two.
 */
#include "quelvar/cli/catalogs.hpp"

#include "quelvar/cli/config.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/os/packaged_data.hpp"
#include "quelvar/text/text.hpp"

namespace quelvar::cli::catalogs {

std::string load_text(const std::vector<std::string>& params, std::string_view file_path, std::string_view func,
                      std::string_view lang) {
    return detail::load_text_from(os::packaged_data::resource_base(), params, file_path, func, lang);
}

namespace detail {

std::string load_text_from(const std::filesystem::path& base, const std::vector<std::string>& params,
                           std::string_view file_path, std::string_view func, std::string_view lang) {
    if (file_path.empty() || func.empty()) {
        throw exceptions::ArgumentError("load_text needs the catalog and the section of the text.");
    }
    // This is an owned copy, because the loop below overwrites it with "en".
    std::string language(lang.empty() ? std::string_view(config::current().language) : lang);
    // The section comes first: section "check_deposit_data" with params {"arg_file", "help"} walks
    // check_deposit_data, arg_file, help.
    std::vector<std::string> map_list = {std::string(func)};
    map_list.insert(map_list.end(), params.begin(), params.end());
    for (;;) {
        const auto catalog = base / INTL_CONTENT_PATH / language / (std::string(file_path) + ".json");
        // A catalog that is missing falls back to English; one that exists but cannot be read
        // or parsed ends the lookup with that error.
        if (std::filesystem::exists(catalog)) {
            // Parsing stays outside the try block, so a broken catalog is reported instead of
            // being taken for a missing key.
            const auto parsed = nlohmann::ordered_json::parse(os::file_handling::read_file(catalog));
            try {
                return get_from_dict(parsed, map_list);
            } catch (const exceptions::LookupError&) {
                // The key is missing here: fall through to English.
            }
        }
        // Both a missing file and a missing key arrive here. Since the second round is always
        // "en", the loop ends after two rounds at most.
        if (language == "en") {
            throw exceptions::LookupError(text::render_list(map_list) + " not in " + catalog.string() + " file");
        }
        language = "en";
    }
}

std::string get_from_dict(const nlohmann::ordered_json& dataDict, const std::vector<std::string>& mapList) {
    const nlohmann::ordered_json* value = &dataDict;
    for (const auto& name : mapList) {
        if (value == nullptr || !value->is_object()) {
            throw exceptions::LookupError(text::render_list(mapList) + " not in internationalisation json file.");
        }
        const auto member = value->find(name);
        // A missing member becomes null instead of throwing here. For the path a, b, c, a missing
        // b is reported by the next step as "not in", while a missing c is reported after the loop
        // as "incomplete".
        value = member == value->end() ? nullptr : &*member;
    }
    if (value == nullptr || !value->is_string()) {
        throw exceptions::LookupError("The provided params (" + text::render_list(mapList) + ") were incomplete.");
    }
    return value->get<std::string>();
}

}  // namespace detail

}  // namespace quelvar::cli::catalogs
