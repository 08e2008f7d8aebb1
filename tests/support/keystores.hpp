#pragma once

#include "quelvar/key_handling/keystore.hpp"

namespace quelvar::tests {

// The lightest key derivation that the tool opens in a keystore that a user hands it: PBKDF2 with
// HMAC-SHA-256 and 262144 rounds, about a tenth of a second, where scrypt takes 256 MiB.
inline const key_handling::keystore::KeystoreCrypto& light_keystore_crypto() {
    namespace keystore = key_handling::keystore;
    static const keystore::KeystoreCrypto preset{
        .kdf = keystore::KeystoreModule("pbkdf2", {{"c", 262144}, {"dklen", 32}, {"prf", "hmac-sha256"}}),
        .checksum = keystore::KeystoreModule("sha256"),
        .cipher = keystore::KeystoreModule("aes-128-ctr")};
    return preset;
}

}  // namespace quelvar::tests
