#include "sim/pacer.h"

#include <algorithm>

namespace plukora::sim {

Pacer::Pacer(std::function<void(const QByteArray&)> deliver, QObject* parent)
    : QObject(parent)
    , m_deliver(std::move(deliver))
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
}

void Pacer::enqueue(qint64 dueNs, QByteArray bytes)
{
    m_queue.append({dueNs, std::move(bytes)});
    if (!m_timer.isActive())
        schedule();
}

void Pacer::fire()
{
    QByteArray due;
    const qint64 now = nowNs();
    while (!m_queue.isEmpty() && m_queue.first().first <= now)
        due += m_queue.takeFirst().second;
    schedule();
    if (!due.isEmpty())
        m_deliver(due);
}

void Pacer::schedule()
{
    if (m_queue.isEmpty())
        return;
    const qint64 waitNs = std::max<qint64>(0, m_queue.first().first - nowNs());
    m_timer.start(int((waitNs + 999'999) / 1'000'000));
}

} // namespace plukora::sim
