#include "driver/program_binder.h"

#include "driver/builtin_backend.h"

namespace plukora {

// The vendor's driver exists for Windows only.
DriverBinder programDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting, DriverNotice)
{
    return builtInDriverBinder(paths, std::move(whileWaiting));
}

} // namespace plukora
