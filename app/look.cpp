/*
 * Sets the application's style and font, and paints its logo and button icons in code. The logo is
 * laid out on a fixed 500 x 200 area, which programLogo scales to the size asked for.
 * applyProgramLook should run before the logo is painted, because the title takes its face from
 * the application font.
 */
#include "app/look.h"

#include "app/program_font.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QStyleFactory>

namespace plukora {

void applyProgramLook(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(programFontFamily());
    // Steers Qt to another sans-serif face when the family is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11); // 8 points at 96 dots per inch
    app.setFont(font);
}

// The painter's pen, brush, font and antialiasing stay changed afterwards; a caller that paints on
// must save and restore them.
void drawProgramLogo(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(40, 0, 70));
    sky.setColorAt(1, QColor(128, 0, 128));
    painter.fillRect(QRect(0, 0, 500, 200), sky);

    // A till receipt curling out of a register: the program's job in one picture.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 255, 0));
    painter.drawRoundedRect(QRectF(28, 96, 120, 78), 10, 10);
    // Painted after the green body, so that the paper, reaching down to 106, covers the body's top
    // edge at 96.
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(58, 26, 60, 80));
    painter.setPen(QPen(QColor(128, 0, 128), 4));
    for (int y = 42; y <= 90; y += 12)
        painter.drawLine(66, y, 110, y);

    // The program's own face: a second font would cost its loading at every start.
    QFont title = QGuiApplication::font();
    title.setPixelSize(72);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(165, 30, 330, 110), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Plukora"));
    title.setPixelSize(30);
    title.setBold(false);
    painter.setFont(title);
    painter.setPen(QColor(0, 255, 0));
    painter.drawText(QRectF(170, 130, 320, 50), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("PLU · Z · ANAF"));
}

QPixmap programLogo(QSize size)
{
    QPixmap logo(size);
    QPainter painter(&logo);
    // Each axis has its own factor: 250 x 100 gives 0.5 for both, while other proportions stretch
    // the picture. The background fills the whole area, so the pixmap needs no clearing first.
    painter.scale(size.width() / 500.0, size.height() / 200.0);
    drawProgramLogo(painter);
    return logo;
}

namespace {

// draw is a plain function pointer, so the lambdas passed in cannot capture anything. They work in
// 16 x 16 coordinates, with the pen already set.
QIcon smallIcon(const QColor& colour, void (*draw)(QPainter&))
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(painter);
    return QIcon(pixmap);
}

} // namespace

// The round pen reaches 1.25 beyond each point, so the base line at 14 ends at 15.25, still inside
// the 16 pixels.
QIcon downloadIcon()
{
    return smallIcon(QColor(0, 96, 0), [](QPainter& painter) {
        painter.drawLine(QPointF(8, 2), QPointF(8, 11));
        painter.drawPolyline(QPolygonF({QPointF(4, 7.5), QPointF(8, 11.5), QPointF(12, 7.5)}));
        painter.drawLine(QPointF(3, 14), QPointF(13, 14));
    });
}

QIcon cancelIcon()
{
    return smallIcon(QColor(176, 0, 0), [](QPainter& painter) {
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    });
}

} // namespace plukora
