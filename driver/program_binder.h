#pragma once
// The backend the program binds its driver object to: the vendor's driver where it is installed,
// the built-in driver elsewhere. Built per platform.
#include "core/dude_driver.h"
#include "driver/link.h"
#include "platform/drive_paths.h"

#include <QString>
#include <functional>

namespace plukora {

// What the driver tells the operator of itself, outside any call's result: one line for the log.
using DriverNotice = std::function<void(const QString& line)>;

// `whileWaiting` runs while the built-in driver waits on a register (see WhileWaiting). The vendor's
// driver waits inside its own calls, where COM's call loop keeps the window's messages moving; its
// server going away mid-run is told through `notice` (the built-in driver has no server to lose).
DriverBinder programDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting = {},
                                 DriverNotice notice = {});

} // namespace plukora
