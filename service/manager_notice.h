#pragma once
// What plukora-service tells the service manager that started it: that it serves, that it is still
// alive, and that it is stopping (systemd's notify protocol, through libsystemd). Started by anything
// else, with no notify socket in its environment, every call does nothing; where there is no systemd
// (a build without libsystemd) there is nothing to tell.
#include <QString>

#include <chrono>

namespace plukora {

class ManagerNotice {
public:
    // Reads the watchdog's interval that the manager set in the environment (WATCHDOG_USEC, for this
    // process); none: no pings are sent.
    ManagerNotice();

    // READY=1, once: the service serves.
    void ready();
    // WATCHDOG=1 while the manager watches, at most every quarter of its interval, so that it may be
    // called as often as a wait slices its time.
    void alive();
    // STOPPING=1: the service ends on request, which may take as long as the script under way.
    void stopping();
    // STATUS=: the line `systemctl status` shows, the tray's tooltip with its lines joined by "; ". Sent
    // only when it changed.
    void status(const QString& text);

    // The interval within which the manager expects a sign of life; zero when none is expected.
    std::chrono::microseconds watchdogInterval() const { return m_interval; }

private:
    std::chrono::microseconds m_interval{0};
    std::chrono::steady_clock::time_point m_lastAlive{};
    bool m_aliveSent = false;
    bool m_ready = false;
    QString m_status;
};

} // namespace plukora
