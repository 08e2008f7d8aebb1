/*
 * Builds fixed-size SSZ containers from raw bytes and reduces them to the 32-byte roots and
 * domains that get signed. Constructors copy their inputs into arrays of exact length, so hashing
 * works on fields whose sizes are already checked. Each container turns its fields into one root
 * apiece and passes them, in declaration order, to merkleize. For a signature, a fork version and
 * a validators root become a fork-data root, its first 28 bytes join a domain type to form the
 * domain, and compute_signing_root hashes that domain with the object's root. No state is shared
 * between calls.
 */
#include "quelvar/crypto/ssz.hpp"

#include <algorithm>

#include "quelvar/exceptions.hpp"

namespace quelvar::crypto::ssz {

namespace {

// Copies a span into an array of N bytes. The name appears only in the error text, so a caller can
// tell which field was refused.
template <std::size_t N>
std::array<std::uint8_t, N> vector_field(const char* name, std::span<const std::uint8_t> bytes) {
    // Must come before the copy: a longer input would write past the array, and a shorter one
    // would pass unnoticed with zeros at its end.
    if (bytes.size() != N) {
        throw exceptions::ArgumentError(std::string("`") + name + "` should be " + std::to_string(N) + " bytes. Got " +
                                        std::to_string(bytes.size()) + ".");
    }
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Called ahead of the ForkData constructor, which would also refuse a wrong length but would name
// `current_version` in its message.
void check_fork_version(std::span<const std::uint8_t> fork_version) {
    if (fork_version.size() != 4) {
        throw exceptions::ArgumentError("Fork version should be in 4 bytes. Got " +
                                        std::to_string(fork_version.size()) + ".");
    }
}

Root domain_of(const std::array<std::uint8_t, 4>& domain_type, const Root& fork_data_root) {
    Root domain{};
    std::copy(domain_type.begin(), domain_type.end(), domain.begin());
    // 4 type bytes and 28 root bytes fill the 32 exactly; the last 4 bytes of the fork-data root
    // are dropped.
    std::copy_n(fork_data_root.begin(), 28, domain.begin() + 4);
    return domain;
}

}  // namespace

Root merkleize(std::vector<Root> chunks) {
    // Starting at 1 gives an empty list a single zero chunk, so front() below is always valid.
    // Three chunks give a width of 4, five give 8.
    std::size_t width = 1;
    while (width < chunks.size()) width *= 2;
    chunks.resize(width, Root{});
    // A single chunk skips the loop and is returned as it is, without hashing. The power-of-two
    // width keeps every level even, so chunk 2 * i + 1 always exists.
    while (chunks.size() > 1) {
        std::vector<Root> parents(chunks.size() / 2);
        for (std::size_t i = 0; i < parents.size(); ++i) {
            std::array<std::uint8_t, 64> pair{};
            std::copy(chunks[2 * i].begin(), chunks[2 * i].end(), pair.begin());
            // Left child first, right child second: swapping them would change the root.
            std::copy(chunks[2 * i + 1].begin(), chunks[2 * i + 1].end(), pair.begin() + 32);
            parents[i] = crypto::SHA256(pair);
        }
        chunks = std::move(parents);
    }
    return chunks.front();
}

Root hash_tree_root_of_bytes(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole chunks: 48 bytes give (48 + 31) / 32 = 2, the second half filled with
    // zeros; 96 bytes give 3, which merkleize extends to 4.
    std::vector<Root> chunks((bytes.size() + 31) / 32, Root{});
    // Empty input still has a root, that of one zero chunk.
    if (chunks.empty()) chunks.emplace_back();
    for (std::size_t i = 0; i < bytes.size(); ++i) chunks[i / 32][i % 32] = bytes[i];
    return merkleize(std::move(chunks));
}

Root hash_tree_root_of_uint64(std::uint64_t value) {
    Root chunk{};
    // Shifting makes the byte order independent of the host: 258 becomes 02 01 followed by zeros.
    for (std::size_t i = 0; i < 8; ++i) chunk[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return chunk;
}

SigningData::SigningData(std::span<const std::uint8_t> object_root_, std::span<const std::uint8_t> domain_)
    : object_root(vector_field<32>("object_root", object_root_)), domain(vector_field<32>("domain", domain_)) {}
Root SigningData::hash_tree_root() const {
    // Both fields are 32 bytes, so each is its own leaf and the root is one SHA-256 over the 64
    // bytes.
    return merkleize({hash_tree_root_of_bytes(object_root), hash_tree_root_of_bytes(domain)});
}

ForkData::ForkData(std::span<const std::uint8_t> current_version_,
                   std::span<const std::uint8_t> genesis_validators_root_)
    : current_version(vector_field<4>("current_version", current_version_)),
      genesis_validators_root(vector_field<32>("genesis_validators_root", genesis_validators_root_)) {}
Root ForkData::hash_tree_root() const {
    // The 4-byte version is zero-filled to a full leaf before it is hashed with the validators
    // root.
    return merkleize({hash_tree_root_of_bytes(current_version), hash_tree_root_of_bytes(genesis_validators_root)});
}

DepositMessage::DepositMessage(std::span<const std::uint8_t> pubkey_,
                               std::span<const std::uint8_t> withdrawal_credentials_, std::uint64_t amount_)
    : pubkey(vector_field<48>("pubkey", pubkey_)),
      withdrawal_credentials(vector_field<32>("withdrawal_credentials", withdrawal_credentials_)),
      amount(amount_) {}
Root DepositMessage::hash_tree_root() const {
    // Three leaves, so merkleize adds a zero chunk as the fourth. The amount goes in as given,
    // with no range check.
    return merkleize({hash_tree_root_of_bytes(pubkey), hash_tree_root_of_bytes(withdrawal_credentials),
                      hash_tree_root_of_uint64(amount)});
}

DepositData::DepositData(std::span<const std::uint8_t> pubkey_, std::span<const std::uint8_t> withdrawal_credentials_,
                         std::uint64_t amount_, std::span<const std::uint8_t> signature_)
    : pubkey(vector_field<48>("pubkey", pubkey_)),
      withdrawal_credentials(vector_field<32>("withdrawal_credentials", withdrawal_credentials_)),
      amount(amount_),
      signature(vector_field<96>("signature", signature_)) {}
Root DepositData::hash_tree_root() const {
    // The signature is the fourth leaf, where DepositMessage has a zero chunk, so the two roots
    // share their left half for equal fields.
    return merkleize({hash_tree_root_of_bytes(pubkey), hash_tree_root_of_bytes(withdrawal_credentials),
                      hash_tree_root_of_uint64(amount), hash_tree_root_of_bytes(signature)});
}

BLSToExecutionChange::BLSToExecutionChange(std::uint64_t validator_index_,
                                           std::span<const std::uint8_t> from_bls_pubkey_,
                                           std::span<const std::uint8_t> to_execution_address_)
    : validator_index(validator_index_),
      from_bls_pubkey(vector_field<48>("from_bls_pubkey", from_bls_pubkey_)),
      to_execution_address(vector_field<20>("to_execution_address", to_execution_address_)) {}
Root BLSToExecutionChange::hash_tree_root() const {
    return merkleize({hash_tree_root_of_uint64(validator_index), hash_tree_root_of_bytes(from_bls_pubkey),
                      hash_tree_root_of_bytes(to_execution_address)});
}

SignedBLSToExecutionChange::SignedBLSToExecutionChange(BLSToExecutionChange message_,
                                                       std::span<const std::uint8_t> signature_)
    : message(std::move(message_)), signature(vector_field<96>("signature", signature_)) {}
Root SignedBLSToExecutionChange::hash_tree_root() const {
    // The message enters as its finished root, a single leaf, rather than as its separate fields.
    return merkleize({message.hash_tree_root(), hash_tree_root_of_bytes(signature)});
}

VoluntaryExit::VoluntaryExit(std::uint64_t epoch_, std::uint64_t validator_index_)
    : epoch(epoch_), validator_index(validator_index_) {}
Root VoluntaryExit::hash_tree_root() const {
    return merkleize({hash_tree_root_of_uint64(epoch), hash_tree_root_of_uint64(validator_index)});
}

SignedVoluntaryExit::SignedVoluntaryExit(VoluntaryExit message_, std::span<const std::uint8_t> signature_)
    : message(message_), signature(vector_field<96>("signature", signature_)) {}
Root SignedVoluntaryExit::hash_tree_root() const {
    return merkleize({message.hash_tree_root(), hash_tree_root_of_bytes(signature)});
}

Root compute_fork_data_root(std::span<const std::uint8_t> current_version,
                            std::span<const std::uint8_t> genesis_validators_root) {
    check_fork_version(current_version);
    return ForkData(current_version, genesis_validators_root).hash_tree_root();
}

// The zero validators root makes the result depend on the fork version alone.
Root compute_deposit_fork_data_root(std::span<const std::uint8_t> current_version) {
    return compute_fork_data_root(current_version, ZERO_BYTES32);
}

Root compute_deposit_domain(std::span<const std::uint8_t> fork_version) {
    check_fork_version(fork_version);
    return domain_of(DOMAIN_DEPOSIT, compute_deposit_fork_data_root(fork_version));
}

Root compute_bls_to_execution_change_domain(std::span<const std::uint8_t> fork_version,
                                            std::span<const std::uint8_t> genesis_validators_root) {
    check_fork_version(fork_version);
    return domain_of(DOMAIN_BLS_TO_EXECUTION_CHANGE, compute_fork_data_root(fork_version, genesis_validators_root));
}

Root compute_voluntary_exit_domain(std::span<const std::uint8_t> fork_version,
                                   std::span<const std::uint8_t> genesis_validators_root) {
    check_fork_version(fork_version);
    return domain_of(DOMAIN_VOLUNTARY_EXIT, compute_fork_data_root(fork_version, genesis_validators_root));
}

// The header's template overload ends here after taking the container's root. Checking the length
// first gives the error its own wording instead of the one from SigningData.
Root compute_signing_root(const Root& object_root, std::span<const std::uint8_t> domain) {
    if (domain.size() != 32) {
        throw exceptions::ArgumentError("Domain should be in 32 bytes. Got " + std::to_string(domain.size()) + ".");
    }
    return SigningData(object_root, domain).hash_tree_root();
}

}  // namespace quelvar::crypto::ssz
