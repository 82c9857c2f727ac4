#pragma once
// The registers' error codes. A register that refuses or fails a command answers with a negative code in
// the first field of its reply; this is the list of those codes from the programmer's manual of the X
// registers (FMP-350X, FP-700X, DP-25X, DP-150X; version 2.08), with the manual's symbolic names and
// its own short texts.
#include <cstdint>
#include <span>
#include <string_view>

namespace plukora::protocol {

struct RegisterError {
    int32_t code; // e.g. -111015
    std::string_view name; // e.g. "ERR_R_OPEN_BON"
    std::string_view text; // the manual's words, e.g. "Registration mode error: Receipt is opened"
};

// Every code the manual lists, sorted by code (ascending), each once.
std::span<const RegisterError> registerErrors();

// The manual's entry for `code`; nullptr when the manual does not list it.
const RegisterError* findRegisterError(int32_t code);

} // namespace plukora::protocol
