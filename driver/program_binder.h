#pragma once
// The backend the program binds its driver object to: the vendor's driver where it is installed,
// the built-in driver elsewhere. Built per platform.
#include "device/dude_driver.h"
#include "platform/drive_paths.h"

namespace plukora {

DriverBinder programDriverBinder(const DrivePaths& paths);

} // namespace plukora
