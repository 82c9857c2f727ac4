#include "resident/resident_service.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "core/script_run.h"
#include "core/text_to_integer.h"
#include "platform/enabled_timer.h"
#include "platform/file_services.h"
#include "platform/own_file.h"
#include "platform/writer_check.h"
#include "resident/answer_file.h"
#include "resident/folder_wake.h"
#include "resident/script_origin.h"
#include "resident/watched_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <exception>

namespace plukora {

namespace {

const QString kErrorBoxText = QStringLiteral("Eroare !! ");

// Waits of the tick, in milliseconds: before the folder is searched, and between a script's move and
// its run.
constexpr int kWaitBeforeSearchMs = 100;
constexpr int kWaitBeforeRunMs = 200;

constexpr const char* kInterruptedMessage
    = "The program stopped during the run; the register may have carried out part of the script";

// Why a dropped script could not be moved onto the working file, for the log; empty when it is no
// longer there, which is no matter.
QString notTakenReason(const FileStatus& moved)
{
    switch (moved.fault) {
    case FileFault::None:
    case FileFault::NotFound: return {};
    case FileFault::InUse: return QStringLiteral("it is still held open by the program that writes it");
    case FileFault::AlreadyExists:
        return QStringLiteral("the working file name \"%1\" is taken").arg(QLatin1String(kWorkingScriptName));
    case FileFault::Other: break;
    }
    return QStringLiteral("it cannot be read (%1)").arg(moved.reason());
}

// A file `name` beside the working script file, as a Windows path like the working file's own.
QString besideWorkingFile(const QString& workingWindowsPath, const QString& name)
{
    return splitSearchText(workingWindowsPath).folder + name;
}

// What "Open connection" and a one-shot command make of the serial opening: a failed setup leaves ok
// and the log alone, a failed open is told in the log. True when the link is open.
bool settleOpening(DeviceState& device, SerialOpening outcome)
{
    switch (outcome) {
    case SerialOpening::SetupFailed: return false;
    case SerialOpening::OpenFailed:
        device.ok = QStringLiteral("N");
        appendCodedLogLine(device);
        return false;
    case SerialOpening::Opened: device.ok = QStringLiteral("D"); return true;
    }
    return false;
}

// Runs a script file and deletes it when the register took it; a failure gets the coded log line and
// the file stays. Returns the driver's result.
int32_t runAndDeleteScript(DeviceState& device, const QString& windowsPath)
{
    const int32_t result = scriptRun(device, windowsPath);
    if (result == 0)
        deleteFile(device.paths.toNative(windowsPath));
    else
        appendCodedLogLine(device);
    return result;
}

// Switches the timer back on when the scope is left by an exception; a normal end leaves the timer to
// the tick, which keeps it off where the service stops.
class TimerBackOnError {
public:
    explicit TimerBackOnError(EnabledTimer& timer)
        : m_timer(timer)
        , m_exceptionsBefore(std::uncaught_exceptions())
    {
    }
    ~TimerBackOnError()
    {
        if (std::uncaught_exceptions() > m_exceptionsBefore)
            m_timer.setEnabled(true);
    }
    TimerBackOnError(const TimerBackOnError&) = delete;
    TimerBackOnError& operator=(const TimerBackOnError&) = delete;

private:
    EnabledTimer& m_timer;
    int m_exceptionsBefore;
};

} // namespace

ResidentService::ResidentService(DeviceState& device, Screen& screen, EnabledTimer& timer)
    : m_device(device)
    , m_screen(screen)
    , m_timer(timer)
{
}

ResidentService::~ResidentService()
{
    m_device.watchedFolderWriters = nullptr;
}

void ResidentService::setAnswerFolder(const QString& windowsFolder)
{
    m_answerFolder = windowsFolder;
}

void ResidentService::enableEarlyPickUp(std::function<void()> requestTick)
{
    m_requestTick = std::move(requestTick);
    m_wake = std::make_unique<FolderWake>([this] { wakeEarly(); });
    m_wake->watch(m_device.paths.toNative(splitSearchText(m_screen.fileDirectoryText()).folder));
    if (m_writers)
        m_wake->follow(*m_writers);
}

void ResidentService::setMaxAge(const QString& secondsText)
{
    m_maxAgeMs.reset();
    const QString text = secondsText.trimmed();
    if (text.isEmpty())
        return;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    // Up to a year: a larger number is no limit a shop would mean, and the product stays far from overflow.
    if (!ok || seconds < 1 || seconds > 366LL * 24 * 3600) {
        logLine(QStringLiteral("The setting ssmaxage \"%1\" is not a whole number of seconds from 1 up; "
                               "scripts are run whatever their age")
                    .arg(secondsText));
        return;
    }
    m_maxAgeMs = seconds * 1000;
}

void ResidentService::wakeEarly()
{
    // Only a service that waits for its next tick: not one that is stopped, and never inside a tick or
    // a run (their waits block the thread, so a change only arrives here once they are over). The
    // folder's own changes from the tick just ended find no script to take, and wake nothing.
    if (!m_timer.enabled())
        return;
    const FolderSearch search
        = splitSearchText(m_screen.fileDirectoryText() + QLatin1String(kDroppedScriptPattern));
    if (findFiles(m_device.paths.toNative(search.folder), search.namePattern).isEmpty())
        return;
    m_requestTick();
}

void ResidentService::logLine(const QString& text)
{
    m_device.log.appendLine(plainLogLine(m_device.desktop.now(), text));
}

QString ResidentService::comPortName() const
{
    return QStringLiteral("COM %1").arg(m_screen.comPortText().trimmed());
}

void ResidentService::showStatus(bool linkOpen)
{
    QString status;
    TrayState state = TrayState::Serving;
    if (!linkOpen) {
        state = TrayState::LinkClosed;
        status = m_linkReason.isEmpty() ? QStringLiteral("%1: link closed").arg(programCaption())
                                        : QStringLiteral("%1: link closed on %2, no scripts are run: %3")
                                              .arg(programCaption(), comPortName(), m_linkReason);
    } else {
        if (m_lastRunFailed)
            state = TrayState::LastFailed;
        status = QStringLiteral("%1: link open on %2").arg(programCaption(), comPortName());
    }
    if (!m_lastFailure.isEmpty())
        status += QStringLiteral("\nLast failure: ") + m_lastFailure;
    m_device.desktop.setTrayStatus(state, status);
}

void ResidentService::answer(const QString& scriptName, int32_t code, const QString& message,
                             const QString& whereNow)
{
    if (m_answerFolder.isEmpty())
        return;
    const QString name = answerFileName(scriptName);
    if (!name.isEmpty())
        clearOwnName(QDir(m_device.paths.toNative(m_answerFolder)).filePath(name),
                     QStringLiteral("the answer to script \"%1\"").arg(scriptName));
    const AnswerFileResult written
        = writeAnswerFile(m_device.paths.toNative(m_answerFolder),
                          {scriptName, code, message, m_device.desktop.now(), whereNow});
    // The shop program waits for it: a failure to write it is told, and the service goes on.
    if (!written.written)
        logLine(QStringLiteral("No answer for script \"%1\": %2").arg(scriptName, written.reason));
}

QString ResidentService::ranMessage() const
{
    const QString warnings = registerWarningsText(m_device);
    return warnings.isEmpty() ? QString() : QStringLiteral("register warning: ") + warnings;
}

SerialOpening ResidentService::openSerialLink()
{
    m_device.error_Code = m_device.dude->set_TransportType(kTransportSerial);
    if (m_device.error_Code != 0)
        return SerialOpening::SetupFailed;
    const int32_t baudRate = textToInteger(m_screen.baudRateText());
    const int32_t comPort = textToInteger(m_screen.comPortText());
    m_device.error_Code = m_device.dude->set_RS232(comPort, baudRate);
    if (m_device.error_Code != 0)
        return SerialOpening::SetupFailed;
    m_device.error_Code = m_device.dude->open_Connection();
    return m_device.error_Code == 0 ? SerialOpening::Opened : SerialOpening::OpenFailed;
}

void ResidentService::openConnection(const QString& screenMode)
{
    m_device.error_Code = 0;
    // Only "Stop connection" enables the button again, whatever happens below.
    m_screen.enableOpenConnection(false);

    // An open link is closed and opened again with the fields' current values, in every screen mode.
    // The close result is not kept, so the log line shows the 0 stored above.
    if (m_device.dude->connected_ToDevice() && m_device.dude->close_Connection() != 0) {
        appendCodedLogLine(m_device);
        return;
    }

    const SerialOpening outcome = openSerialLink();
    if (screenMode == kLanProgrammingMode)
        return; // quiet in every outcome: ok unchanged, no log line
    settleOpening(m_device, outcome);
}

void ResidentService::stopConnection()
{
    m_device.dude->close_Connection(); // its result does not matter: the driver is let go anyway
    m_device.dude.Disconnect();
    m_linkOpen = false;
    m_screen.enableOpenConnection(true);
    showStatus(false);
}

void ResidentService::runOneShotCommand(OneShot command)
{
    const OneShotCommandFile& file = oneShotCommandFile(command);
    writeCommandFile(m_device.paths, file); // outside the trap: its error reaches the default error box

    try {
        if (m_device.dude->connected_ToDevice())
            m_device.ok = QStringLiteral("D"); // error_Code keeps whatever the last handler stored
        else if (!settleOpening(m_device, openSerialLink()))
            return; // the file stays

        runAndDeleteScript(m_device, file.path); // a failed file stays until the next press replaces it
    } catch (const std::exception&) {
        MessageBoxRequest box;
        box.caption = programCaption();
        box.text = kErrorBoxText;
        box.icon = MessageIcon::None;
        box.buttons = {MessageButton::Ok};
        box.defaultButton = MessageButton::Ok;
        m_device.desktop.showMessage(box);
    }
}

void ResidentService::tick(const QString& screenMode)
{
    if (screenMode == kLanProgrammingMode)
        return; // the timer keeps its state
    const QString folderText = m_screen.fileDirectoryText();
    const QString target = m_device.paths.toNative(folderText + QLatin1String(kWorkingScriptName));
    m_timer.setEnabled(false);
    // An error that escapes ends this tick, never the service: the timer runs again on that path too,
    // so a script dropped after it is still taken while the error box waits for its click.
    const TimerBackOnError timerBack(m_timer);

    if (m_device.dude->connected_ToDevice()) {
        if (m_linkDown)
            linkOpened(); // opened by hand since the last tick
        m_linkOpen = true;
    } else {
        // ok and the coded log line are left alone; the link's state is told in lines of its own.
        const SerialOpening opening = openSerialLink();
        switch (opening) {
        case SerialOpening::SetupFailed: // the service stops
            m_linkReason
                = QStringLiteral("the driver refused the port's settings (code %1)").arg(m_device.error_Code);
            m_linkOpen = false;
            m_screen.enableOpenConnection(true);
            showStatus(false);
            return;
        case SerialOpening::OpenFailed: // next tick retries
            whileLinkClosed(folderText, lastErrorMessage(m_device));
            m_timer.setEnabled(true);
            return;
        case SerialOpening::Opened: linkOpened(); break;
        }
    }
    if (!claimFolder(folderText)) {
        m_timer.setEnabled(true); // another program serves the folder; ask again next tick
        return;
    }

    setAsideLeftover();
    m_device.desktop.wait(kWaitBeforeSearchMs);

    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QString searchFolder = m_device.paths.toNative(search.folder);
    if (m_wake)
        m_wake->watch(searchFolder);
    WriterCheck& writers = writerCheckFor(searchFolder);
    writers.readEvents(); // at every tick, not only when a script is moved
    const QStringList found = findFiles(searchFolder, search.namePattern);
    for (const QString& name : found) {
        if (m_stopRequested && m_stopRequested())
            break; // the rest stay under their own names for the next start
        // A script that cannot be moved (its writer has not closed it yet, say) stays where it is for a
        // later pass; nothing runs for it.
        if (expireIfTooOld(folderText, name))
            continue;
        const FileStatus moved
            = moveFileNoReplace(m_device.paths.toNative(folderText + name), target, writers);
        if (!moved.ok()) {
            noteNotTaken(name, notTakenReason(moved));
            continue;
        }
        m_stuck.taken(name);
        // Before the run, so that a crash in it still leaves the script's own name beside it.
        recordScriptOrigin(target, {name, false});
        m_device.desktop.wait(kWaitBeforeRunMs);
        if (!runTakenScript(folderText, name))
            break; // the link closed under the pass: the next tick finds it so and tells
    }
    // Names the file system cannot show cannot be opened at all; they are told like any stuck script.
    const QStringList undecodable = findUndecodableNames(searchFolder, search.namePattern);
    for (const QString& name : undecodable)
        noteNotTaken(name, QStringLiteral("its name is not valid in the file system's encoding"));
    m_stuck.keepOnly(found + undecodable);

    showStatus(true);
    m_timer.setEnabled(true);
}

void ResidentService::whileLinkClosed(const QString& folderText, const QString& reason)
{
    if (m_linkOpen)
        logLine(QStringLiteral("The link to the register on %1 was lost: %2").arg(comPortName(), reason));
    m_linkOpen = false;
    m_linkDown = true;
    m_linkReason = reason;
    // The operator may try it by hand; the ticks go on trying as well.
    m_screen.enableOpenConnection(true);
    showStatus(false);

    // Too old a script is answered even now, so that the shop program knows in time that it will never
    // print: that needs the folder, as any tick that takes scripts. Without a limit nothing in the
    // folder is touched, and another program that can serve it is not kept out.
    if (m_maxAgeMs && !claimFolder(folderText))
        return;
    if (!m_maxAgeMs && !m_otherHolderTold.isEmpty())
        return; // served by that one: nothing waits for us
    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QString searchFolder = m_device.paths.toNative(search.folder);
    const QStringList found = findFiles(searchFolder, search.namePattern);
    QStringList waiting;
    for (const QString& name : found) {
        if (expireIfTooOld(folderText, name))
            continue;
        waiting << name;
        noteNotTaken(
            name,
            QStringLiteral("the link to the register on %1 cannot be opened: %2").arg(comPortName(), reason));
    }
    m_stuck.keepOnly(waiting);
}

void ResidentService::linkOpened()
{
    if (m_linkDown)
        logLine(QStringLiteral("The register on %1 answers again").arg(comPortName()));
    m_linkDown = false;
    m_linkOpen = true;
    m_linkReason.clear();
    m_screen.enableOpenConnection(false);
}

bool ResidentService::expireIfTooOld(const QString& folderText, const QString& name)
{
    if (!m_maxAgeMs)
        return false;
    const QString path = m_device.paths.toNative(folderText + name);
    const QDateTime modified = QFileInfo(path).lastModified();
    const QDateTime now = m_device.desktop.now();
    // A file from the future (a share whose clock runs ahead) counts as new.
    if (!modified.isValid() || modified.msecsTo(now) <= *m_maxAgeMs)
        return false;
    QString aside;
    try {
        aside = setAsideWorkingScript(path, now, kExpiredLabel, folderText + name);
    } catch (const FileError& error) {
        noteNotTaken(name, QStringLiteral("it is too old to run and cannot be set aside (%1)")
                               .arg(QString::fromUtf8(error.what())));
        return true;
    }
    if (aside.isEmpty())
        return true; // gone, or held by its writer: looked at again next tick
    m_stuck.taken(name);
    const QString asideName = QFileInfo(aside).fileName();
    const qint64 ageSeconds = modified.secsTo(now);
    logLine(QStringLiteral("Script \"%1\" was %2 s old, older than ssmaxage (%3 s); it was not run and was "
                           "set aside as \"%4\"")
                .arg(name)
                .arg(ageSeconds)
                .arg(*m_maxAgeMs / 1000)
                .arg(asideName));
    answer(name, kExpiredOutcome,
           QStringLiteral("Not run: the script was %1 s old, older than ssmaxage (%2 s)")
               .arg(ageSeconds)
               .arg(*m_maxAgeMs / 1000),
           splitSearchText(folderText).folder + asideName);
    return true;
}

WriterCheck& ResidentService::writerCheckFor(const QString& nativeFolder)
{
    if (!m_writers || m_writers->folder() != nativeFolder) {
        m_device.watchedFolderWriters = nullptr;
        m_writers = std::make_unique<WriterCheck>(nativeFolder);
        m_device.watchedFolderWriters = m_writers.get();
        if (m_wake)
            m_wake->follow(*m_writers);
    }
    return *m_writers;
}

bool ResidentService::claimFolder(const QString& folderText)
{
    const QString folder = m_device.paths.toNative(splitSearchText(folderText).folder);
    if (m_folderLock.held() && m_folderLock.folder() == folder) {
        if (m_folderLock.stillInPlace())
            return true; // the common case: no need to describe ourselves again
        // Moved away or replaced under us: that file keeps nobody out any more. Claimed afresh below.
        m_folderLock.release();
    }
    const QString description = QStringLiteral("%1 on COM %2 (process %3 on %4)")
                                    .arg(programCaption(), m_screen.comPortText().trimmed())
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QSysInfo::machineHostName());
    const FolderLockOutcome claim = m_folderLock.take(folder, description);
    switch (claim.state) {
    case FolderLockState::Held:
        m_lockTroubleTold.clear();
        if (!m_otherHolderTold.isEmpty()) {
            m_otherHolderTold.clear();
            logLine(QStringLiteral("The folder \"%1\" is free again; this program serves it now")
                        .arg(folderText));
        }
        return true;
    case FolderLockState::HeldByOther: {
        const QString holder = claim.holder.isEmpty() ? QStringLiteral("another program") : claim.holder;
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
        const QString aside = setAsideEntry(lockPath, claim.planted, m_device.desktop.now(), &moved);
        if (!aside.isEmpty()) {
            m_lockTroubleTold.clear();
            logLine(QStringLiteral("\"%1\" (the lock of the folder \"%2\") was a %3, not a lock of this "
                                   "program; it was set aside as \"%4\", and the folder is served once "
                                   "the next tick locks it")
                        .arg(QLatin1String(kFolderLockName), folderText, entryKindWord(claim.planted),
                             QFileInfo(aside).fileName()));
        } else if (moved.fault != FileFault::NotFound) { // gone already: another program set it aside
            tellLockTrouble(
                folderText,
                QStringLiteral("a %1 stands under the lock's name \"%2\" and cannot be set aside "
                               "(%3)")
                    .arg(entryKindWord(claim.planted), QLatin1String(kFolderLockName), moved.reason()));
        }
        return false;
    }
    case FolderLockState::Unavailable:
        tellLockTrouble(folderText,
                        QStringLiteral("its lock file cannot be made (%1)").arg(claim.status.reason()));
        return false;
    }
    return false;
}

