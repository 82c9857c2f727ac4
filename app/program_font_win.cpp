#include "app/program_font.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace plukora {

// Windows has Tahoma among its own fonts, so it is asked for by family, never from a file: a path
// without a drive letter names a file on the drive of whatever folder the program was started from.
// Nor is a family asked for that the system lacks. Qt then draws with what the system puts in its
// place, which under Wine is a serif font that leaves every line edit blank. A fresh Wine prefix
// (Debian's Wine 8) has no Tahoma at all, only the host's fonts; there the first sans family it has
// stands in, at the same size.
QString programFontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const char* name : {"Tahoma", "Microsoft Sans Serif", "Segoe UI", "Arial", "Verdana"}) {
        const QString family = QString::fromLatin1(name);
        if (families.contains(family, Qt::CaseInsensitive))
            return family;
    }
    // Sorted, so a plain face ("DejaVu Sans") comes before its variants ("DejaVu Sans Condensed").
    for (const QString& family : families) {
        if (family.contains(QLatin1String(" Sans")) && !family.contains(QLatin1String("Mono")))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace plukora
