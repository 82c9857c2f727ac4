#pragma once
// The built-in driver's own result codes. It reports exactly the codes that the answer files promise
// shop programs, so it takes them from where that promise is declared, under the names its code uses.
#include "core/backend_failure_codes.h"

namespace plukora {

namespace driver_error = backend_failure;

} // namespace plukora
