#include "service/manager_notice.h"

#include <systemd/sd-daemon.h>

namespace plukora {

ManagerNotice::ManagerNotice()
{
    uint64_t usec = 0;
    // 0: the variables stay, for a child the service might start; it starts none that would ping.
    if (sd_watchdog_enabled(0, &usec) > 0)
        m_interval = std::chrono::microseconds(usec);
}

void ManagerNotice::ready()
{
    if (m_ready)
        return;
    m_ready = true;
    sd_notify(0, "READY=1");
    alive();
}

void ManagerNotice::alive()
{
    if (m_interval.count() == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (m_aliveSent && now - m_lastAlive < m_interval / 4)
        return;
    m_aliveSent = true;
    m_lastAlive = now;
    sd_notify(0, "WATCHDOG=1");
}

void ManagerNotice::stopping()
{
    sd_notify(0, "STOPPING=1");
}

void ManagerNotice::status(const QString& text)
{
    QString line = text;
    line.replace(u'\n', QStringLiteral("; "));
    if (line == m_status)
        return;
    m_status = line;
    sd_notify(0, ("STATUS=" + line.toUtf8()).constData());
}

} // namespace plukora
