#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore.hpp"

namespace keystore = quelvar::key_handling::keystore;
namespace support = quelvar::fuzz::support;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;

namespace {

// The keystore standard's test password, used when the input names none.
constexpr std::string_view TEST_PASSWORD =
    "\xf0\x9d\x94\xb1\xf0\x9d\x94\xa2\xf0\x9d\x94\xb0\xf0\x9d\x94\xb1"
    "\xf0\x9d\x94\xad\xf0\x9d\x94\x9e\xf0\x9d\x94\xb0\xf0\x9d\x94\xb0"
    "\xf0\x9d\x94\xb4\xf0\x9d\x94\xac\xf0\x9d\x94\xaf\xf0\x9d\x94\xa1"
    "\xf0\x9f\x94\x91";

constexpr std::uint64_t MiB = 1ULL << 20;

// The member `key` of `params` when it is a whole number; absent otherwise (the reader then
// refuses it before any derivation).
std::optional<std::uint64_t> whole(const keystore::Value& params, const char* key) {
    if (!params.is_object() || !params.contains(key)) return std::nullopt;
    const auto& value = params.at(key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// True unless decrypting would run a derivation too slow for a fuzzing loop. Cheap are: malformed
// parameters; scrypt whose work n*r*p is under the 2^20 that the security check demands (it must
// refuse them), or whose memory 128*r*(n+p) is over 2 GiB (it must refuse them before allocating,
// which -malloc_limit_mb watches); PBKDF2 with at most 1000 iterations of at most 4 KiB of output,
// or with parameters out of the accepted range. Real derivations at the standard's cost are
// skipped: they take a second each and test nothing the vector tests do not.
bool cheap_to_decrypt(const keystore::Keystore& store) {
    const auto& params = store.crypto.kdf.params;
    if (store.crypto.kdf.function.find("scrypt") != std::string::npos) {
        const auto n = whole(params, "n"), r = whole(params, "r"), p = whole(params, "p");
        if (!n || !r || !p) return true;
        const std::uint64_t work = saturating_mul(saturating_mul(*n, *r), *p);
        const std::uint64_t memory = saturating_mul(saturating_mul(128, *r), saturating_add(*n, *p));
        return work < MiB || memory > 2048 * MiB;
    }
    const auto c = whole(params, "c"), dklen = whole(params, "dklen");
    if (!c || !dklen) return true;
    const bool small = *c <= 1000 && *dklen <= 4096;
    const bool refused = *c > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || *dklen > MiB;
    return small || refused;
}

}  // namespace

int quelvar::fuzz::fuzz_keystore(const std::uint8_t* data, std::size_t size) {
    const auto object = support::json_of(support::text_of(data, size));
    if (object.is_discarded()) return 0;
    std::string password(TEST_PASSWORD);
    if (object.is_object() && object.contains("password") && object.at("password").is_string()) {
        password = object.at("password").get<std::string>();
    }
    try {
        const auto store = keystore::Keystore::from_json(object);
        // What as_json writes must read back to the same keystore.
        const std::string text = store.as_json();
        const auto reread = support::json_of(text);
        support::check(!reread.is_discarded(), "as_json wrote text that is not JSON");
        support::check(keystore::Keystore::from_json(reread).as_json() == text, "as_json does not read back");
        if (cheap_to_decrypt(store)) {
            const auto secret = store.decrypt(password);
            (void)secret;
        }
    } catch (const ArgumentError&) {
    } catch (const LookupError&) {
    }
    return 0;
}
