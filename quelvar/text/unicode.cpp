#include "quelvar/text/unicode.hpp"

#include <utf8proc.h>

#include <climits>
#include <vector>

#include "quelvar/exceptions.hpp"

namespace quelvar::text::unicode {

namespace {

using CodePoints = std::vector<utf8proc_int32_t, crypto::wiping_allocator<utf8proc_int32_t>>;

[[noreturn]] void invalid_utf8() { throw exceptions::ArgumentError("The text is not valid UTF-8."); }

// Decodes (and, with `options`, decomposes) into a wiped buffer.
CodePoints decompose(std::string_view text, int options) {
    if (text.size() > static_cast<std::size_t>(LONG_MAX / 4)) invalid_utf8();
    CodePoints buffer(text.size() + 1);
    const auto flags = static_cast<utf8proc_option_t>(options);
    for (;;) {
        const auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), buffer.data(),
                                          static_cast<utf8proc_ssize_t>(buffer.size()), flags);
        if (n < 0) invalid_utf8();
        if (static_cast<std::size_t>(n) <= buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.assign(static_cast<std::size_t>(n), 0);
    }
}

crypto::SecretString encode(const CodePoints& cps) {
    crypto::SecretString out;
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
    if (cps.size() > n) cps.resize(n);
    return encode(cps);
}

std::size_t code_point_count(std::string_view text) { return decompose(text, 0).size(); }

crypto::SecretString keystore_password_form(std::string_view password) {
    const crypto::SecretString normalized = normalize(password, NormalForm::NFKD);
    return without_code_points(normalized.view(), is_unicode_control_char);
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

}  // namespace quelvar::text::unicode
