#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/credentials.hpp"
#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/verification.hpp"

namespace settings = quelvar::protocol::settings;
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
    // The check of a file on its own, and with the mnemonic's keys when there is one per entry,
    // reads every member itself: only a file that is not a JSON array, or an entry that is not
    // an object, is an error.
    try {
        const auto entries = verification::read_deposit_data_json(file);
        const auto& mainnet = settings::get_chain_setting(settings::MAINNET);
        (void)verification::check_deposit_data(entries, mainnet);
        const auto& keys = credentials::keys();
        if (entries.size() == keys.size()) (void)verification::check_deposit_data(entries, mainnet, keys);
    } catch (const exceptions::ArgumentError&) {
    }
    return 0;
}
