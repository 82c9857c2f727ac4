#pragma once
// The one way a script file reaches the driver: load it into the shared script buffer and hand the
// buffer's whole text to execute_Script_V1.
#include "core/device_state.h"

#include <QString>
#include <cstdint>

namespace plukora {

inline constexpr int32_t kScriptTypeCommands = 0;

// Clears state.se_Script, loads the file named by `windowsPath` ("c:\dir\file.inp", mapped through
// state.paths), with state.watchedFolderWriters judging a file of the watched folder
// (ScriptBuffer::loadFromFile), and runs its whole text. Returns the driver's result, 0 for success; it is
// deliberately not stored in state.error_Code, which keeps the result of the last connection step for the
// log. Throws FileError before any driver call when the file cannot be opened (the buffer is then empty), and
// lets the driver's DriverError through. After the driver returns, the register's warnings are compared with
// the last ones: each that appeared or cleared gets a plain log line, and state.registerWarnings holds them
// anew.
// The warning of a script that looks like UTF-8 saved without its mark names it as `shownAs` (the name
// it was dropped under, for the working file of the resident service), or as its path when that is empty.
int32_t scriptRun(DeviceState& state, const QString& windowsPath, const QString& shownAs = {});

// The warnings of the last script run in one text, "clock not synchronised, near paper end"; empty
// when there were none.
QString registerWarningsText(const DeviceState& state);

} // namespace plukora
