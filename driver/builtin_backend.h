#pragma once
// The backend the program binds its driver object to on machines without the vendor's driver.
#include "core/dude_driver.h"
#include "driver/link.h"
#include "platform/drive_paths.h"

namespace plukora {

// `whileWaiting`: see BuiltInDriver.
DriverBinder builtInDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting = {});

} // namespace plukora
