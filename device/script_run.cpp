#include "device/script_run.h"

#include "device/operator_log.h"

#include <QFileInfo>

namespace plukora {

namespace {

// One line in the log for a script that looks like UTF-8 saved without its mark, once for the file as
// it stands: its name, size and times (a file renamed or rewritten since counts as another).
void warnOfUtf8WithoutMark(DeviceState& state, const QString& windowsPath, const QString& nativePath)
{
    const QFileInfo file(nativePath);
    const QString identity = QStringLiteral("%1|%2|%3|%4")
                                 .arg(nativePath)
                                 .arg(file.size())
                                 .arg(file.lastModified().toMSecsSinceEpoch())
                                 .arg(file.metadataChangeTime().toMSecsSinceEpoch());
    if (identity == state.utf8Warned)
        return;
    state.utf8Warned = identity;
    state.log.appendLine(plainLogLine(
        state.desktop.now(),
        QStringLiteral(
            "Script \"%1\" is UTF-8 without a byte-order mark: it is read as Windows-1250, and its "
            "letters will print wrong (save it in Windows-1250, or as UTF-8 with the mark)")
            .arg(windowsPath)));
}

} // namespace

int32_t scriptRun(DeviceState& state, const QString& windowsPath, WriterCheck* writers)
{
    state.se_Script.clear();
    const QString nativePath = state.paths.toNative(windowsPath);
    state.se_Script.loadFromFile(nativePath, writers, windowsPath);
    if (state.se_Script.utf8ReadAsAnsi())
        warnOfUtf8WithoutMark(state, windowsPath, nativePath);
    return state.dude->execute_Script_V1(kScriptTypeCommands, state.se_Script.wideText());
}

} // namespace plukora
