#include "resident/folder_wake.h"

#include "platform/writer_check.h"
#include "resident/watched_folder.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>

namespace plukora {

FolderWake::FolderWake(std::function<void()> wake, int settleMs, QObject* parent)
    : QObject(parent)
    , m_wake(std::move(wake))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { m_wake(); });
    // Every change starts the settling time anew.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void FolderWake::watch(const QString& nativeFolder)
{
    const QString folder = QDir::cleanPath(nativeFolder);
    if (folder == m_folder && m_watcher.directories().contains(folder))
        return;
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_folder = folder;
    if (QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
}

void FolderWake::follow(WriterCheck& writers)
{
    // Only a script's close: the service's own files (answers, records) are closed after writing at
    // every run, and would otherwise wake a tick that wakes the next one.
    static const QRegularExpression script(
        QRegularExpression::wildcardToRegularExpression(QLatin1String(kDroppedScriptPattern)),
        QRegularExpression::CaseInsensitiveOption);
    writers.onWrittenAndClosed([wake = QPointer<FolderWake>(this)](const QString& name) {
        if (wake && script.match(name).hasMatch())
            wake->m_settle.start();
    });
}

} // namespace plukora
