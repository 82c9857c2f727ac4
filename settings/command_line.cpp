#include "settings/command_line.h"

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

QString versionText()
{
    return QStringLiteral("plukora " PLUKORA_VERSION "\n");
}

} // namespace plukora
