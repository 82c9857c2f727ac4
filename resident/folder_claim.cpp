#include "resident/folder_claim.h"

#include "core/operator_log.h"
#include "platform/own_file.h"
#include "resident/watched_folder.h"

#include <QDir>
#include <QFileInfo>

namespace plukora {

FolderClaim::FolderClaim(DeviceState& device, const SerialScreen& screen)
    : m_device(device)
    , m_screen(screen)
{
}

void FolderClaim::logLine(const QString& text)
{
    m_device.log.appendLine(plainLogLine(m_device.desktop.now(), text));
}

bool FolderClaim::claim(const QString& folderText)
{
    const QString folder = m_device.paths.toNative(splitSearchText(folderText).folder);
    if (m_folderLock.held() && m_folderLock.folder() == folder) {
        if (m_folderLock.stillInPlace())
            return true; // the common case: no need to describe ourselves again
        // Moved away or replaced under us: that file keeps nobody out any more. Claimed afresh below.
        m_folderLock.release();
    }
    const QString description = folderHolderDescription(programCaption(), m_screen.comPortText().trimmed());
    const FolderLockOutcome taken = m_folderLock.take(folder, description);
    switch (taken.state) {
    case FolderLockState::Held:
        m_lockTroubleTold.clear();
        if (!m_otherHolderTold.isEmpty()) {
            m_otherHolderTold.clear();
            logLine(QStringLiteral("The folder \"%1\" is free again; this program serves it now")
                        .arg(folderText));
        }
        return true;
    case FolderLockState::HeldByOther: {
        const QString holder = taken.holder.isEmpty() ? QStringLiteral("another program") : taken.holder;
        if (m_otherHolderTold != holder) {
            m_otherHolderTold = holder;
            logLine(QStringLiteral("The folder \"%1\" is served by %2; this program takes no scripts from it "
                                   "while that one runs")
                        .arg(folderText, holder));
        }
        return false;
    }
    case FolderLockState::NoFolder:
        // Nothing can be found there anyway; a folder that comes and goes is no news for the log.
        return false;
    case FolderLockState::Planted: {
        // Never served without a lock: this tick takes nothing. What was planted goes aside, and the
        // next tick makes a lock of its own under the one name every program looks at.
        const QString lockPath = QDir(folder).filePath(QLatin1String(kFolderLockName));
        FileStatus moved;
        const QString aside = setAsideEntry(lockPath, taken.planted, m_device.desktop.now(), &moved);
        if (!aside.isEmpty()) {
            m_lockTroubleTold.clear();
            logLine(QStringLiteral("\"%1\" (the lock of the folder \"%2\") was a %3, not a lock of this "
                                   "program; it was set aside as \"%4\", and the folder is served once "
                                   "the next tick locks it")
                        .arg(QLatin1String(kFolderLockName), folderText, entryKindWord(taken.planted),
                             QFileInfo(aside).fileName()));
        } else if (moved.fault != FileFault::NotFound) { // gone already: another program set it aside
            tellLockTrouble(
                folderText,
                QStringLiteral("a %1 stands under the lock's name \"%2\" and cannot be set aside "
                               "(%3)")
                    .arg(entryKindWord(taken.planted), QLatin1String(kFolderLockName), moved.reason()));
        }
        return false;
    }
    case FolderLockState::Unavailable:
        tellLockTrouble(folderText,
                        QStringLiteral("its lock file cannot be made (%1)").arg(taken.status.reason()));
        return false;
    }
    return false;
}

void FolderClaim::tellLockTrouble(const QString& folderText, const QString& why)
{
    const QString line
        = QStringLiteral("The folder \"%1\" cannot be locked: %2; this program takes no scripts from it "
                         "until it can")
              .arg(folderText, why);
    if (line == m_lockTroubleTold)
        return;
    m_lockTroubleTold = line;
    logLine(line);
}

} // namespace plukora
