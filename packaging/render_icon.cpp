// plukora-render-icon: draws the application icon from the logo the window shows, so that the icon
// and the window never disagree and no picture file has to be kept beside the code.
//
//   plukora-render-icon OUTPUT_DIR SIZE...   writes OUTPUT_DIR/<SIZE>x<SIZE>/plukora.png for each SIZE
#include "app/program_icon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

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
        if (!output.mkpath(folder) || !plukora::renderProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "plukora-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
