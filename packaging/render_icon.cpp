// plukora-render-icon: draws the application icon from the logo the window shows, so that the icon
// and the window never disagree and no picture file has to be kept beside the code.
//
//   plukora-render-icon OUTPUT_DIR SIZE...   writes OUTPUT_DIR/<SIZE>x<SIZE>/plukora.png for each SIZE
#include "app/look.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The register with its receipt, left of the name, is the part of the logo that still reads at 32
// pixels; the name would not, so the icon shows the emblem alone (in the logo's 500 x 200 drawing).
const QRectF kEmblem(10, 20, 156, 156);

QImage renderIcon(int size)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    const qreal radius = size * 0.14;
    tile.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(tile);
    painter.scale(size / kEmblem.width(), size / kEmblem.height());
    painter.translate(-kEmblem.topLeft());
    plukora::drawProgramLogo(painter);
    return icon;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs during the build, where there may be no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: plukora-render-icon OUTPUT_DIR SIZE...\n");
        return 2;
    }

    const QDir output(arguments.at(1));
    for (const QString& sizeText : arguments.mid(2)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        if (!ok || size < 16 || size > 1024) {
            std::fprintf(stderr, "plukora-render-icon: not an icon size: %s\n", qPrintable(sizeText));
            return 2;
        }
        const QString folder = QStringLiteral("%1x%1").arg(size);
        const QString file = output.filePath(folder + QStringLiteral("/plukora.png"));
        if (!output.mkpath(folder) || !renderIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "plukora-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
