#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/protocol/settings.hpp"

// The review before signing what cannot be undone or moves coins: what will be signed, shown
// from the keys before any signature is made, then the operator's yes.
namespace quelvar::cli::review {

// One validator of the run.
struct Row {
    std::string signing_key_path;  // m/12381/3600/{key index}/0/0, or the path a keystore names
    crypto::bls::PublicKey pubkey;
    std::optional<std::uint64_t> validator_index;                        // of an exit
    std::optional<std::uint64_t> amount;                                 // of a top-up, base units
    std::optional<std::array<std::uint8_t, 32>> withdrawal_credentials;  // of a top-up
};

enum class Kind { exit, top_up };

struct Review {
    Kind kind;
    // The network's name, and the fork version the signatures use: the exit fork version for
    // exits, the genesis fork version for deposits.
    std::string network_name;
    std::vector<std::uint8_t> fork_version;
    std::vector<Row> rows;
};

// The lines of the review in the run's language, none longer than 80 columns: the network,
// then per validator its key index with the validator index (exit) or the amount (top-up), its
// public key on two lines of its own, the withdrawal credentials and their address (top-up),
// then the total; then the note of the kind (an exit cannot be undone; a top-up keeps the
// validator's withdrawal credentials).
std::vector<std::string> lines(const Review& review);

// Shows lines(review) and, unless `non_interactive`, asks for the yes word of the run's
// language. Any other answer throws ValidationError with the catalog's "err_not_confirmed",
// before anything is signed or written; the end of input throws Abort as at every prompt.
void confirm(const Review& review, bool non_interactive);

// The key index that a standard signing-key path names, as text; the path itself otherwise.
std::string key_index_text(const std::string& signing_key_path);

// The words of the kinds of withdrawal credentials in the run's language, looked up once for as
// many entries as show them: every lookup reads and parses its catalog.
struct CredentialsKinds {
    std::string bls, address, compounding;
    static CredentialsKinds of_run();
};
// The kind of withdrawal credentials in words: "0x00 (BLS withdrawal key)", "0x01 (execution
// address)", "0x02 (compounding, execution address)"; for any other prefix "0x" and its two hex
// digits.
std::string credentials_kind_text(std::span<const std::uint8_t, 32> withdrawal_credentials,
                                  const CredentialsKinds& kinds);
// The execution address of 0x01 and 0x02 credentials (eleven zero bytes after the prefix), with
// its mixed-case checksum; absent for any other credentials.
std::optional<std::string> withdrawal_address_text(std::span<const std::uint8_t, 32> withdrawal_credentials);

}  // namespace quelvar::cli::review
