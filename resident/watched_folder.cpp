#include "resident/watched_folder.h"

#include "core/errors.h"
#include "platform/file_services.h"

#include <QFileInfo>
#include <algorithm>

namespace plukora {

namespace {

// More names than a folder will ever hold for one millisecond; a bound for the loop all the same.
constexpr int kMaxAsideNames = 1000;

} // namespace

FolderSearch splitSearchText(const QString& searchText)
{
    const qsizetype cut = std::max(searchText.lastIndexOf(u'\\'), searchText.lastIndexOf(u'/'));
    return {searchText.left(cut + 1), searchText.mid(cut + 1)};
}

QString setAsideWorkingScript(const QString& nativeWorkingFile, const QDateTime& when, const char* label,
                              const QString& shownPath)
{
    const QString shown = shownPath.isEmpty() ? nativeWorkingFile : shownPath;
    const QString folder = QFileInfo(nativeWorkingFile).path() + u'/';
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString aside = folder + QStringLiteral("__plukora.") + QLatin1String(label) + u'.' + stamp
                              + (n > 1 ? u'-' + QString::number(n) : QString()) + QStringLiteral(".txt");
        FileStatus moved = moveFileNoReplace(nativeWorkingFile, aside);
        // Something that is not a plain file we may open (a link, a pipe, a folder, a file we may not
        // read) is put aside as the entry it is, never opened and never followed.
        if (moved.fault == FileFault::Other)
            moved = moveEntryNoReplace(nativeWorkingFile, aside);
        switch (moved.fault) {
        case FileFault::None: return aside;
        case FileFault::NotFound:
        case FileFault::InUse: return {};
        case FileFault::AlreadyExists: continue;
        case FileFault::Other:
            throw FileError(
                QStringLiteral("Cannot set aside file \"%1\". %2").arg(shown, moved.reason()).toStdString());
        }
    }
    throw FileError(
        QStringLiteral("Cannot set aside file \"%1\". Every name for it is taken").arg(shown).toStdString());
}

} // namespace plukora
