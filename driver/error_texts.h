#pragma once
// The words for the codes a register answers; the driver's own codes are in base/driver_codes.h.
#include "base/driver_codes.h"

#include <QString>

#include <cstdint>

namespace plukora {

// The common register codes in words; others as "register error <code>".
QString deviceErrorText(int code);

} // namespace plukora
