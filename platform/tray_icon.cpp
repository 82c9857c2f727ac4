#include "platform/tray_icon.h"

#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace plukora {

QSystemTrayIcon* makeTrayIcon(QWidget* window)
{
    QIcon icon = window->windowIcon();
    if (icon.isNull())
        icon = window->style()->standardIcon(QStyle::SP_ComputerIcon);
    auto* tray = new QSystemTrayIcon(icon, window);
    tray->setObjectName(QStringLiteral("TrayIcon"));
    QObject::connect(tray, &QSystemTrayIcon::activated, window,
                     [target = QPointer<QWidget>(window)](QSystemTrayIcon::ActivationReason reason) {
                         if (target && restoresWindow(reason))
                             restoreWindow(target);
                     });
    return tray;
}

bool restoresWindow(QSystemTrayIcon::ActivationReason reason)
{
    return reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
}

void restoreWindow(QWidget* window)
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace plukora
