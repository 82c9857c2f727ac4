#pragma once
// The resident service's claim on its watched folder: the folder lock that keeps a second program out,
// a lock file that was planted or cannot be made, and what the log says of another holder. Each
// trouble is told once, and its end when it ends.
#include "core/device_state.h"
#include "platform/folder_lock.h"
#include "resident/serial_screen.h"

#include <QString>

namespace plukora {

class FolderClaim {
public:
    FolderClaim(DeviceState& device, const SerialScreen& screen);
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    // True when this program holds the folder of `folderText` ("File directory:") and may take its
    // scripts; false when another program serves it, or no lock can be had there now.
    bool claim(const QString& folderText);
    // Another program served the folder at the last claim.
    bool servedByOther() const { return !m_otherHolderTold.isEmpty(); }

private:
    void tellLockTrouble(const QString& folderText, const QString& why);
    void logLine(const QString& text);

    DeviceState& m_device;
    const SerialScreen& m_screen;
    FolderLock m_folderLock;
    QString m_otherHolderTold; // the other holder of the watched folder that the log has named
    QString m_lockTroubleTold; // why the folder cannot be locked, as the log last said it
};

} // namespace plukora
