#include "desktop/tray_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QStyle>
#include <QWidget>

namespace plukora {

namespace {

QIcon ownIcon(const QWidget* window)
{
    QIcon icon = window ? window->windowIcon() : QApplication::windowIcon();
    if (icon.isNull()) {
        const QStyle* style = window ? window->style() : QApplication::style();
        icon = style->standardIcon(QStyle::SP_ComputerIcon);
    }
    return icon;
}

// The program's icon at `size` with a mark for the state drawn over it.
QPixmap markedPixmap(const QIcon& own, TrayState state, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon::Mode mode = state == TrayState::LinkClosed ? QIcon::Disabled : QIcon::Normal;
    painter.drawPixmap(0, 0, own.pixmap(QSize(size, size), mode));
    const qreal unit = size / 16.0;
    if (state == TrayState::LinkClosed) {
        // A bar across the whole icon, dark with a light rim so that it reads on any panel colour.
        painter.setPen(QPen(QColor(255, 255, 255), 4.5 * unit, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2.5 * unit, 2.5 * unit), QPointF(13.5 * unit, 13.5 * unit));
        painter.setPen(QPen(QColor(48, 48, 48), 2.5 * unit, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2.5 * unit, 2.5 * unit), QPointF(13.5 * unit, 13.5 * unit));
    } else if (state == TrayState::LastFailed) {
        const QRectF disc(7 * unit, 7 * unit, 9 * unit, 9 * unit);
        painter.setPen(QPen(QColor(255, 255, 255), unit));
        painter.setBrush(QColor(200, 0, 0));
        painter.drawEllipse(disc.adjusted(0.5 * unit, 0.5 * unit, -0.5 * unit, -0.5 * unit));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255));
        painter.drawRect(QRectF(9.5 * unit, 10.75 * unit, 4 * unit, 1.5 * unit));
    } else if (state == TrayState::RegisterBusy) {
        // An amber disc with the hands of a clock: the register is there, but keeps the service waiting.
        const QRectF disc(7 * unit, 7 * unit, 9 * unit, 9 * unit);
        painter.setPen(QPen(QColor(255, 255, 255), unit));
        painter.setBrush(QColor(230, 140, 0));
        painter.drawEllipse(disc.adjusted(0.5 * unit, 0.5 * unit, -0.5 * unit, -0.5 * unit));
        painter.setPen(QPen(QColor(255, 255, 255), 1.25 * unit, Qt::SolidLine, Qt::RoundCap));
        const QPointF centre = disc.center();
        painter.drawLine(centre, centre + QPointF(0, -2.75 * unit));
        painter.drawLine(centre, centre + QPointF(2.25 * unit, 0));
    } else if (state == TrayState::SettingsWarning) {
        // A yellow triangle with an exclamation mark, the usual sign of a warning.
        QPolygonF triangle;
        triangle << QPointF(11.5 * unit, 7 * unit) << QPointF(16 * unit, 15.5 * unit)
                 << QPointF(7 * unit, 15.5 * unit);
        painter.setPen(QPen(QColor(64, 48, 0), unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(250, 210, 0));
        painter.drawPolygon(triangle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(48, 36, 0));
        painter.drawRect(QRectF(10.9 * unit, 9.5 * unit, 1.2 * unit, 3.2 * unit));
        painter.drawRect(QRectF(10.9 * unit, 13.4 * unit, 1.2 * unit, 1.2 * unit));
    }
    return pixmap;
}

} // namespace

QIcon trayIconFor(TrayState state, const QWidget* window)
{
    const QIcon own = ownIcon(window);
    if (state == TrayState::Serving)
        return own;
    QIcon marked;
    for (int size : {16, 22, 24, 32, 48, 64})
        marked.addPixmap(markedPixmap(own, state, size));
    return marked;
}

QSystemTrayIcon* makeTrayIcon(QWidget* window)
{
    auto* tray = new QSystemTrayIcon(ownIcon(window), window);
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
