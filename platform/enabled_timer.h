#pragma once
// A repeating timer with an Enabled switch: enabling a disabled timer starts a full interval anew,
// enabling an enabled one changes nothing, disabling stops it.
#include <QObject>
#include <QTimer>

namespace plukora {

class EnabledTimer : public QObject {
    Q_OBJECT
public:
    explicit EnabledTimer(int intervalMs, QObject* parent = nullptr);

    bool enabled() const { return m_timer.isActive(); }
    void setEnabled(bool enabled);
    int interval() const { return m_timer.interval(); }

signals:
    void timeout();

private:
    QTimer m_timer;
};

} // namespace plukora
