#include "settings/command_line.h"

#include <cstdio>

namespace plukora {

QString usageText()
{
    return QStringLiteral(
        "Usage: plukora [--help | --version]\n"
        "\n"
        "Plukora programs the PLU tables of DATECS fiscal registers over the network, runs the\n"
        "command scripts that other programs drop into a folder on a register at a serial port,\n"
        "and downloads a register's ANAF electronic-journal files.\n"
        "\n"
        "It takes no other options: everything it does is set in its settings file\n"
        "c:\\plukora\\plukora.kvs, which on Linux is $PLUKORA_PREFIX/drive_c/plukora/plukora.kvs\n"
        "($PLUKORA_PREFIX defaults to ~/.plukora). It needs a desktop to show its window on.\n"
        "One Plukora runs on a prefix at a time: a second start says which one runs, and ends.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "\n"
        "See man plukora, and the README in /usr/share/doc/plukora.\n");
}

int printCommandLineAnswer(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

} // namespace plukora
