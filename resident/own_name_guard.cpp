#include "resident/own_name_guard.h"

#include "core/operator_log.h"
#include "platform/own_file.h"

#include <QFileInfo>

namespace plukora {

bool OwnNameGuard::clear(const QString& nativePath, const QString& what)
{
    const EntryKind kind = entryKindAt(nativePath);
    // Other: the entry cannot even be looked at (a folder on the way without permission); the open
    // that follows fails on its own and says why.
    if (kind == EntryKind::Missing || kind == EntryKind::File || kind == EntryKind::Other)
        return true;
    FileStatus moved;
    const QString aside = setAsideEntry(nativePath, kind, m_device.desktop.now(), &moved);
    const QString name = QFileInfo(nativePath).fileName();
    if (aside.isEmpty() && moved.fault != FileFault::NotFound) {
        const QString line = QStringLiteral("\"%1\" (%2) is a %3, not a file of this program, and cannot be "
                                            "set aside: %4")
                                 .arg(name, what, entryKindWord(kind), moved.reason());
        if (line != m_troubleTold) {
            m_troubleTold = line;
            m_device.log.appendLine(plainLogLine(m_device.desktop.now(), line));
        }
        return false;
    }
    m_troubleTold.clear();
    if (!aside.isEmpty())
        m_device.log.appendLine(plainLogLine(
            m_device.desktop.now(),
            QStringLiteral("\"%1\" (%2) was a %3, not a file of this program; it was set aside as \"%4\"")
                .arg(name, what, entryKindWord(kind), QFileInfo(aside).fileName())));
    return true;
}

} // namespace plukora
