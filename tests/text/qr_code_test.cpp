// The QR codes: what the library makes at every version, level and mask, read back by our own
// decoder; the largest messages that the standard's capacity table gives; damaged matrices
// refused, each for its reason; and the SVG form, pinned by a golden file and read back.
#include "quelvar/text/qr_code.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qrcodegen.hpp>

#include "quelvar/exceptions.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace qr_code = quelvar::text::qr_code;
using qr_code::Ecc;
using qr_code::Unreadable;
using quelvar::crypto::Bytes;

namespace {

constexpr Ecc LEVELS[] = {Ecc::low, Ecc::medium, Ecc::quartile, Ecc::high};

// `n` bytes that vary: every byte value appears in a long enough message.
Bytes message(std::size_t n, std::uint8_t seed) {
    Bytes bytes(n);
    std::uint32_t state = 0x9e3779b9U ^ seed;
    for (auto& b : bytes) {
        state = state * 1664525U + 1013904223U;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The largest message that fits `version` at `ecc` as one byte-mode segment, as the library
// finds it.
std::size_t capacity(int version, Ecc ecc) {
    std::size_t low = 0, high = 3000;
    while (low + 1 < high) {
        const std::size_t mid = (low + high) / 2;
        if (qr_code::encode(message(mid, 0), {.ecc = ecc, .min_version = version, .max_version = version, .mask = 0})) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

Unreadable unreadable(const qr_code::Matrix& m) {
    const auto result = qr_code::decode(m);
    if (const auto* reason = std::get_if<Unreadable>(&result)) return *reason;
    ADD_FAILURE() << "the matrix was read";
    return Unreadable::size;
}

qr_code::Matrix flipped(qr_code::Matrix m, std::size_t x, std::size_t y) {
    m.set(x, y, !m.dark(x, y));
    return m;
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// Every code that the library makes, in each of its 40 versions, 4 levels and 8 masks, with a
// message that fills it and one that leaves room for padding, decodes to its message, version,
// level and mask.
TEST(QrCode, DecodesEveryVersionLevelAndMaskThatTheLibraryMakes) {
    for (int version = 1; version <= 40; ++version) {
        for (const Ecc ecc : LEVELS) {
            const std::size_t full = capacity(version, ecc);
            for (int mask = 0; mask < 8; ++mask) {
                for (const std::size_t n : {full, full / 2}) {
                    SCOPED_TRACE("version " + std::to_string(version) + " level " +
                                 std::to_string(static_cast<int>(ecc)) + " mask " + std::to_string(mask) + " bytes " +
                                 std::to_string(n));
                    const Bytes data = message(n, static_cast<std::uint8_t>(version * 8 + mask));
                    const auto code = qr_code::encode(
                        data, {.ecc = ecc, .min_version = version, .max_version = version, .mask = mask});
                    ASSERT_TRUE(code.has_value());
                    ASSERT_EQ(code->version, version);
                    ASSERT_EQ(code->matrix.size(), qr_code::side_of(version));
                    const auto result = qr_code::decode(code->matrix);
                    ASSERT_TRUE(std::holds_alternative<qr_code::Decoded>(result))
                        << static_cast<int>(std::get<Unreadable>(result));
                    const auto& decoded = std::get<qr_code::Decoded>(result);
                    EXPECT_EQ(decoded.version, version);
                    EXPECT_EQ(decoded.ecc, ecc);
                    EXPECT_EQ(decoded.mask, mask);
                    EXPECT_EQ(decoded.data, data);
                }
            }
        }
    }
}

// The byte capacities of the standard's table 7, at its corners and for the sizes of the signed
// messages, hold for the codes made here: the smallest version is chosen, the level never raised.
TEST(QrCode, CapacitiesOfTheStandardsTable) {
    struct Case {
        int version;
        Ecc ecc;
        std::size_t bytes;
    };
    const Case cases[] = {{1, Ecc::low, 17},       {1, Ecc::medium, 14},      {1, Ecc::quartile, 11},
                          {1, Ecc::high, 7},       {10, Ecc::medium, 213},    {12, Ecc::medium, 287},
                          {16, Ecc::medium, 450},  {22, Ecc::medium, 779},    {40, Ecc::low, 2953},
                          {40, Ecc::medium, 2331}, {40, Ecc::quartile, 1663}, {40, Ecc::high, 1273}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(static_cast<int>(c.ecc)));
        EXPECT_EQ(capacity(c.version, c.ecc), c.bytes);
        const auto fits = qr_code::encode(message(c.bytes, 1), {.ecc = c.ecc});
        ASSERT_TRUE(fits.has_value());
        EXPECT_EQ(fits->version, c.version);
        EXPECT_EQ(fits->ecc, c.ecc);
    }
    EXPECT_FALSE(qr_code::encode(message(2332, 1), {.ecc = Ecc::medium}).has_value());
    const auto one_more = qr_code::encode(message(288, 1));
    ASSERT_TRUE(one_more.has_value());
    EXPECT_EQ(one_more->version, 13);
}

TEST(QrCode, EncodeRefusesParametersOutsideTheStandard) {
    using quelvar::exceptions::ArgumentError;
    using testing::StrEq;
    using testing::ThrowsMessage;
    const Bytes data = message(10, 2);
    const std::pair<qr_code::EncodeParams, std::string> cases[] = {
        {{.min_version = 0}, "QR code versions run from 1 to 40, the smallest first. Got 0 to 40."},
        {{.max_version = 41}, "QR code versions run from 1 to 40, the smallest first. Got 1 to 41."},
        {{.min_version = 5, .max_version = 4}, "QR code versions run from 1 to 40, the smallest first. Got 5 to 4."},
        {{.mask = 8}, "A QR code mask is from 0 to 7, or -1. Got 8."},
        {{.mask = -2}, "A QR code mask is from 0 to 7, or -1. Got -2."},
    };
    for (const auto& [params, text] : cases) {
        EXPECT_THAT([&] { (void)qr_code::encode(data, params); }, ThrowsMessage<ArgumentError>(StrEq(text)));
    }
    EXPECT_THAT([] { (void)qr_code::side_of(41); },
                ThrowsMessage<ArgumentError>(StrEq("A QR code version is from 1 to 40. Got 41.")));
}

// A matrix with one module changed is refused, for the reason of the part it belongs to; so is one
// of another size, and a correct code of another segment than bytes.
TEST(QrCode, RefusesDamagedMatrices) {
    const auto small = qr_code::encode(message(40, 3), {.ecc = Ecc::medium, .mask = 5});  // version 3
    const auto large = qr_code::encode(message(400, 4), {.ecc = Ecc::medium});            // version 15
    ASSERT_TRUE(small && large);
    ASSERT_EQ(small->version, 3);
    ASSERT_EQ(large->version, 15);
    const qr_code::Matrix& s = small->matrix;
    const qr_code::Matrix& l = large->matrix;
    const std::size_t n = s.size();

    EXPECT_EQ(unreadable(qr_code::Matrix(22)), Unreadable::size);
    EXPECT_EQ(unreadable(qr_code::Matrix(17)), Unreadable::size);
    // Finders, a separator, the timing patterns, an alignment pattern, the dark module.
    for (const auto& [x, y] : std::vector<std::pair<std::size_t, std::size_t>>{
             {3, 3}, {0, 0}, {n - 1, 0}, {0, n - 1}, {7, 2}, {10, 6}, {6, 11}, {n - 7, n - 7}, {8, n - 8}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(unreadable(flipped(s, x, y)), Unreadable::function_patterns);
    }
    // One bit of one copy of the format information, then the same bit in both copies.
    EXPECT_EQ(unreadable(flipped(s, 8, 2)), Unreadable::format_information);
    EXPECT_EQ(unreadable(flipped(s, n - 3, 8)), Unreadable::format_information);
    EXPECT_EQ(unreadable(flipped(flipped(s, 8, 0), n - 1, 8)), Unreadable::format_information);
    // The version information, from version 7 on.
    EXPECT_EQ(unreadable(flipped(l, l.size() - 10, 1)), Unreadable::version_information);
    EXPECT_EQ(unreadable(flipped(l, 1, l.size() - 10)), Unreadable::version_information);
    // A data module: a codeword of a block changes, and its syndromes are no longer zero.
    for (const auto& [x, y] :
         std::vector<std::pair<std::size_t, std::size_t>>{{n - 1, n - 1}, {n - 2, n - 9}, {12, 12}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(unreadable(flipped(s, x, y)), Unreadable::error_correction);
    }
    EXPECT_EQ(unreadable(flipped(l, 30, 40)), Unreadable::error_correction);

    // Correct codes of a numeric and an alphanumeric segment, and of two byte segments.
    const auto library_code = [](const std::vector<qrcodegen::QrSegment>& segments) {
        const auto made = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        qr_code::Matrix m(static_cast<std::size_t>(made.getSize()));
        for (int y = 0; y < made.getSize(); ++y) {
            for (int x = 0; x < made.getSize(); ++x) {
                m.set(static_cast<std::size_t>(x), static_cast<std::size_t>(y), made.getModule(x, y));
            }
        }
        return m;
    };
    EXPECT_EQ(unreadable(library_code({qrcodegen::QrSegment::makeNumeric("0123456789")})), Unreadable::segment);
    EXPECT_EQ(unreadable(library_code({qrcodegen::QrSegment::makeAlphanumeric("QUELVAR")})), Unreadable::segment);
    const std::vector<std::uint8_t> half = {'a', 'b'};
    EXPECT_EQ(unreadable(library_code({qrcodegen::QrSegment::makeBytes(half), qrcodegen::QrSegment::makeBytes(half)})),
              Unreadable::segment);
    EXPECT_TRUE(std::holds_alternative<qr_code::Decoded>(
        qr_code::decode(library_code({qrcodegen::QrSegment::makeBytes(half)}))));
}

// The SVG of a small code is pinned byte for byte; every code's SVG reads back to its matrix,
// and any text that svg_text does not write is refused.
TEST(QrCode, SvgIsPinnedAndReadsBack) {
    const auto code = qr_code::encode(std::string_view("quelvar"), {.ecc = Ecc::medium});
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->version, 1);
    const std::string svg = qr_code::svg_text(code->matrix);
    EXPECT_EQ(svg, read_text(std::string(QUELVAR_SOURCE_DIR) + "/tests/vectors/text/qr_code/quelvar.svg"));
    EXPECT_EQ(qr_code::matrix_from_svg(svg), code->matrix);

    for (const std::size_t n : {1U, 300U, 2331U}) {
        const auto made = qr_code::encode(message(n, 5));
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(qr_code::matrix_from_svg(qr_code::svg_text(made->matrix)), made->matrix) << n;
    }

    const auto changed = [&svg](std::string_view from, std::string_view to) {
        std::string text = svg;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string refused[] = {
        "",
        svg.substr(0, svg.size() - 1),
        svg + "\n",
        changed("fill=\"#000000\"", "fill=\"#000001\""),
        changed("fill=\"#ffffff\"", "fill=\"#fffffe\""),
        changed("viewBox=\"0 0 29 29\"", "viewBox=\"0 0 30 30\""),
        changed("M4,4h7v1h-7z", "M4,4h7v1h-6z"),
        changed("M4,4h7v1h-7z", "M3,4h7v1h-7z"),
        changed("M4,4h7v1h-7z", "M4,4h3v1h-3z M7,4h4v1h-4z"),
        changed("M4,4h7v1h-7z ", "M4,4h7v1h-7z  "),
        changed("M4,4h7v1h-7z", "M04,4h7v1h-7z"),
        changed("M4,4h7v1h-7z", "M4,4h26v1h-26z"),
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(qr_code::matrix_from_svg(text).has_value()) << text;
    }
}