void ResidentService::tellLockTrouble(const QString& folderText, const QString& why)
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

bool ResidentService::clearOwnName(const QString& nativePath, const QString& what)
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
        if (line != m_ownNameTroubleTold) {
            m_ownNameTroubleTold = line;
            logLine(line);
        }
        return false;
    }
    m_ownNameTroubleTold.clear();
    if (!aside.isEmpty())
        logLine(QStringLiteral("\"%1\" (%2) was a %3, not a file of this program; it was set aside as \"%4\"")
                    .arg(name, what, entryKindWord(kind), QFileInfo(aside).fileName()));
    return true;
}

void ResidentService::setAsideLeftover()
{
    const QString working = m_device.paths.toNative(m_device.plukora_filename);
    // The record is read at every tick: something planted under its name goes aside first.
    clearOwnName(scriptOriginPath(working), QStringLiteral("the record of the running script"));
    const std::optional<ScriptOrigin> origin = readScriptOrigin(working);
    if (!clearOwnName(working, QStringLiteral("the working script file")))
        return;
    const QString aside
        = setAsideWorkingScript(working, m_device.desktop.now(),
                                origin && origin->ran ? kRanLabel : kFailedLabel, m_device.plukora_filename);
    if (aside.isEmpty()) {
        // A record beside no working file: something planted under the working name went aside, or
        // the file was removed by hand. Either way there is nothing left to tell of it.
        if (origin && entryKindAt(working) == EntryKind::Missing)
            forgetScriptOrigin(working);
        return;
    }
    const QString asideName = QFileInfo(aside).fileName();
    if (!origin) {
        logLine(QStringLiteral("A working script of unknown origin was set aside as \"%1\"").arg(asideName));
    } else if (origin->ran) {
        logLine(
            QStringLiteral("Script \"%1\" ran; delete failed; do not run again. It was set aside as \"%2\"")
                .arg(origin->name, asideName));
    } else if (origin->answered) {
        logLine(QStringLiteral("Script \"%1\", which failed, was set aside as \"%2\"")
                    .arg(origin->name, asideName));
    } else {
        logLine(QStringLiteral("Script \"%1\" was cut short and set aside as \"%2\"; the register may have "
                               "carried out part of it")
                    .arg(origin->name, asideName));
        answer(origin->name, kInterruptedOutcome, QString::fromLatin1(kInterruptedMessage),
               besideWorkingFile(m_device.plukora_filename, asideName));
    }
    forgetScriptOrigin(working);
}

