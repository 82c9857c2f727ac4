#pragma once
// The words for the codes a register answers; the driver's own codes are in driver/driver_codes.h.
#include "base/protocol.h"
#include "driver/driver_codes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace plukora {

// The manual's words for a register's code, e.g. "Registration mode error: Receipt is opened"; a code
// the manual does not list is "unknown to this program".
QString deviceErrorText(int code);

// The code that names the reason of a refusal told by status bits alone (a reply without data): the
// first "not executed" bit, in the manual's order; nullopt when no such bit is set but 0.5.
std::optional<int> errorCodeOfStatus(const protocol::Status& status);

} // namespace plukora
