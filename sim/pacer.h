#pragma once
// Pacing: bytes handed on only when their time has come, for a link that models a slow wire or replies
// in pieces.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace plukora::sim {

// Bytes that become due at given times, handed on in order when their time has come.
class Pacer : public QObject {
public:
    Pacer(std::function<void(const QByteArray&)> deliver, QObject* parent);
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    bool idle() const { return m_queue.isEmpty(); }

    void enqueue(qint64 dueNs, QByteArray bytes);

private:
    void fire();
    void schedule();

    std::function<void(const QByteArray&)> m_deliver;
    QList<std::pair<qint64, QByteArray>> m_queue;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace plukora::sim
