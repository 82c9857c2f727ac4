#include "device/script_run.h"

namespace plukora {

int32_t scriptRun(DeviceState& state, const QString& windowsPath, WriterCheck* writers)
{
    state.se_Script.clear();
    state.se_Script.loadFromFile(state.paths.toNative(windowsPath), writers);
    return state.dude->execute_Script_V1(kScriptTypeCommands, state.se_Script.wideText());
}

} // namespace plukora
