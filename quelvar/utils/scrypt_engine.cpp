/*
 * Derives the keys one after another on the calling thread, in job order, and reports each
 * position once its key is stored.
 */
#include "quelvar/utils/scrypt_engine.hpp"

namespace quelvar::utils::scrypt_engine {

std::vector<crypto::SecretBytes> derive_all(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done) {
    std::vector<crypto::SecretBytes> keys;
    keys.reserve(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        keys.push_back(crypto::scrypt(jobs[k]));
        if (on_done) on_done(k);
    }
    return keys;
}

}  // namespace quelvar::utils::scrypt_engine
