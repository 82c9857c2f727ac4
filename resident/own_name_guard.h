#pragma once
// The names the resident service keeps for itself in folders that other programs write to (the working
// script file, the record of the running script, the answers): whatever else stands under one of them
// is set aside before the service uses the name, and what cannot be set aside is told once.
#include "core/device_state.h"

#include <QString>

namespace plukora {

class OwnNameGuard {
public:
    explicit OwnNameGuard(DeviceState& device)
        : m_device(device)
    {
    }

    // Sets aside whatever stands under `nativePath`, one of the service's own names (`what` says which
    // for the log), when it is no plain file, with one log line. False when something is still in the
    // way.
    bool clear(const QString& nativePath, const QString& what);

private:
    DeviceState& m_device;
    QString m_troubleTold; // what the log last said of an own name that cannot be cleared
};

} // namespace plukora
