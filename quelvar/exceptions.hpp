#pragma once

#include <stdexcept>

namespace quelvar::exceptions {

// Input the user can correct, or a written file that failed verification.
struct ValidationError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A value of the wrong form.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A keystore whose checksum does not match the key derived from the password: a wrong
// password, or an altered file.
struct WrongPassword : ArgumentError {
    using ArgumentError::ArgumentError;
};
// An index or length out of range.
struct RangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A missing text, member or chain.
struct LookupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file that the system refused to write, or whose name is already taken; the message
// names the file and the cause.
struct OSError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace quelvar::exceptions
