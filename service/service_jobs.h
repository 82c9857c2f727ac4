#pragma once
// The service program's jobs: the resident service until it is asked to end, and the jobs the command
// line runs once. Each is the window's own job, reading the settings file where the window reads its
// fields; what the window would show in a box is logged.
#include "core/device_state.h"
#include "core/tick_errors.h"
#include "platform/enabled_timer.h"
#include "resident/resident_service.h"
#include "service/headless_desktop.h"
#include "service/service_log.h"
#include "service/service_options.h"
#include "service/service_screens.h"
#include "settings/settings_file.h"

#include <QString>
#include <cstdio>
#include <functional>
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

// START in resident mode, and the service's ticks on its 5-second timer from then on, while the event
// loop runs. An error that escapes a tick is logged, once for an error that repeats from tick to tick.
class ResidentRun {
public:
    explicit ResidentRun(ServiceContext& context);
    ~ResidentRun();
    ResidentRun(const ResidentRun&) = delete;
    ResidentRun& operator=(const ResidentRun&) = delete;

    void start();
    // See ResidentService::setStopBetweenScripts.
    void setStopBetweenScripts(std::function<bool()> stopRequested);
    // One tick, as the timer runs it.
    void runTick();

    ResidentService& service() { return m_service; }
    EnabledTimer& timer() { return m_timer; }

private:
    ServiceContext& m_context;
    SettingsSerialScreen m_screen;
    EnabledTimer m_timer;
    ResidentService m_service;
    TickErrors m_tickErrors;
};

// START's LAN transfer to the ticked slots, once: one line per ticked slot on `out`. Returns the number
// of ticked slots that did not take the table.
int runProgramPlu(ServiceContext& context, std::FILE* out);

// The ANAF download of the request's range into its folder over the serial link: the files written,
// one path a line, on `out`. Returns 0, kExitFailed with the driver's error on standard error, or
// kExitRefused.
int runAnafDownload(ServiceContext& context, const ServiceRequest& request, std::FILE* out);

// One of the serial screen's fixed commands. Returns 0, kExitFailed or kExitRefused.
int runOneShotJob(ServiceContext& context, const ServiceRequest& request);

} // namespace plukora
