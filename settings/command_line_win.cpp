#include "settings/command_line.h"
#include "settings/command_line_platform.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include <windows.h>

namespace plukora {

namespace {

// The folder of the running program, where the package puts the README beside it.
QString programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0)
            return {};
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QDir::toNativeSeparators(QFileInfo(QString::fromStdWString(path)).absolutePath());
}

} // namespace

PlatformUsage platformUsage()
{
    return {QStringLiteral("plukora.exe"),
            QStringLiteral(", and it logs to c:\\plukora\\plukora.log. One Plukora runs on\n"
                           "this computer at a time: a second start says which one runs, and ends."),
            QStringLiteral("See the README, %1.")
                .arg(QDir::toNativeSeparators(QDir(programFolder()).filePath(QStringLiteral("README.txt"))))};
}

int printCommandLineAnswer(const QString& text)
{
    // A window program gets no console of its own. Started from one (cmd, PowerShell) without its
    // output redirected, it writes to that console; redirected or piped, to where it was sent.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* console = nullptr;
        freopen_s(&console, "CONOUT$", "w", stdout);
    }
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace plukora
