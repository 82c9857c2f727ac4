#pragma once
// What a simulated register was sent, as the tests of the resident service compare it.
#include "sim/register_simulator.h"

#include <QString>

#include <string>
#include <vector>

namespace plukora::test {

// The commands the register received, without the driver's own status checks (command 74, and the
// receipt's state, command 76, that it asks before each receipt a script opens), each as
// "<command> <data> -> ok|refused", TABs shown as <TAB>; a repeat of a frame (nothing executed)
// marked " (repeat)".
inline std::vector<std::string> commandsReceived(const sim::RegisterSimulator& simulator)
{
    std::vector<std::string> commands;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (entry.command == 74 || entry.command == 76)
            continue;
        QString data = entry.data;
        data.replace(u'\t', QStringLiteral("<TAB>"));
        commands.push_back(QStringLiteral("%1 %2 -> %3%4")
                               .arg(entry.command)
                               .arg(data)
                               .arg(entry.errorCode == 0 ? QStringLiteral("ok") : QStringLiteral("refused"))
                               .arg(entry.repeated ? QStringLiteral(" (repeat)") : QString())
                               .toStdString());
    }
    return commands;
}

} // namespace plukora::test
