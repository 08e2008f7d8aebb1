#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "quelvar/utils/crypto.hpp"

// Many independent scrypt derivations at once, spread over the machine's cores.
namespace quelvar::utils::scrypt_engine {

// Called once per job as it finishes, with the job's position; never from two threads at once.
using OnDone = std::function<void(std::size_t)>;

// The derived key of every job, in job order; each equals scrypt (RFC 7914) of its parameters.
// Every job is checked as crypto::scrypt checks it, in order, before any work starts
// (ArgumentError). The passwords and salts must stay alive until the call returns.
std::vector<crypto::SecretBytes> derive_all(std::span<const crypto::ScryptParams> jobs, const OnDone& on_done = {});

}  // namespace quelvar::utils::scrypt_engine
