#pragma once
// The backend the program binds its driver object to on machines without the vendor's driver.
#include "device/dude_driver.h"
#include "platform/drive_paths.h"

namespace plukora {

DriverBinder builtInDriverBinder(const DrivePaths& paths);

} // namespace plukora
