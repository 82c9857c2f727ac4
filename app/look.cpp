#include "app/look.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>

namespace plukora {

namespace {

// Debian's fonts-wine ships a Tahoma-compatible font; elsewhere a sans font of the same size stands in.
QString programFontFamily()
{
    for (const char* path :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
        if (!QFile::exists(QString::fromLatin1(path)))
            continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.front();
    }
    return QStringLiteral("Tahoma");
}

} // namespace

void applyProgramLook(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(programFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11); // 8 points at 96 dots per inch
    app.setFont(font);
}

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
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(58, 26, 60, 80));
    painter.setPen(QPen(QColor(128, 0, 128), 4));
    for (int y = 42; y <= 90; y += 12)
        painter.drawLine(66, y, 110, y);

    QFont title(QStringLiteral("DejaVu Sans"));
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

QPixmap programLogo()
{
    QPixmap logo(500, 200);
    QPainter painter(&logo);
    drawProgramLogo(painter);
    return logo;
}

} // namespace plukora
