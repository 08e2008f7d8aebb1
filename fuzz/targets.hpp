#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

// Fuzz target bodies. Each takes one input, runs it through the code under test and returns 0.
// Errors that the code documents for bad input are caught; anything else escapes, and so does
// Finding, thrown when a result breaks a property that must hold for every input. libFuzzer
// builds call them from LLVMFuzzerTestOneInput; the test suite replays the seed corpora and
// the regression inputs through them.
namespace quelvar::fuzz {

// A result that contradicts the code's own contract.
struct Finding : std::logic_error {
    using std::logic_error::logic_error;
};

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// Keystore::from_json of the input as JSON, a round trip through as_json, then decrypt with the
// text member "password" of the input (the keystore standard's test password when absent).
int fuzz_keystore(const std::uint8_t* data, std::size_t size);
// keystore::encode_bytes of the input as JSON; the result must be a fixed point.
int fuzz_encode_bytes(const std::uint8_t* data, std::size_t size);
// reconstruct_mnemonic of the input as text; a result must reconstruct to itself.
int fuzz_mnemonic(const std::uint8_t* data, std::size_t size);
// path_to_nodes of the input as text; the nodes written back as a path must parse the same.
int fuzz_path(const std::uint8_t* data, std::size_t size);
// The typed-input validators and normalize_input_list on the input as text.
int fuzz_validators(const std::uint8_t* data, std::size_t size);
// Hex decoding and the execution-address functions on the input as text.
int fuzz_address(const std::uint8_t* data, std::size_t size);
// devnet_chain_setting_from_json of the input as text.
int fuzz_devnet_setting(const std::uint8_t* data, std::size_t size);
// verify_deposit_data_json of a file holding the input.
int fuzz_deposit_data(const std::uint8_t* data, std::size_t size);
// verify_bls_to_execution_change_json of a file holding the input.
int fuzz_bls_to_execution_change(const std::uint8_t* data, std::size_t size);
// closest_match of the input's first line among its other lines.
int fuzz_closest_match(const std::uint8_t* data, std::size_t size);
// text::trim, split, read_whole_number and read_int64 on the input and on the text after its
// first line, split also with the separators that this line holds.
int fuzz_text(const std::uint8_t* data, std::size_t size);
// memory_limits::cgroup_room over /proc/self/cgroup text and cgroup files taken from the input,
// and status_bytes of every part of it.
int fuzz_memory_limits(const std::uint8_t* data, std::size_t size);
// file_handling::member of each type from the JSON value after the input's first line, at the key
// that this line holds and at the value's own members.
int fuzz_member(const std::uint8_t* data, std::size_t size);
// intl::without_code_points, intl::keystore_password_form and validate_password_strength on the
// input as text.
int fuzz_intl(const std::uint8_t* data, std::size_t size);
// entry_point::HiddenArguments over the input's NUL-separated parts laid out as an argument area,
// then the toolkit's parser over the same arguments, whose usage errors repeat none that looks
// like a mnemonic.
int fuzz_hidden_arguments(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
    std::string_view name;  // the folder name under fuzz/corpus and fuzz/regressions
    Target run;
};

inline constexpr std::array<NamedTarget, 15> TARGETS = {{
    {"keystore", fuzz_keystore},
    {"encode_bytes", fuzz_encode_bytes},
    {"mnemonic", fuzz_mnemonic},
    {"path", fuzz_path},
    {"validators", fuzz_validators},
    {"address", fuzz_address},
    {"devnet_setting", fuzz_devnet_setting},
    {"deposit_data", fuzz_deposit_data},
    {"bls_to_execution_change", fuzz_bls_to_execution_change},
    {"closest_match", fuzz_closest_match},
    {"text", fuzz_text},
    {"memory_limits", fuzz_memory_limits},
    {"member", fuzz_member},
    {"intl", fuzz_intl},
    {"hidden_arguments", fuzz_hidden_arguments},
}};

}  // namespace quelvar::fuzz
