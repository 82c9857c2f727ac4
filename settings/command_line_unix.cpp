#include "settings/command_line.h"
#include "settings/command_line_platform.h"

#include <cstdio>

namespace plukora {

PlatformUsage platformUsage()
{
    return {QStringLiteral("plukora"),
            QStringLiteral(
                ", which on Linux is $PLUKORA_PREFIX/drive_c/plukora/plukora.kvs\n"
                "($PLUKORA_PREFIX defaults to ~/.plukora). It needs a desktop to show its window on.\n"
                "One Plukora runs on a prefix at a time: a second start says which one runs, and ends."),
            QStringLiteral("See man plukora, and the README in /usr/share/doc/plukora.")};
}

int printCommandLineAnswer(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace plukora
