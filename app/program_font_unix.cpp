#include "app/program_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace plukora {

// Debian's fonts-wine ships a Tahoma-compatible font, which fontconfig does not list; it is loaded from
// its file. Without it, fontconfig puts a sans font in Tahoma's place.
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

} // namespace plukora
