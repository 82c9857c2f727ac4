#include "platform/own_file.h"

#include "platform/stamped_names.h"

namespace plukora {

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
    const QByteArray before = own_file_detail::entryIdentity(nativePath);
    const QString aside = moveUnderStampedName(
        nativePath + u'.' + entryKindWord(kind) + u'.', when, QString(),
        [&](const QString& to) { return moveEntryNoReplace(nativePath, to); }, result);
    if (aside.isEmpty())
        return {};
    // Between the look and the move another program may have put its own file under the name (a
    // second service that set the same planted entry aside and locked a fresh one). That one goes back
    // where it was; the name is then no longer ours to free.
    if (!before.isEmpty() && own_file_detail::entryIdentity(aside) != before) {
        moveEntryNoReplace(aside, nativePath);
        result = {FileFault::InUse, 0};
        return {};
    }
    return aside;
}

} // namespace plukora
