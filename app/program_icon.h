#pragma once
// The program's icon: the emblem of the logo (the register with its receipt) on a rounded tile, drawn
// in code at each size. The window, the tray and the icon files that installers carry (rendered by
// packaging/render_icon.cpp) all come from here, so that they never disagree.
#include "app/look.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>

namespace plukora {

inline QImage renderProgramIcon(int size)
{
    // The name in the logo would not read at 32 pixels, so the icon shows the emblem alone (in the
    // logo's 500 x 200 drawing).
    const QRectF emblem(10, 20, 156, 156);
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    const qreal radius = size * 0.14;
    tile.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(tile);
    painter.scale(size / emblem.width(), size / emblem.height());
    painter.translate(-emblem.topLeft());
    drawProgramLogo(painter);
    return icon;
}

// The icon at the sizes a title bar, a task bar and a tray ask for.
inline QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(renderProgramIcon(size)));
    return icon;
}

} // namespace plukora
