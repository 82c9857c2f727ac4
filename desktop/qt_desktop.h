#pragma once
// The desktop of the program with a window: Qt's message boxes, the folder picker, the file explorer
// and the tray icon.
#include "platform/desktop.h"

#include <QPointer>
#include <functional>

class QSystemTrayIcon;

namespace plukora {

class QtDesktop final : public SystemDesktop {
public:
    MessageButton showMessage(const MessageBoxRequest& request) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                        const QString& startFolder) override;
    void explore(const QString& folder) override;
    void minimize(QWidget* window) override;
    // While a wait lasts, `whileWaiting` is called at least every 50 ms (see setWhileWaiting).
    void wait(int milliseconds) override;
    void showTrayIcon(QWidget* window) override;
    void setTrayStatus(TrayState state, const QString& text) override;
    void showTrayMessage(const QString& title, const QString& text) override;

    // What the program does while a wait blocks its thread, in wait() and wherever the driver waits on a
    // register (keepResponsive); empty, the default: nothing.
    void setWhileWaiting(std::function<void()> whileWaiting) { m_whileWaiting = std::move(whileWaiting); }
    // Runs it once; the driver calls this between the slices of its own waits.
    void keepResponsive()
    {
        if (m_whileWaiting)
            m_whileWaiting();
    }

private:
    std::function<void()> m_whileWaiting;
    QPointer<QSystemTrayIcon> m_trayIcon; // owned by the window it restores; none without a tray
    TrayState m_trayState = TrayState::Serving;
    QString m_trayStatus;
};

} // namespace plukora