bool ResidentService::runTakenScript(const QString& folderText, const QString& name)
{
    const QString working = m_device.paths.toNative(m_device.plukora_filename);
    // The link was found closed just before the run (the register switched off since the tick began):
    // nothing can have reached the register, so a failed run goes back under its own name and runs
    // once the register answers again, rather than being set aside as one that failed. The link is
    // asked before the run rather than the run's code read, because only the built-in driver has a
    // code of its own for it, and a link that closes part-way fails the same way after lines went out.
    const bool closedBefore = !m_device.dude->connected_ToDevice();
    int32_t result = 0;
    try {
        result = scriptRun(m_device, m_device.plukora_filename);
    } catch (const std::exception& error) {
        setAsideCutShort(name, QString::fromUtf8(error.what()));
        throw; // to the error box; the pass ends here, and the next tick takes the rest
    }
    if (result != 0 && closedBefore
        && moveFileNoReplace(working, m_device.paths.toNative(folderText + name)).ok()) {
        forgetScriptOrigin(working);
        return false;
    }
    if (result == 0) {
        const FileStatus deleted = deleteFile(working);
        m_lastRunFailed = false;
        if (deleted.ok() || deleted.fault == FileFault::NotFound) {
            forgetScriptOrigin(working);
            answer(name, 0, ranMessage(), QString());
        } else {
            settleRanButKept(name, deleted);
        }
        return true;
    }
    appendCodedLogLine(m_device);
    const QString message = lastErrorMessage(m_device);
    m_lastFailure = QStringLiteral("%1: %2").arg(name, message);
    m_lastRunFailed = true;
    m_device.desktop.showTrayMessage(QStringLiteral("Script %1 failed").arg(name), message);

    // Set aside at once, so that the scripts behind it in this pass still run.
    const QString aside
        = setAsideWorkingScript(working, m_device.desktop.now(), kFailedLabel, m_device.plukora_filename);
    if (aside.isEmpty()) {
        // Held open by another program: the next tick sets it aside, knowing it was answered.
        recordScriptOrigin(working, {name, true});
        answer(name, result, message, m_device.plukora_filename);
        return true;
    }
    forgetScriptOrigin(working);
    const QString asideName = QFileInfo(aside).fileName();
    logLine(QStringLiteral("Script \"%1\" failed and was set aside as \"%2\"").arg(name, asideName));
    answer(name, result, message, besideWorkingFile(m_device.plukora_filename, asideName));
    return true;
}

