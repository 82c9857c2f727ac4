#include "core/script_run.h"

#include "core/operator_log.h"

#include <QFileInfo>

namespace plukora {

namespace {

// One line in the log for a script that looks like UTF-8 saved without its mark, once for the file as
// it stands: its name, size and times (a file renamed or rewritten since counts as another).
void warnOfUtf8WithoutMark(DeviceState& state, const QString& shownAs, const QString& nativePath)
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
            .arg(shownAs)));
}

// A warning of the register (paper low, the clock) stands for many replies: one line when it appears and
// one when it clears, not one per script.
void noteRegisterWarnings(DeviceState& state)
{
    QStringList now;
    for (const std::u16string& warning : state.dude->statusWarnings())
        now.append(QString::fromStdU16String(warning));
    for (const QString& warning : now)
        if (!state.registerWarnings.contains(warning))
            state.log.appendLine(
                plainLogLine(state.desktop.now(), QStringLiteral("Register warning: %1").arg(warning)));
    for (const QString& warning : std::as_const(state.registerWarnings))
        if (!now.contains(warning))
            state.log.appendLine(plainLogLine(state.desktop.now(),
                                              QStringLiteral("Register warning cleared: %1").arg(warning)));
    state.registerWarnings = std::move(now);
}

} // namespace

int32_t scriptRun(DeviceState& state, const QString& windowsPath, const QString& shownAs)
{
    state.se_Script.clear();
    const QString nativePath = state.paths.toNative(windowsPath);
    state.se_Script.loadFromFile(nativePath, state.watchedFolderWriters, windowsPath);
    if (state.se_Script.utf8ReadAsAnsi())
        warnOfUtf8WithoutMark(state, shownAs.isEmpty() ? windowsPath : shownAs, nativePath);
    const int32_t result = state.dude->execute_Script_V1(kScriptTypeCommands, state.se_Script.wideText());
    noteRegisterWarnings(state);
    return result;
}

QString registerWarningsText(const DeviceState& state)
{
    return state.registerWarnings.join(QStringLiteral(", "));
}

} // namespace plukora
