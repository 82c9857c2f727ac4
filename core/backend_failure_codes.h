#pragma once
// The failure codes that the answer files promise shop programs for a link or a script that failed
// before the register could answer, each listed in the answer table with what to do about it. They are
// that file's contract, so they are declared on the driver seam, where the answer table can name them;
// the built-in driver reports exactly these (driver/driver_codes.h). Another backend reports codes of
// its own, which the answer table counts as other failures.
#include <cstdint>

namespace plukora::backend_failure {

// Negative like the registers' codes but in a range of their own, so that a caller's log shows at a
// glance whether the register or the link failed.
inline constexpr int32_t kNotConnected = -9001;
inline constexpr int32_t kNoAnswer = -9002;
inline constexpr int32_t kLinkBroken = -9003;
inline constexpr int32_t kScriptSyntax = -9004;
inline constexpr int32_t kStatusError = -9005; // error status bits on a reply whose code is 0
inline constexpr int32_t kBadArgument = -9006;
inline constexpr int32_t kCannotOpen = -9007;
inline constexpr int32_t kRefused = -9008; // every try answered with NAK or a damaged frame
inline constexpr int32_t kBadReply = -9009; // a reply that does not say what it should
inline constexpr int32_t kFileError = -9010;
inline constexpr int32_t kBusyTooLong = -9011; // the register signalled "busy" up to the command's deadline

} // namespace plukora::backend_failure