void ResidentService::setAsideCutShort(const QString& name, const QString& why)
{
    m_lastFailure = QStringLiteral("%1: %2").arg(name, why);
    m_lastRunFailed = true;
    const QString working = m_device.paths.toNative(m_device.plukora_filename);
    QString aside;
    try {
        aside
            = setAsideWorkingScript(working, m_device.desktop.now(), kFailedLabel, m_device.plukora_filename);
    } catch (const FileError&) {
        // The error being handled is the one to report; the next tick tries again.
    }
    if (aside.isEmpty())
        return; // still there: the next tick finds the unanswered record and tells
    forgetScriptOrigin(working);
    const QString asideName = QFileInfo(aside).fileName();
    logLine(
        QStringLiteral("Script \"%1\" was cut short by an error (%2) and set aside as \"%3\"; the register "
                       "may have carried out part of it")
            .arg(name, why, asideName));
    answer(name, kInterruptedOutcome, why, besideWorkingFile(m_device.plukora_filename, asideName));
}

void ResidentService::settleRanButKept(const QString& name, const FileStatus& deleted)
{
    const QString working = m_device.paths.toNative(m_device.plukora_filename);
    // The register took it: it must never run again, whatever happens next. The record says so
    // first, so that even a crash leaves the file labelled as one that ran.
    recordScriptOrigin(working, {name, false, true});
    QString aside;
    try {
        aside = setAsideWorkingScript(working, m_device.desktop.now(), kRanLabel, m_device.plukora_filename);
    } catch (const FileError&) {
        // Whatever keeps it from being deleted may keep it from being renamed: the next tick tries.
    }
    if (aside.isEmpty()) {
        logLine(
            QStringLiteral("Script \"%1\" ran, but its working file could not be deleted (%2); the next tick "
                           "sets it aside: ran; delete failed; do not run again")
                .arg(name, deleted.reason()));
        answer(name, 0, ranMessage(), m_device.plukora_filename);
        return;
    }
    forgetScriptOrigin(working);
    const QString asideName = QFileInfo(aside).fileName();
    logLine(
        QStringLiteral("Script \"%1\" ran; delete failed; do not run again. It was set aside as \"%2\" (%3)")
            .arg(name, asideName, deleted.reason()));
    answer(name, 0, ranMessage(), besideWorkingFile(m_device.plukora_filename, asideName));
}

