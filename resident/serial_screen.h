#pragma once
// What the serial side reads from the serial screen and shows on it, and what it asks of the window.
// The window implements it, and the service program over its settings; each value is asked for at the
// moment it is needed.
#include <QString>

namespace plukora {

class SerialScreen {
public:
    virtual ~SerialScreen() = default;
    virtual QString comPortText() const = 0;
    virtual QString baudRateText() const = 0;
    // "File directory:", a plain prefix of the watched folder's files.
    virtual QString fileDirectoryText() const = 0;
    virtual void enableOpenConnection(bool enabled) = 0;
    virtual void minimizeWindow() = 0;
    // The service's icon in the notification area, restoring the window when clicked.
    virtual void showTrayIcon() = 0;
};

} // namespace plukora
