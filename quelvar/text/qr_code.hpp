#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// QR codes (ISO/IEC 18004) of text in one byte-mode segment: made by the QR code library, drawn
// as SVG and read back, and decoded by a decoder of our own that does not share the library's
// code, so that a code that is written can be checked independently of the code that made it.
namespace quelvar::text::qr_code {

// The error correction levels, in the order of the standard's table of capacities.
enum class Ecc { low, medium, quartile, high };

// The modules of a QR code without its quiet zone, row by row from the top left: true is dark.
class Matrix {
public:
    Matrix() = default;
    // A matrix of size x size light modules.
    explicit Matrix(std::size_t size) : size_(size), dark_(size * size, 0) {}
    std::size_t size() const { return size_; }
    // The module in column `x` of row `y`; std::out_of_range outside the matrix.
    bool dark(std::size_t x, std::size_t y) const { return dark_.at(at(x, y)) != 0; }
    void set(std::size_t x, std::size_t y, bool dark) { dark_.at(at(x, y)) = dark ? 1 : 0; }
    bool operator==(const Matrix&) const = default;

private:
    std::size_t at(std::size_t x, std::size_t y) const;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> dark_;  // one byte per module, so that nothing shares a word
};

// The number of modules along a side of a code of `version` (1 to 40): 17 + 4 * version.
std::size_t side_of(int version);

// The quiet zone that the standard asks around a code, in modules.
inline constexpr std::size_t QUIET_ZONE = 4;

// What the library made: the version, the level, the mask pattern (0 to 7) and the modules.
struct Code {
    int version = 0;
    Ecc ecc = Ecc::medium;
    int mask = 0;
    Matrix matrix;
};

struct EncodeParams {
    Ecc ecc = Ecc::medium;
    int min_version = 1;
    int max_version = 40;
    int mask = -1;  // -1: the library chooses the mask of the lowest penalty
};
// The code of `data` as one byte-mode segment at exactly the level asked (never raised), in
// the smallest version from min_version to max_version that holds it. Absent when none does.
// Throws ArgumentError for versions outside 1 to 40 or in the wrong order, or a mask outside -1 to 7.
std::optional<Code> encode(std::span<const std::uint8_t> data, const EncodeParams& params = {});
std::optional<Code> encode(std::string_view data, const EncodeParams& params = {});

// Why decode() did not read a matrix.
enum class Unreadable {
    size,                 // the side is not 17 + 4 * version for a version from 1 to 40
    function_patterns,    // a finder, separator, timing or alignment module, or the dark module, is wrong
    version_information,  // the two copies of the version (from version 7) differ from the version of the size
    format_information,   // a copy of the format is no codeword of its BCH code, or the copies differ
    error_correction,     // a block's Reed-Solomon syndromes are not all zero
    segment,              // the data are not one byte-mode segment, its terminator and the padding
};
// What a matrix holds.
struct Decoded {
    int version = 0;
    Ecc ecc = Ecc::medium;
    int mask = 0;
    crypto::Bytes data;
};
// Reads a perfect matrix, as a file holds it rather than as a camera sees it: the function
// patterns, the version and format information with their checks, the data codewords unmasked
// and de-interleaved into their blocks, each block's Reed-Solomon syndromes (which must all be
// zero: nothing is corrected), then one byte-mode segment followed by the terminator and the
// standard padding. Anything else is Unreadable.
std::variant<Decoded, Unreadable> decode(const Matrix& matrix);

// The SVG document of `matrix` with a light quiet zone of QUIET_ZONE modules: one unit per
// module, a white square, and one black path of the runs of dark modules of each row.
std::string svg_text(const Matrix& matrix);
// The matrix of an SVG document that svg_text wrote, read back from its text; absent for any
// text that svg_text does not write for some matrix.
std::optional<Matrix> matrix_from_svg(std::string_view svg);

}  // namespace quelvar::text::qr_code
