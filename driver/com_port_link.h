#pragma once
// The serial link to a register by its COM port number, as the settings and the screen name it: opened
// through the machine's mapping of COM ports (platform/drive_paths.h), and named "COM n" in every
// message, with the route to the device beside it.
#include "driver/link.h"
#include "platform/drive_paths.h"

#include <QSet>

#include <memory>

namespace plukora {

// The COM ports whose link this program has found in the prefix, so that a link that was there and is
// gone is told as gone rather than as one never made. Shared by every driver the program binds in its
// run: "Stop connection" lets the driver go, and the next one must still know.
class ComPortLinksSeen {
public:
    bool seen(int comPort) const { return m_seen.contains(comPort); }
    void note(int comPort) { m_seen.insert(comPort); }

private:
    QSet<int> m_seen;
};

// `seen` learns of each link found, and is asked whether a missing one was there before.
OpenedLink openComPort(const DrivePaths& paths, int comPort, qint32 baudRate, ComPortLinksSeen& seen);

} // namespace plukora
