#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/credentials.hpp"
#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/verification.hpp"

namespace verification = quelvar::verification;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_deposit_data(const std::uint8_t* data, std::size_t size) {
    const auto& list = credentials::deposits();
    const auto file = support::Scratch::write("deposit_data.json", support::text_of(data, size));
    try {
        (void)verification::verify_deposit_data_json(file, list);
    } catch (const exceptions::ArgumentError&) {
    } catch (const exceptions::LookupError&) {
    }
    return 0;
}
