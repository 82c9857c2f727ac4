#include "serial/watched_folder.h"

#include "device/errors.h"
#include "device/operator_log.h"
#include "device/script_run.h"
#include "platform/enabled_timer.h"
#include "platform/file_services.h"
#include "serial/resident_service.h"

#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>

namespace plukora {

namespace {

const QString kLanProgrammingMode = QStringLiteral("2");

// Waits of the tick, in milliseconds: before the folder is searched, and between a script's move and
// its run.
constexpr int kWaitBeforeSearchMs = 100;
constexpr int kWaitBeforeRunMs = 200;

// More names than a folder will ever hold for one millisecond; a bound for the loop all the same.
constexpr int kMaxAsideNames = 1000;

} // namespace

FolderSearch splitSearchText(const QString& searchText)
{
    const qsizetype cut = std::max(searchText.lastIndexOf(u'\\'), searchText.lastIndexOf(u'/'));
    return {searchText.left(cut + 1), searchText.mid(cut + 1)};
}

QString setAsideWorkingScript(const QString& nativeWorkingFile, const QDateTime& when)
{
    const QString folder = QFileInfo(nativeWorkingFile).path() + u'/';
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString aside = folder + QStringLiteral("__plukora.failed.") + stamp
                              + (n > 1 ? u'-' + QString::number(n) : QString()) + QStringLiteral(".txt");
        const FileStatus moved = moveFileNoReplace(nativeWorkingFile, aside);
        switch (moved.fault) {
        case FileFault::None: return aside;
        case FileFault::NotFound:
        case FileFault::InUse: return {};
        case FileFault::AlreadyExists: continue;
        case FileFault::Other:
            throw FileError(QStringLiteral("Cannot set aside file \"%1\". %2")
                                .arg(nativeWorkingFile, moved.reason())
                                .toStdString());
        }
    }
    throw FileError(QStringLiteral("Cannot set aside file \"%1\". Every name for it is taken")
                        .arg(nativeWorkingFile)
                        .toStdString());
}

void ResidentService::tick(const QString& screenMode)
{
    if (screenMode == kLanProgrammingMode)
        return; // the timer keeps its state
    const QString folderText = m_controls.Edit2->text();
    const QString target = m_device.paths.toNative(folderText + QLatin1String(kWorkingScriptName));
    m_controls.Timer1->setEnabled(false);

    if (!m_device.dude->connected_ToDevice()) {
        // Quiet: ok and the log are left alone.
        switch (openSerialLink()) {
        case SerialOpening::SetupFailed: return; // the service stops
        case SerialOpening::OpenFailed: m_controls.Timer1->setEnabled(true); return; // next tick retries
        case SerialOpening::Opened: break;
        }
    }

    setAsideWorkingScript(m_device.paths.toNative(m_device.plukora_filename), m_device.desktop.now());
    m_device.desktop.wait(kWaitBeforeSearchMs);

    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QStringList found = findFiles(m_device.paths.toNative(search.folder), search.namePattern);
    for (const QString& name : found) {
        // A script that cannot be moved (the working script file is still there after a failure, or
        // its writer has not closed it yet) stays where it is for a later pass; nothing runs for it.
        if (!moveFileNoReplace(m_device.paths.toNative(folderText + name), target).ok())
            continue;
        m_device.desktop.wait(kWaitBeforeRunMs);
        if (scriptRun(m_device, m_device.plukora_filename) == 0)
            deleteFile(m_device.paths.toNative(m_device.plukora_filename));
        else
            appendCodedLogLine(m_device); // the file stays, and the next tick sets it aside
    }

    m_controls.Timer1->setEnabled(true);
}

void ResidentService::startResident(const std::function<void()>& openConnection)
{
    if (m_device.dude->connected_ToDevice()) {
        m_device.desktop.minimize(m_controls.window); // the timer is left as it is
        return;
    }
    openConnection();
    m_controls.Timer1->setEnabled(true); // also after a failed open: the ticks retry it
    if (m_device.ok != u"D")
        return; // the window stays up, with the failed open in the log
    m_device.desktop.minimize(m_controls.window);
}

void ResidentService::runWorkingScriptOnce()
{
    m_controls.Timer1->setEnabled(false);
    try {
        if (scriptRun(m_device, m_device.plukora_filename) == 0)
            deleteFile(m_device.paths.toNative(m_device.plukora_filename));
        else
            appendCodedLogLine(m_device);
    } catch (const std::exception&) {
        // A missing working script file, an unreadable one, a driver that raises: not a word.
    }
    m_controls.Timer1->setEnabled(true);
}

} // namespace plukora
