#include "settings/command_line.h"

#include "settings/command_line_platform.h"

#include <cstring>

namespace plukora {

CommandLineRequest readCommandLine(int argc, char** argv)
{
    // The first request on the line wins; "--" ends the options.
    for (int n = 1; n < argc && argv[n]; ++n) {
        const char* argument = argv[n];
        if (std::strcmp(argument, "--") == 0)
            break;
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0
            || std::strcmp(argument, "-?") == 0)
            return CommandLineRequest::Help;
        if (std::strcmp(argument, "--version") == 0)
            return CommandLineRequest::Version;
    }
    return CommandLineRequest::Run;
}

QString usageText()
{
    const PlatformUsage here = platformUsage();
    return QStringLiteral(
               "Usage: %1 [--help | --version]\n"
               "\n"
               "Plukora programs the PLU tables of DATECS fiscal registers over the network, runs the\n"
               "command scripts that other programs drop into a folder on a register at a serial port,\n"
               "and downloads a register's ANAF electronic-journal files.\n"
               "\n"
               "It takes no other options: everything it does is set in its settings file\n"
               "c:\\plukora\\plukora.kvs%2\n"
               "\n"
               "  -h, --help     print this help and exit\n"
               "      --version  print the version and exit\n"
               "\n"
               "%3\n")
        .arg(here.program, here.settings, here.seeAlso);
}

QString versionText()
{
    return QStringLiteral("plukora " PLUKORA_VERSION "\n");
}

} // namespace plukora
