#pragma once
// The serial link to a register by its COM port number, as the settings and the screen name it: opened
// through the machine's mapping of COM ports (platform/drive_paths.h), and named "COM n" in every
// message, with the route to the device beside it.
#include "driver/link.h"
#include "platform/drive_paths.h"

namespace plukora {

OpenedLink openComPort(const DrivePaths& paths, int comPort, qint32 baudRate);

} // namespace plukora
