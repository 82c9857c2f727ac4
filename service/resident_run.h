#pragma once
// The service program's resident service: START in resident mode and the ticks after it, until the
// program is asked to end.
#include "core/tick_errors.h"
#include "platform/enabled_timer.h"
#include "resident/resident_service.h"
#include "service/service_context.h"
#include "service/service_screens.h"

#include <functional>

namespace plukora {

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
    // Called at the end of every tick, however it ended: the service manager's sign of life.
    void setAfterTick(std::function<void()> afterTick) { m_afterTick = std::move(afterTick); }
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
    std::function<void()> m_afterTick;
};

} // namespace plukora
