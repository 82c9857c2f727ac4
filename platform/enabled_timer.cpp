#include "platform/enabled_timer.h"

namespace plukora {

EnabledTimer::EnabledTimer(int intervalMs, QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &EnabledTimer::timeout);
}

void EnabledTimer::setEnabled(bool enabled)
{
    if (enabled == m_timer.isActive())
        return;
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace plukora
