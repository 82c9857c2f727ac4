#pragma once
// The backend the program binds its driver object to: the vendor's driver where it is installed,
// the built-in driver elsewhere. Built per platform.
#include "device/dude_driver.h"
#include "driver/link.h"
#include "platform/drive_paths.h"

namespace plukora {

// `whileWaiting` runs while the built-in driver waits on a register (see WhileWaiting). The vendor's
// driver waits inside its own calls, where COM's call loop keeps the window's messages moving.
DriverBinder programDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting = {});

} // namespace plukora
