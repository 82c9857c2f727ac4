#pragma once
// What the usage text says differently on each system (command_line_unix.cpp, command_line_win.cpp);
// command_line.cpp puts it together with what it says everywhere.
#include <QString>

namespace plukora {

struct PlatformUsage {
    QString program; // the program's name as it is typed
    QString settings; // after "…its settings file c:\plukora\plukora.kvs": where that is, the log, the rule
    QString seeAlso; // the last line: where to read on
};

PlatformUsage platformUsage();

} // namespace plukora
