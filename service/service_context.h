#pragma once
// What the service program's jobs share: the drive paths, the log, the stand-in desktop, the device
// state with its driver, the settings as read, and the exit codes.
#include "core/device_state.h"
#include "service/headless_desktop.h"
#include "service/service_log.h"
#include "settings/settings_file.h"

#include <QString>
#include <optional>

namespace plukora {

// The exit codes besides a job's own.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadSettings = 2; // also a wrong command line
inline constexpr int kExitRefused = 3; // another program serves the watched folder and holds the link

// What every job shares: the drive paths, the log, the stand-in desktop, the device state with its
// driver, and the settings as read.
class ServiceContext {
public:
    ServiceContext(DrivePaths drivePaths, DriverBinder binder);
    ServiceContext(const ServiceContext&) = delete;
    ServiceContext& operator=(const ServiceContext&) = delete;

    // Closes the link and lets the driver go, as the window does when it closes.
    void closeLink();

    const DrivePaths paths;
    ServiceLog log;
    HeadlessDesktop desktop;
    DeviceState device;
    Settings settings;
    // How many mistakes the reading of the settings file found, each told in the log.
    qsizetype settingsMistakes = 0;
};

enum class SettingsUse {
    Serve, // the resident service: the serial link's settings, and serial mode
    SerialJob, // a one-shot command or an ANAF download: the serial link's settings
    LanJob, // the LAN transfer: nothing is needed before the slots themselves
};

// Reads the settings file into context.settings. Returns the one line that says why the job cannot run
// with it; nothing else is then logged. Otherwise what the reading took in silence is logged, one line
// a finding, as the window logs it.
std::optional<QString> loadSettings(ServiceContext& context, SettingsUse use);

} // namespace plukora