void ResidentService::noteNotTaken(const QString& name, const QString& reason)
{
    if (reason.isEmpty())
        return;
    if (const std::optional<QString> line = m_stuck.notTaken(name, reason, m_device.desktop.now()))
        logLine(*line);
}

void ResidentService::startResident(const std::function<void()>& openConnection)
{
    m_screen.showTrayIcon();
    // Watched from the start, so that the scripts written from now on are followed as they are written.
    writerCheckFor(m_device.paths.toNative(splitSearchText(m_screen.fileDirectoryText()).folder));
    if (m_device.dude->connected_ToDevice()) {
        showStatus(true);
        m_screen.minimizeWindow(); // the timer is left as it is
        return;
    }
    openConnection();
    m_linkOpen = m_device.ok == u"D";
    if (!m_linkOpen) {
        m_linkDown = true;
        m_linkReason = lastErrorMessage(m_device);
        m_screen.enableOpenConnection(true);
    }
    showStatus(m_linkOpen);
    m_timer.setEnabled(true); // also after a failed open: the ticks retry it
    if (!m_linkOpen)
        return; // the window stays up, with the failed open in the log
    m_screen.minimizeWindow();
}

void ResidentService::runWorkingScriptOnce()
{
    m_timer.setEnabled(false);
    try {
        runAndDeleteScript(m_device, m_device.plukora_filename);
    } catch (const std::exception&) {
        // A missing working script file, an unreadable one, a driver that raises: not a word.
    }
    m_timer.setEnabled(true);
}

} // namespace plukora
