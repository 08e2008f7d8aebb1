#include "quelvar/text/qr_code.hpp"

#include <qrcodegen.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "quelvar/exceptions.hpp"

namespace quelvar::text::qr_code {

namespace {

constexpr int MIN_VERSION = 1;
constexpr int MAX_VERSION = 40;

// ---- The standard's tables (ISO/IEC 18004, tables 9 and E.1) --------------------------------

// Error correction codewords per block, by level (low, medium, quartile, high) and version.
constexpr std::array<std::array<int, 41>, 4> ECC_CODEWORDS_PER_BLOCK = {{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};

// Error correction blocks, by level and version.
constexpr std::array<std::array<int, 41>, 4> ERROR_CORRECTION_BLOCKS = {{
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

// The row and column coordinates of the alignment patterns' centres, by version (Annex E).
const std::vector<int>& alignment_coordinates(int version) {
    static const std::array<std::vector<int>, 41> table = {{
        {},
        {},
        {6, 18},
        {6, 22},
        {6, 26},
        {6, 30},
        {6, 34},
        {6, 22, 38},
        {6, 24, 42},
        {6, 26, 46},
        {6, 28, 50},
        {6, 30, 54},
        {6, 32, 58},
        {6, 34, 62},
        {6, 26, 46, 66},
        {6, 26, 48, 70},
        {6, 26, 50, 74},
        {6, 30, 54, 78},
        {6, 30, 56, 82},
        {6, 30, 58, 86},
        {6, 34, 62, 90},
        {6, 28, 50, 72, 94},
        {6, 26, 50, 74, 98},
        {6, 30, 54, 78, 102},
        {6, 28, 54, 80, 106},
        {6, 32, 58, 84, 110},
        {6, 30, 58, 86, 114},
        {6, 34, 62, 90, 118},
        {6, 26, 50, 74, 98, 122},
        {6, 30, 54, 78, 102, 126},
        {6, 26, 52, 78, 104, 130},
        {6, 30, 56, 82, 108, 134},
        {6, 34, 60, 86, 112, 138},
        {6, 30, 58, 86, 114, 142},
        {6, 34, 62, 90, 118, 146},
        {6, 30, 54, 78, 102, 126, 150},
        {6, 24, 50, 76, 102, 128, 154},
        {6, 28, 54, 80, 106, 132, 158},
        {6, 32, 58, 84, 110, 136, 162},
        {6, 26, 54, 82, 110, 138, 166},
        {6, 30, 58, 86, 114, 142, 170},
    }};
    return table.at(static_cast<std::size_t>(version));
}

int level_index(Ecc ecc) { return static_cast<int>(ecc); }

// The two bits that the format information gives a level (table 12): L 01, M 00, Q 11, H 10.
std::optional<Ecc> level_of_format_bits(unsigned bits) {
    switch (bits) {
        case 1:
            return Ecc::low;
        case 0:
            return Ecc::medium;
        case 3:
            return Ecc::quartile;
        case 2:
            return Ecc::high;
        default:
            return std::nullopt;
    }
}

// ---- Encoding, through the library -----------------------------------------------------------

qrcodegen::QrCode::Ecc library_level(Ecc ecc) {
    switch (ecc) {
        case Ecc::low:
            return qrcodegen::QrCode::Ecc::LOW;
        case Ecc::medium:
            return qrcodegen::QrCode::Ecc::MEDIUM;
        case Ecc::quartile:
            return qrcodegen::QrCode::Ecc::QUARTILE;
        case Ecc::high:
            break;
    }
    return qrcodegen::QrCode::Ecc::HIGH;
}

// ---- Decoding, our own -----------------------------------------------------------------------

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1 (0x11d), whose element 2 (alpha)
// generates the multiplicative group, as the standard's Reed-Solomon codes use it.
struct GaloisField {
    std::array<std::uint8_t, 512> exp{};
    std::array<int, 256> log{};
    GaloisField() {
        unsigned value = 1;
        for (int i = 0; i < 255; ++i) {
            exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
            log[value] = i;
            value <<= 1;
            if (value & 0x100) value ^= 0x11d;
        }
        for (std::size_t i = 255; i < exp.size(); ++i) exp[i] = exp[i - 255];
    }
    std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return exp[static_cast<std::size_t>(log[a] + log[b])];
    }
};

const GaloisField& field() {
    static const GaloisField gf;
    return gf;
}

// True when the codeword polynomial of `block` (first byte of the highest degree) vanishes at
// alpha^0 .. alpha^(ecc_codewords - 1), the roots of the standard's generator polynomial.
bool syndromes_are_zero(std::span<const std::uint8_t> block, int ecc_codewords) {
    const GaloisField& gf = field();
    for (int i = 0; i < ecc_codewords; ++i) {
        const std::uint8_t root = gf.exp[static_cast<std::size_t>(i)];
        std::uint8_t value = 0;
        for (const std::uint8_t c : block) value = static_cast<std::uint8_t>(gf.multiply(value, root) ^ c);
        if (value != 0) return false;
    }
    return true;
}

// The remainder of `data` (the bits above the check bits) times x^check_bits divided by
// `generator`, a polynomial over GF(2) of degree check_bits.
unsigned bch_remainder(unsigned data, int check_bits, unsigned generator) {
    unsigned value = data << check_bits;
    for (int bit = 31; bit >= check_bits; --bit) {
        if (value & (1U << bit)) value ^= generator << (bit - check_bits);
    }
    return value;
}

// The modules that carry no data bits: finders and their separators, timing patterns,
// alignment patterns, format and version information and the dark module.
class FunctionMap {
public:
    FunctionMap(int version, std::size_t size) : size_(size), function_(size * size, 0) {
        const auto mark = [this](std::size_t x, std::size_t y) { function_[y * size_ + x] = 1; };
        // Finders with their separators, and the format information beside them.
        for (std::size_t y = 0; y < 9; ++y) {
            for (std::size_t x = 0; x < 9; ++x) mark(x, y);
        }
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t j = 0; j < 9; ++j) {
                mark(size - 1 - i, j);  // top right, and the format row below it
                mark(j, size - 1 - i);  // bottom left, and the format column beside it
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            mark(6, i);
            mark(i, 6);
        }
        for (const auto& [cx, cy] : alignment_centres(version, size)) {
            for (std::size_t y = cy - 2; y <= cy + 2; ++y) {
                for (std::size_t x = cx - 2; x <= cx + 2; ++x) mark(x, y);
            }
        }
        if (version >= 7) {
            for (std::size_t i = 0; i < 18; ++i) {
                mark(size - 11 + i % 3, i / 3);
                mark(i / 3, size - 11 + i % 3);
            }
        }
    }
    bool function(std::size_t x, std::size_t y) const { return function_[y * size_ + x] != 0; }

    // The alignment patterns' centres, without the three that would overlap the finders.
    static std::vector<std::pair<std::size_t, std::size_t>> alignment_centres(int version, std::size_t size) {
        std::vector<std::pair<std::size_t, std::size_t>> centres;
        const auto& coordinates = alignment_coordinates(version);
        for (const int x : coordinates) {
            for (const int y : coordinates) {
                const auto cx = static_cast<std::size_t>(x), cy = static_cast<std::size_t>(y);
                const bool near_finder =
                    (cx == 6 && cy == 6) || (cx == 6 && cy == size - 7) || (cx == size - 7 && cy == 6);
                if (!near_finder) centres.emplace_back(cx, cy);
            }
        }
        return centres;
    }

private:
    std::size_t size_;
    std::vector<std::uint8_t> function_;
};

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// The finders (dark at rings 0, 1 and 3 around the centre, light at ring 2) with their light
// separators, the timing patterns, the alignment patterns and the dark module, as drawn.
bool function_patterns_hold(const Matrix& m, int version) {
    const std::size_t size = m.size();
    const std::pair<std::size_t, std::size_t> finders[] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& [cx, cy] : finders) {
        for (std::size_t y = (cy >= 4 ? cy - 4 : 0); y <= std::min(cy + 4, size - 1); ++y) {
            for (std::size_t x = (cx >= 4 ? cx - 4 : 0); x <= std::min(cx + 4, size - 1); ++x) {
                const std::size_t ring = std::max(distance(x, cx), distance(y, cy));
                if (m.dark(x, y) != (ring != 2 && ring != 4)) return false;
            }
        }
    }
    for (std::size_t i = 8; i + 8 < size; ++i) {
        if (m.dark(i, 6) != (i % 2 == 0) || m.dark(6, i) != (i % 2 == 0)) return false;
    }
    for (const auto& [cx, cy] : FunctionMap::alignment_centres(version, size)) {
        for (std::size_t y = cy - 2; y <= cy + 2; ++y) {
            for (std::size_t x = cx - 2; x <= cx + 2; ++x) {
                if (m.dark(x, y) != (std::max(distance(x, cx), distance(y, cy)) != 1)) return false;
            }
        }
    }
    return m.dark(8, size - 8);
}

// The version that both copies of the version information name, when each is a codeword of
// the (18, 6) BCH code of generator 0x1f25 (annex D).
std::optional<int> version_information(const Matrix& m) {
    const std::size_t size = m.size();
    unsigned top_right = 0, bottom_left = 0;
    for (std::size_t i = 0; i < 18; ++i) {
        if (m.dark(size - 11 + i % 3, i / 3)) top_right |= 1U << i;
        if (m.dark(i / 3, size - 11 + i % 3)) bottom_left |= 1U << i;
    }
    if (top_right != bottom_left) return std::nullopt;
    const unsigned version = top_right >> 12;
    if ((top_right & 0xfff) != bch_remainder(version, 12, 0x1f25)) return std::nullopt;
    return static_cast<int>(version);
}

struct Format {
    Ecc ecc;
    int mask;
};

// The level and mask that both copies of the format information name, each unmasked with
// 0x5412 and a codeword of the (15, 5) BCH code of generator 0x537 (annex C).
std::optional<Format> format_information(const Matrix& m) {
    const std::size_t size = m.size();
    unsigned first = 0, second = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        // Around the top left finder: up column 8, then left along row 8, skipping the timing patterns.
        const bool a = i < 6    ? m.dark(8, i)
                       : i == 6 ? m.dark(8, 7)
                       : i == 7 ? m.dark(8, 8)
                       : i == 8 ? m.dark(7, 8)
                                : m.dark(14 - i, 8);
        // Split between the other two finders: along row 8 from the right edge, then down column 8.
        const bool b = i < 8 ? m.dark(size - 1 - i, 8) : m.dark(8, size - 15 + i);
        if (a) first |= 1U << i;
        if (b) second |= 1U << i;
    }
    if (first != second) return std::nullopt;
    const unsigned bits = first ^ 0x5412;
    const unsigned data = bits >> 10;
    if ((bits & 0x3ff) != bch_remainder(data, 10, 0x537)) return std::nullopt;
    const auto ecc = level_of_format_bits(data >> 3);
    if (!ecc) return std::nullopt;
    return Format{*ecc, static_cast<int>(data & 7)};
}

// Whether mask pattern `mask` inverts the module in column x of row y (table 10, with i the row
// and j the column).
bool masked(int mask, std::size_t x, std::size_t y) {
    switch (mask) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return x * y % 2 + x * y % 3 == 0;
        case 6:
            return (x * y % 2 + x * y % 3) % 2 == 0;
        default:
            return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// The codewords in the order of their placement: two columns at a time from the right edge,
// upwards then downwards in turn, column 6 (the vertical timing pattern) skipped; the right
// module of each pair first. Bits that make no whole codeword are the remainder bits.
crypto::Bytes placed_codewords(const Matrix& m, const FunctionMap& map, int mask) {
    const std::size_t size = m.size();
    crypto::Bytes codewords;
    unsigned byte = 0;
    int bits = 0;
    bool upward = true;
    for (std::size_t right = size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        for (std::size_t step = 0; step < size; ++step) {
            const std::size_t y = upward ? size - 1 - step : step;
            for (std::size_t x : {right, right - 1}) {
                if (map.function(x, y)) continue;
                byte = (byte << 1) | ((m.dark(x, y) != masked(mask, x, y)) ? 1U : 0U);
                if (++bits == 8) {
                    codewords.push_back(static_cast<std::uint8_t>(byte));
                    byte = 0;
                    bits = 0;
                }
            }
        }
        upward = !upward;
        if (right < 2) break;
    }
    return codewords;
}

// The data codewords of the blocks, in block order, once every block's syndromes are zero. The
// codewords are interleaved: first byte i of every block's data in turn (the longer blocks,
// which come last, have one byte more), then byte i of every block's error correction.
std::optional<crypto::Bytes> deinterleaved_data(const crypto::Bytes& raw, int version, Ecc ecc) {
    const auto v = static_cast<std::size_t>(version);
    const auto level = static_cast<std::size_t>(level_index(ecc));
    const auto blocks = static_cast<std::size_t>(ERROR_CORRECTION_BLOCKS[level][v]);
    const auto ecc_length = static_cast<std::size_t>(ECC_CODEWORDS_PER_BLOCK[level][v]);
    const std::size_t short_length = raw.size() / blocks;  // codewords of a short block
    const std::size_t long_blocks = raw.size() % blocks;
    const std::size_t short_blocks = blocks - long_blocks;
    if (short_length <= ecc_length) return std::nullopt;
    const std::size_t short_data = short_length - ecc_length;

    std::vector<crypto::Bytes> block(blocks);
    std::size_t next = 0;
    for (std::size_t i = 0; i <= short_data; ++i) {
        for (std::size_t j = 0; j < blocks; ++j) {
            if (i < short_data || j >= short_blocks) block[j].push_back(raw[next++]);
        }
    }
    for (std::size_t i = 0; i < ecc_length; ++i) {
        for (std::size_t j = 0; j < blocks; ++j) block[j].push_back(raw[next++]);
    }
    crypto::Bytes data;
    for (const auto& b : block) {
        if (!syndromes_are_zero(b, static_cast<int>(ecc_length))) return std::nullopt;
        data.insert(data.end(), b.begin(), b.end() - static_cast<std::ptrdiff_t>(ecc_length));
    }
    return data;
}

// Reads bits from the top of each byte down.
class BitReader {
public:
    explicit BitReader(const crypto::Bytes& bytes) : bytes_(bytes) {}
    std::size_t left() const { return bytes_.size() * 8 - at_; }
    unsigned read(std::size_t count) {
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i, ++at_) {
            value = (value << 1) | ((static_cast<unsigned>(bytes_[at_ / 8]) >> (7 - at_ % 8)) & 1U);
        }
        return value;
    }
    std::size_t position() const { return at_; }

private:
    const crypto::Bytes& bytes_;
    std::size_t at_ = 0;
};

// The bytes of the one byte-mode segment (mode indicator 0100, a count of 8 bits up to version
// 9 and of 16 after), when what follows it is the terminator (up to four zero bits), zero bits
// to the byte boundary, and the pad codewords 0xec and 0x11 in turn.
std::optional<crypto::Bytes> byte_segment(const crypto::Bytes& data, int version) {
    BitReader bits(data);
    const std::size_t count_bits = version <= 9 ? 8 : 16;
    if (bits.left() < 4 + count_bits || bits.read(4) != 0b0100) return std::nullopt;
    const std::size_t count = bits.read(count_bits);
    if (bits.left() < 8 * count) return std::nullopt;
    crypto::Bytes segment;
    segment.reserve(count);
    for (std::size_t i = 0; i < count; ++i) segment.push_back(static_cast<std::uint8_t>(bits.read(8)));
    if (bits.read(std::min<std::size_t>(4, bits.left())) != 0) return std::nullopt;
    if (bits.read((8 - bits.position() % 8) % 8) != 0) return std::nullopt;
    for (unsigned pad = 0xec; bits.left() > 0; pad ^= 0xec ^ 0x11) {
        if (bits.read(8) != pad) return std::nullopt;
    }
    return segment;
}

// A decimal number of at most six digits without a sign at the start of `text`, consumed.
std::optional<std::size_t> read_number(std::string_view& text) {
    std::size_t digits = 0;
    std::size_t value = 0;
    while (digits < text.size() && digits < 7 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<std::size_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits > 6) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

bool consume(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

std::string svg_header(std::size_t side) {
    const std::string s = std::to_string(side);
    const std::string pixels = std::to_string(side * 8);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " +
           s + " " + s + "\" width=\"" + pixels + "\" height=\"" + pixels +
           "\" shape-rendering=\"crispEdges\">\n"
           "<rect width=\"" +
           s + "\" height=\"" + s + "\" fill=\"#ffffff\"/>\n<path d=\"";
}

constexpr std::string_view SVG_TRAILER = "\" fill=\"#000000\"/>\n</svg>\n";
constexpr std::string_view SVG_VIEWBOX = "viewBox=\"0 0 ";

}  // namespace

std::size_t Matrix::at(std::size_t x, std::size_t y) const {
    if (x >= size_ || y >= size_) throw std::out_of_range("module outside the matrix");
    return y * size_ + x;
}

std::size_t side_of(int version) {
    if (version < MIN_VERSION || version > MAX_VERSION) {
        throw exceptions::ArgumentError("A QR code version is from 1 to 40. Got " + std::to_string(version) + ".");
    }
    return 17 + 4 * static_cast<std::size_t>(version);
}

std::optional<Code> encode(std::span<const std::uint8_t> data, const EncodeParams& params) {
    if (params.min_version < MIN_VERSION || params.max_version > MAX_VERSION ||
        params.min_version > params.max_version) {
        throw exceptions::ArgumentError("QR code versions run from 1 to 40, the smallest first. Got " +
                                        std::to_string(params.min_version) + " to " +
                                        std::to_string(params.max_version) + ".");
    }
    if (params.mask < -1 || params.mask > 7) {
        throw exceptions::ArgumentError("A QR code mask is from 0 to 7, or -1. Got " + std::to_string(params.mask) +
                                        ".");
    }
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    try {
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, library_level(params.ecc),
                                              params.min_version, params.max_version, params.mask, /*boostEcl=*/false);
        Code made{.version = code.getVersion(), .ecc = params.ecc, .mask = code.getMask(), .matrix = Matrix()};
        const int size = code.getSize();
        made.matrix = Matrix(static_cast<std::size_t>(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                made.matrix.set(static_cast<std::size_t>(x), static_cast<std::size_t>(y), code.getModule(x, y));
            }
        }
        return made;
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}

std::optional<Code> encode(std::string_view data, const EncodeParams& params) {
    return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                  params);
}

std::variant<Decoded, Unreadable> decode(const Matrix& matrix) {
    const std::size_t size = matrix.size();
    if (size < 21 || size > 177 || (size - 17) % 4 != 0) return Unreadable::size;
    const int version = static_cast<int>((size - 17) / 4);
    if (!function_patterns_hold(matrix, version)) return Unreadable::function_patterns;
    if (version >= 7 && version_information(matrix) != version) return Unreadable::version_information;
    const auto format = format_information(matrix);
    if (!format) return Unreadable::format_information;

    const FunctionMap map(version, size);
    const crypto::Bytes raw = placed_codewords(matrix, map, format->mask);
    const auto data = deinterleaved_data(raw, version, format->ecc);
    if (!data) return Unreadable::error_correction;
    auto segment = byte_segment(*data, version);
    if (!segment) return Unreadable::segment;
    return Decoded{.version = version, .ecc = format->ecc, .mask = format->mask, .data = std::move(*segment)};
}

std::string svg_text(const Matrix& matrix) {
    const std::size_t side = matrix.size() + 2 * QUIET_ZONE;
    std::string svg = svg_header(side);
    bool first = true;
    for (std::size_t y = 0; y < matrix.size(); ++y) {
        for (std::size_t x = 0; x < matrix.size();) {
            if (!matrix.dark(x, y)) {
                ++x;
                continue;
            }
            std::size_t run = 1;
            while (x + run < matrix.size() && matrix.dark(x + run, y)) ++run;
            const std::string n = std::to_string(run);
            svg += (first ? "M" : " M") + std::to_string(x + QUIET_ZONE) + "," + std::to_string(y + QUIET_ZONE) + "h" +
                   n + "v1h-" + n + "z";
            first = false;
            x += run;
        }
    }
    svg += SVG_TRAILER;
    return svg;
}

std::optional<Matrix> matrix_from_svg(std::string_view svg) {
    // The side is read from the view box; everything else must then be exactly what svg_text
    // writes for the matrix that the runs draw.
    const auto box = svg.find(SVG_VIEWBOX);
    if (box == std::string_view::npos) return std::nullopt;
    std::string_view rest = svg.substr(box + SVG_VIEWBOX.size());
    const auto side = read_number(rest);
    if (!side || *side <= 2 * QUIET_ZONE || *side > 177 + 2 * QUIET_ZONE) return std::nullopt;
    Matrix matrix(*side - 2 * QUIET_ZONE);
    std::string_view path = svg;
    if (!consume(path, svg_header(*side))) return std::nullopt;
    const auto end = path.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view runs = path.substr(0, end);
    while (!runs.empty()) {
        if (!consume(runs, "M")) return std::nullopt;
        const auto x = read_number(runs);
        if (!x || !consume(runs, ",")) return std::nullopt;
        const auto y = read_number(runs);
        if (!y || !consume(runs, "h")) return std::nullopt;
        const auto n = read_number(runs);
        if (!n || !consume(runs, "v1h-")) return std::nullopt;
        const auto back = read_number(runs);
        if (!back || *back != *n || !consume(runs, "z")) return std::nullopt;
        if (*x < QUIET_ZONE || *y < QUIET_ZONE || *y - QUIET_ZONE >= matrix.size() ||
            *x - QUIET_ZONE + *n > matrix.size()) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < *n; ++i) matrix.set(*x - QUIET_ZONE + i, *y - QUIET_ZONE, true);
        if (!runs.empty() && !consume(runs, " ")) return std::nullopt;
    }
    // Runs out of order, overlapping, touching or with anything else around them are not ours.
    if (svg_text(matrix) != svg) return std::nullopt;
    return matrix;
}

}  // namespace quelvar::text::qr_code
