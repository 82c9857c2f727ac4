#include "platform/own_file.h"

#include <QFileInfo>

namespace plukora {

namespace {

// More names than a folder will ever hold for one millisecond; a bound for the loop all the same.
constexpr int kMaxAsideNames = 1000;

} // namespace

QString entryKindWord(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Missing: return QStringLiteral("missing");
    case EntryKind::File: return QStringLiteral("file");
    case EntryKind::Link: return QStringLiteral("link");
    case EntryKind::Pipe: return QStringLiteral("pipe");
    case EntryKind::Folder: return QStringLiteral("folder");
    case EntryKind::Socket: return QStringLiteral("socket");
    case EntryKind::Device: return QStringLiteral("device");
    case EntryKind::Unreadable: return QStringLiteral("unreadable");
    case EntryKind::Other: break;
    }
    return QStringLiteral("other");
}

QString setAsideEntry(const QString& nativePath, EntryKind kind, const QDateTime& when, FileStatus* status)
{
    FileStatus ignored;
    FileStatus& result = status ? *status : ignored;
    const QString stem = nativePath + u'.' + entryKindWord(kind) + u'.'
                         + when.toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    const QByteArray before = own_file_detail::entryIdentity(nativePath);
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString aside = stem + (n > 1 ? u'-' + QString::number(n) : QString());
        result = moveEntryNoReplace(nativePath, aside);
        if (result.fault == FileFault::AlreadyExists)
            continue;
        if (!result.ok())
            return {};
        // Between the look and the move another program may have put its own file under the name (a
        // second service that set the same planted entry aside and locked a fresh one). That one
        // goes back where it was; the name is then no longer ours to free.
        if (!before.isEmpty() && own_file_detail::entryIdentity(aside) != before) {
            moveEntryNoReplace(aside, nativePath);
            result = {FileFault::InUse, 0};
            return {};
        }
        return aside;
    }
    result = {FileFault::AlreadyExists, 0};
    return {};
}

} // namespace plukora
