#include "desktop/qt_desktop.h"

#include "desktop/folder_picker.h"
#include "desktop/tray_icon.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>

namespace plukora {

namespace {

QMessageBox::StandardButton toQt(MessageButton button)
{
    switch (button) {
    case MessageButton::Ok: return QMessageBox::Ok;
    case MessageButton::Cancel: return QMessageBox::Cancel;
    case MessageButton::Yes: return QMessageBox::Yes;
    case MessageButton::No: return QMessageBox::No;
    case MessageButton::None: break;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Stop: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageButton QtDesktop::showMessage(const MessageBoxRequest& request)
{
    QMessageBox box(toQt(request.icon), request.caption, request.text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    for (MessageButton button : request.buttons)
        box.addButton(toQt(button));
    box.setDefaultButton(toQt(request.defaultButton));
    const int answer = box.exec();
    for (MessageButton button : request.buttons) {
        if (toQt(button) == answer)
            return button;
    }
    return MessageButton::None;
}

std::optional<QString> QtDesktop::chooseFolder(QWidget* parent, const QString& caption,
                                               const QString& startFolder)
{
    return pickFolder(parent, caption, startFolder);
}

void QtDesktop::explore(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDesktop::minimize(QWidget* window)
{
    window->showMinimized();
}

void QtDesktop::wait(int milliseconds)
{
    const auto end = steadyNow() + std::chrono::milliseconds(milliseconds);
    if (!m_whileWaiting) {
        std::this_thread::sleep_until(end);
        return;
    }
    for (;;) {
        std::this_thread::sleep_until(std::min(end, steadyNow() + std::chrono::milliseconds(50)));
        if (steadyNow() >= end)
            return;
        m_whileWaiting();
    }
}

void QtDesktop::showTrayIcon(QWidget* window)
{
    // Without a tray (a bare X server, the offscreen platform) there is no icon at all: the window on
    // the taskbar is all there is, as without this feature.
    if (m_trayIcon || !window || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayIcon = makeTrayIcon(window);
    m_trayIcon->setIcon(trayIconFor(m_trayState, window));
    m_trayIcon->setToolTip(m_trayStatus);
    m_trayIcon->show();
}

void QtDesktop::setTrayStatus(TrayState state, const QString& text)
{
    const bool changed = state != m_trayState;
    m_trayState = state;
    m_trayStatus = text;
    if (!m_trayIcon)
        return;
    if (changed) // drawn only when the look changes, not at every tick
        m_trayIcon->setIcon(trayIconFor(state, qobject_cast<QWidget*>(m_trayIcon->parent())));
    m_trayIcon->setToolTip(text);
}

void QtDesktop::showTrayMessage(const QString& title, const QString& text)
{
    if (m_trayIcon)
        m_trayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
}

} // namespace plukora
