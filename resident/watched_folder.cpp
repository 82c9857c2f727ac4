#include "resident/watched_folder.h"

#include "core/errors.h"
#include "platform/file_services.h"
#include "platform/own_file.h"
#include "platform/stamped_names.h"

#include <QFileInfo>
#include <algorithm>

namespace plukora {

FolderSearch splitSearchText(const QString& searchText)
{
    const qsizetype cut = std::max(searchText.lastIndexOf(u'\\'), searchText.lastIndexOf(u'/'));
    return {searchText.left(cut + 1), searchText.mid(cut + 1)};
}

namespace {

QString asidePrefix(const QString& nativeWorkingFile, const char* label)
{
    return QFileInfo(nativeWorkingFile).path() + QStringLiteral("/__plukora.") + QLatin1String(label) + u'.';
}

} // namespace

QString setAsideNameTaken(const QString& nativeWorkingFile, const QDateTime& when, const char* label)
{
    const QString prefix = asidePrefix(nativeWorkingFile, label);
    QString taken;
    // Bounded as the set-aside itself is: no folder holds more names of one millisecond.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString name = stampedName(prefix, when, QStringLiteral(".txt"), attempt);
        if (entryKindAt(name) == EntryKind::Missing)
            break;
        taken = name;
    }
    return taken;
}

QString setAsideWorkingScript(const QString& nativeWorkingFile, const QDateTime& when, const char* label,
                              const QString& shownPath)
{
    const QString shown = shownPath.isEmpty() ? nativeWorkingFile : shownPath;
    const QString prefix = asidePrefix(nativeWorkingFile, label);
    FileStatus moved;
    const QString aside = moveUnderStampedName(
        prefix, when, QStringLiteral(".txt"),
        [&](const QString& to) {
            const FileStatus asFile = moveFileNoReplace(nativeWorkingFile, to);
            // Something that is not a plain file we may open (a link, a pipe, a folder, a file we may
            // not read) is put aside as the entry it is, never opened and never followed.
            return asFile.fault == FileFault::Other ? moveEntryNoReplace(nativeWorkingFile, to) : asFile;
        },
        moved);
    switch (moved.fault) {
    case FileFault::None: return aside;
    case FileFault::NotFound:
    case FileFault::InUse: return {};
    case FileFault::AlreadyExists:
        throw FileError(QStringLiteral("Cannot set aside file \"%1\". Every name for it is taken")
                            .arg(shown)
                            .toStdString());
    case FileFault::Other: break;
    }
    throw FileError(
        QStringLiteral("Cannot set aside file \"%1\". %2").arg(shown, moved.reason()).toStdString());
}

} // namespace plukora
