#pragma once
// What stands in for the desktop when nobody sits in front of the program: each message box becomes
// one line of the operator log (ServiceLog), waits sleep, and there is no tray: what its tooltip would
// say may go elsewhere (the service manager's status line).
#include "core/device_state.h"
#include "platform/desktop.h"

#include <QString>
#include <functional>

namespace plukora {

class HeadlessDesktop final : public SystemDesktop {
public:
    explicit HeadlessDesktop(OperatorLog& log)
        : m_log(log)
    {
    }
    // The box's text as a log line; the answer is the box's default button, as if it had been pressed.
    MessageButton showMessage(const MessageBoxRequest& request) override;
    // Nobody to ask: nothing chosen.
    std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                        const QString& startFolder) override;
    void explore(const QString& folder) override;
    void minimize(QWidget* window) override;
    void wait(int milliseconds) override;
    void showTrayIcon(QWidget* window) override;
    void setTrayStatus(TrayState state, const QString& text) override;
    void showTrayMessage(const QString& title, const QString& text) override;
    // Where setTrayStatus tells the state and text; empty, the default: nowhere.
    void setStatusSink(std::function<void(TrayState, const QString&)> sink)
    {
        m_statusSink = std::move(sink);
    }

private:
    OperatorLog& m_log;
    std::function<void(TrayState, const QString&)> m_statusSink;
};

} // namespace plukora
