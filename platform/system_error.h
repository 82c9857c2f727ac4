#pragma once
// The system's own sentence for an error code: errno's on POSIX systems, the last-error code's on
// Windows. Each OS's file services define it; FileStatus::reason() falls back on it.
#include <QString>

namespace plukora {

// Empty when the system has no sentence for `code`.
QString systemErrorText(int code);

} // namespace plukora
