#include "resident/resident_service.h"

#include "core/backend_failure_codes.h"
#include "core/errors.h"
#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "core/script_run.h"
#include "platform/enabled_timer.h"
#include "platform/file_services.h"
#include "platform/own_file.h"
#include "platform/tray_text.h"
#include "platform/writer_check.h"
#include "resident/folder_wake.h"
#include "resident/script_origin.h"
#include "resident/service_metrics.h"
#include "resident/watched_folder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace plukora {

namespace {

// Waits of the tick, in milliseconds: before the folder is searched, and between a script's move and
// its run.
constexpr int kWaitBeforeSearchMs = 100;
constexpr int kWaitBeforeRunMs = 200;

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
    return QStringLiteral("it cannot be moved onto the working file (%1)").arg(moved.reason());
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

// Writes the metrics file when the scope is left, however it is left.
class ResidentService::MetricsAtEnd {
public:
    explicit MetricsAtEnd(ResidentService& service)
        : m_service(service)
    {
    }
    ~MetricsAtEnd()
    {
        try {
            m_service.writeMetrics();
        } catch (const std::exception&) {
            // A folder that cannot be listed, a file that cannot be written: the next tick tries again.
        }
    }
    MetricsAtEnd(const MetricsAtEnd&) = delete;
    MetricsAtEnd& operator=(const MetricsAtEnd&) = delete;

private:
    ResidentService& m_service;
};

ResidentService::ResidentService(DeviceState& device, Screen& screen, EnabledTimer& timer)
    : m_device(device)
    , m_screen(screen)
    , m_timer(timer)
    , m_link(device, screen)
    , m_claim(device, screen)
    , m_ownNames(device)
    , m_outcomes(device, m_ownNames)
{
}

ResidentService::~ResidentService()
{
    m_device.watchedFolderWriters = nullptr;
}

void ResidentService::setScreenMode(const QString& screenMode)
{
    m_lanProgramming = screenMode == kLanProgrammingMode;
    m_link.setScreenMode(screenMode);
}

void ResidentService::setAnswerFolder(const QString& windowsFolder)
{
    m_outcomes.setAnswerFolder(windowsFolder);
}

void ResidentService::enableEarlyPickUp(std::function<void()> requestTick)
{
    m_requestTick = std::move(requestTick);
    m_wake = std::make_unique<FolderWake>([this] { wakeEarly(); });
    m_wake->watch(m_device.paths.toNative(splitSearchText(m_screen.fileDirectoryText()).folder));
    if (m_writers)
        m_wake->follow(*m_writers);
}

void ResidentService::setSettingsMistakes(qsizetype count)
{
    m_settingsMistakes = count;
}

void ResidentService::setMaxAge(const QString& secondsText)
{
    m_maxAgeMs.reset();
    m_maxAgeRefused = false;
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
        m_maxAgeRefused = true;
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
    const FoundFiles listing = listFiles(m_device.paths.toNative(search.folder), search.namePattern);
    // A folder that cannot be listed wakes a tick too, which tells it.
    if (listing.names.isEmpty() && (listing.status.ok() || listing.status.fault == FileFault::NotFound))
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
    // Most important first: within the tooltip's limit the last lines go first (platform/tray_text.h).
    QStringList lines;
    TrayState state = TrayState::Serving;
    if (!linkOpen) {
        state = TrayState::LinkClosed;
        lines << (m_linkReason.isEmpty() ? QStringLiteral("%1: link closed").arg(programCaption())
                                         : QStringLiteral("%1: link closed on %2, no scripts are run: %3")
                                               .arg(programCaption(), comPortName(), m_linkReason));
    } else if (m_outcomes.registerBusy()) {
        state = TrayState::RegisterBusy;
        lines << QStringLiteral("%1: register on %2 busy, takes no commands")
                     .arg(programCaption(), comPortName());
    } else {
        if (m_outcomes.lastRunFailed())
            state = TrayState::LastFailed;
        else if (m_settingsMistakes > 0 || m_maxAgeRefused)
            state = TrayState::SettingsWarning;
        lines << QStringLiteral("%1: link open on %2").arg(programCaption(), comPortName());
    }
    if (!m_outcomes.unsettledReason().isEmpty())
        lines << QStringLiteral("No scripts are taken until script %1 is settled: %2")
                     .arg(m_outcomes.unsettledName(), m_outcomes.unsettledReason());
    else if (!m_recordTrouble.isEmpty())
        lines << QStringLiteral(
                     "No scripts are taken: the record of the running script cannot be written (%1)")
                     .arg(m_recordTrouble);
    else if (!m_outcomes.pendingAnswerReason().isEmpty())
        lines << QStringLiteral("No scripts are taken until the last answer is written: ")
                     + m_outcomes.pendingAnswerReason();
    else if (!m_listingTrouble.isEmpty())
        lines << QStringLiteral("No scripts are taken: the folder cannot be read (%1)").arg(m_listingTrouble);

    const QDateTime now = m_device.desktop.now();
    const ScriptTally tally = m_outcomes.tally(now.date());
    // Short, so that the lines above keep their room: "Today: 48 run, 3 failed, last at 18:02:11".
    QString today = tally.runToday == 0 ? QStringLiteral("Today: none run")
                                        : QStringLiteral("Today: %1 run").arg(tally.runToday);
    if (tally.failedToday > 0)
        today += QStringLiteral(", %1 failed").arg(tally.failedToday);
    if (tally.lastRun.isValid())
        today += tally.lastRun.date() == now.date()
                     ? QStringLiteral(", last at %1").arg(tally.lastRun.toString(u"hh:mm:ss"))
                     : QStringLiteral(", last on %1").arg(tally.lastRun.toString(u"dd.MM.yyyy hh:mm"));
    lines << today;

    const qsizetype mistakes = m_settingsMistakes + (m_maxAgeRefused ? 1 : 0);
    if (mistakes > 0)
        lines << QStringLiteral("Settings file: %1 mistake(s), see the log").arg(mistakes);
    if (!m_outcomes.lastFailure().isEmpty())
        lines << QStringLiteral("Last failure: ") + m_outcomes.lastFailure();
    m_device.desktop.setTrayStatus(state, fitTrayText(lines));
}

void ResidentService::writeMetrics()
{
    if (m_metricsFile.isEmpty())
        return;
    ServiceMetrics metrics;
    const QDateTime now = m_device.desktop.now();
    metrics.tally = m_outcomes.tally(now.date());
    metrics.linkUp = m_linkOpen;
    metrics.registerBusy = m_linkOpen && m_outcomes.registerBusy();
    metrics.settingsMistakes = m_settingsMistakes + (m_maxAgeRefused ? 1 : 0);
    const QString folderText = m_screen.fileDirectoryText();
    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QString searchFolder = m_device.paths.toNative(search.folder);
    QStringList waiting = findFiles(searchFolder, search.namePattern);
    if (const QString& unsettled = m_outcomes.unsettledName(); !unsettled.isEmpty())
        metrics.waiting = 1; // on the working file, its own name gone from the folder
    metrics.waiting += waiting.size();
    for (const QString& name : std::as_const(waiting)) {
        const QDateTime modified = QFileInfo(QDir(searchFolder).filePath(name)).lastModified();
        if (!modified.isValid())
            continue;
        // A file from the future (a share whose clock runs ahead) counts as new.
        const qint64 age = std::max<qint64>(0, modified.secsTo(now));
        metrics.oldestWaitingSeconds = std::max(metrics.oldestWaitingSeconds.value_or(0), age);
    }
    const QString reason = writeMetricsFile(m_device.paths.toNative(m_metricsFile), metrics);
    if (reason.isEmpty() && !m_metricsTrouble.isEmpty())
        logLine(QStringLiteral("The metrics file \"%1\" can be written again").arg(m_metricsFile));
    else if (!reason.isEmpty() && reason != m_metricsTrouble)
        logLine(
            QStringLiteral("The metrics file \"%1\" cannot be written (%2); the service goes on without it")
                .arg(m_metricsFile, reason));
    m_metricsTrouble = reason;
}

void ResidentService::stopConnection()
{
    m_link.stopConnection();
    m_linkOpen = false;
    showStatus(false);
}

void ResidentService::tick()
{
    if (m_lanProgramming)
        return; // the timer keeps its state
    const QString folderText = m_screen.fileDirectoryText();
    const QString target = m_device.paths.toNative(workingScriptPath(folderText));
    m_timer.setEnabled(false);
    // The metrics file follows every tick, however it ends.
    const MetricsAtEnd metrics(*this);
    // An error that escapes ends this tick, never the service: the timer runs again on that path too,
    // so a script dropped after it is still taken while the error box waits for its click.
    const TimerBackOnError timerBack(m_timer);

    if (m_device.dude->connected_ToDevice()) {
        if (m_linkDown)
            linkOpened(); // opened by hand since the last tick
        m_linkOpen = true;
    } else {
        // ok and the coded log line are left alone; the link's state is told in lines of its own.
        const LinkOpening opening = m_link.openSerialLink();
        switch (opening.state) {
        case SerialOpening::SetupFailed: // the service stops
        case SerialOpening::CloseFailed: // only "Open connection" closes a link first
            m_linkReason
                = QStringLiteral("the driver refused the port's settings (code %1)").arg(opening.code);
            m_linkOpen = false;
            m_screen.enableOpenConnection(true);
            showStatus(false);
            return;
        case SerialOpening::OpenFailed: // next tick retries
            whileLinkClosed(folderText, opening.reason);
            m_timer.setEnabled(true);
            return;
        case SerialOpening::Opened: linkOpened(); break;
        }
    }
    if (!m_claim.claim(folderText)) {
        m_timer.setEnabled(true); // another program serves the folder; ask again next tick
        return;
    }

    if (!m_outcomes.writePendingAnswers()) {
        showStatus(true);
        m_timer.setEnabled(true); // tried again next tick
        return;
    }
    if (!m_outcomes.settleLeftover()) {
        // The last script waits to be settled, or its file to be set aside: the next tick tries again,
        // and the scripts behind it wait.
        holdWaitingScripts(folderText);
        showStatus(true);
        m_timer.setEnabled(true);
        return;
    }
    m_device.desktop.wait(kWaitBeforeSearchMs);

    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QString searchFolder = m_device.paths.toNative(search.folder);
    if (m_wake)
        m_wake->watch(searchFolder);
    WriterCheck& writers = writerCheckFor(searchFolder);
    writers.readEvents(); // at every tick, not only when a script is moved
    const FoundFiles listing = listFiles(searchFolder, search.namePattern);
    if (!listedAsItIs(search.folder, listing.status)) {
        showStatus(true);
        m_timer.setEnabled(true);
        return;
    }
    const QStringList& found = listing.names;
    for (const QString& name : found) {
        if (m_stopRequested && m_stopRequested())
            break; // the rest stay under their own names for the next start
        if (!m_outcomes.pendingAnswerReason().isEmpty())
            break; // the last script's answer is unwritten: the next tick tries it first
        // A script that cannot be moved (its writer has not closed it yet, say) stays where it is for a
        // later pass; nothing runs for it.
        if (expireIfTooOld(folderText, name))
            continue;
        if (!m_outcomes.unsettledName().isEmpty() || entryKindAt(target) != EntryKind::Missing
            || readScriptOrigin(target))
            break; // the working file is not free: the next tick settles what holds it first
        // Its name goes on the disk before the move, so that a crash at any point after it leaves the
        // script's own name beside the working file.
        const bool followed = m_device.dude->watchReceiptSteps({});
        QString recordError;
        if (!recordScriptOrigin(target, {.name = name, .followed = followed}, &recordError)) {
            recordTrouble(recordError);
            break; // tried again next tick
        }
        recordTrouble({});
        const FileStatus moved
            = moveFileNoReplace(m_device.paths.toNative(folderText + name), target, writers);
        if (!moved.ok()) {
            forgetScriptOrigin(target);
            noteNotTaken(name, notTakenReason(moved));
            continue;
        }
        m_stuck.taken(name);
        m_device.desktop.wait(kWaitBeforeRunMs);
        if (!runTakenScript(folderText, name, followed))
            break; // the link closed under the pass, or the script waits to be settled
    }
    // Names the file system cannot show cannot be opened at all; they are told like any stuck script.
    const QStringList undecodable = findUndecodableNames(searchFolder, search.namePattern);
    for (const QString& name : undecodable)
        noteNotTaken(name, QStringLiteral("its name is not valid in the file system's encoding"));
    m_stuck.keepOnly(found + undecodable);

    showStatus(true);
    m_timer.setEnabled(true);
}

bool ResidentService::listedAsItIs(const QString& folderText, const FileStatus& listed)
{
    // A folder that does not exist is looked for again at each tick, as an empty one.
    if (listed.ok() || listed.fault == FileFault::NotFound) {
        if (!m_listingTrouble.isEmpty())
            logLine(
                QStringLiteral("The folder \"%1\" can be read again; its scripts are taken").arg(folderText));
        m_listingTrouble.clear();
        return true;
    }
    const QString reason = listed.reason();
    if (reason != m_listingTrouble)
        logLine(QStringLiteral("The folder \"%1\" cannot be read (%2); no scripts are taken from it until it "
                               "can")
                    .arg(folderText, reason));
    m_listingTrouble = reason;
    return false;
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
    if (m_maxAgeMs && !m_claim.claim(folderText))
        return;
    if (!m_maxAgeMs && m_claim.servedByOther())
        return; // served by that one: nothing waits for us
    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    const QString searchFolder = m_device.paths.toNative(search.folder);
    m_outcomes.writePendingAnswers(); // an answer needs no link
    const QStringList found = findFiles(searchFolder, search.namePattern);
    QStringList waiting;
    if (const QString& unsettled = m_outcomes.unsettledName(); !unsettled.isEmpty()) {
        waiting << unsettled;
        noteNotTaken(unsettled, QStringLiteral("it is not settled yet: the link to the register on %1 cannot "
                                               "be opened: %2")
                                    .arg(comPortName(), reason));
    }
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
    // Setting one aside answers it, which waits as any script does for the answer before it.
    if (!m_maxAgeMs || !m_outcomes.pendingAnswerReason().isEmpty())
        return false;
    const QString path = m_device.paths.toNative(folderText + name);
    const QDateTime modified = QFileInfo(path).lastModified();
    const QDateTime now = m_device.desktop.now();
    // A file from the future (a share whose clock runs ahead) counts as new.
    if (!modified.isValid() || modified.msecsTo(now) <= *m_maxAgeMs)
        return false;
    try {
        if (!m_outcomes.settle({.kind = OutcomeKind::Expired,
                                .name = name,
                                .folderText = folderText,
                                .ageSeconds = modified.secsTo(now),
                                .maxAgeSeconds = *m_maxAgeMs / 1000}))
            return true; // gone, or held by its writer: looked at again next tick
    } catch (const FileError& error) {
        noteNotTaken(name, QStringLiteral("it is too old to run and cannot be set aside (%1)")
                               .arg(QString::fromUtf8(error.what())));
        return true;
    }
    m_stuck.taken(name);
    return true;
}

WriterCheck& ResidentService::writerCheckFor(const QString& nativeFolder)
{
    if (!m_writers || m_writers->folder() != nativeFolder) {
        m_device.watchedFolderWriters = nullptr;
        m_writers = std::make_unique<WriterCheck>(nativeFolder, WriterCheck::kDefaultQuiet, m_device.desktop);
        m_device.watchedFolderWriters = m_writers.get();
        if (m_wake)
            m_wake->follow(*m_writers);
    }
    return *m_writers;
}

namespace {

// Writes each step of the run into the record beside the working file before the step goes out, for as
// long as it lives; a step that cannot be recorded is not sent.
class StepRecorder {
public:
    StepRecorder(DeviceState& device, QString working, ScriptOrigin origin,
                 std::function<void(const QString&)> trouble)
        : m_device(device)
        , m_working(std::move(working))
        , m_origin(std::move(origin))
        , m_trouble(std::move(trouble))
    {
        if (m_origin.followed)
            m_device.dude->watchReceiptSteps([this](const ReceiptStep& step) { return record(step); });
    }
    ~StepRecorder()
    {
        if (m_origin.followed)
            m_device.dude->watchReceiptSteps({});
    }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

private:
    bool record(const ReceiptStep& step)
    {
        ScriptOrigin next = m_origin;
        next.step = step;
        QString error;
        if (!recordScriptOrigin(m_working, next, &error)) {
            m_trouble(error);
            return false;
        }
        m_origin = std::move(next);
        return true;
    }

    DeviceState& m_device;
    QString m_working;
    ScriptOrigin m_origin;
    std::function<void(const QString&)> m_trouble;
};

} // namespace

bool ResidentService::runTakenScript(const QString& folderText, const QString& name, bool followed)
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
        const StepRecorder steps(
            m_device, working, {.name = name, .followed = followed}, [this, &name](const QString& error) {
                logLine(QStringLiteral("The progress of script \"%1\" cannot be recorded "
                                       "(%2); its next command was not sent")
                            .arg(name, error));
            });
        m_outcomes.runStarts();
        result = scriptRun(m_device, m_device.plukora_filename, folderText + name);
    } catch (const std::exception& error) {
        m_outcomes.settle(
            {.kind = OutcomeKind::CutShort, .name = name, .why = QString::fromUtf8(error.what())});
        throw; // to the error box; the pass ends here, and the next tick takes the rest
    }
    if (result != 0 && closedBefore
        && moveFileNoReplace(working, m_device.paths.toNative(folderText + name)).ok()) {
        forgetScriptOrigin(working);
        return false;
    }
    if (result == 0)
        m_outcomes.settle({.kind = OutcomeKind::Ran, .name = name});
    else
        m_outcomes.settle({.kind = OutcomeKind::Refused, .name = name, .code = result});
    // Nothing at all came back to any try: a register switched off behind a line that stays open (a
    // USB adapter with power of its own, a terminal whose far end lives on) looks just so, and the
    // driver keeps such a link, since noise on the line looks the same for one command. The link is
    // opened afresh before anything else is sent: the open asks the register first, so that one that
    // is away is found away, and the scripts behind wait for it as for any lost link, rather than each
    // failing in turn. Over a line that was only noisy the open finds the register, and they run.
    if (result == backend_failure::kNoAnswer && m_device.dude->connected_ToDevice()) {
        m_device.dude->close_Connection();
        return false; // the next tick opens it
    }
    // A script that waits to be settled keeps the working file: the pass ends.
    return m_outcomes.unsettledName().isEmpty();
}

void ResidentService::recordTrouble(const QString& reason)
{
    if (reason.isEmpty()) {
        if (!m_recordTrouble.isEmpty())
            logLine(
                QStringLiteral("The record of the running script can be written again; scripts are taken"));
    } else if (reason != m_recordTrouble) {
        logLine(QStringLiteral("The record of the running script cannot be written (%1); no script is taken "
                               "until it can")
                    .arg(reason));
    }
    m_recordTrouble = reason;
}

void ResidentService::holdWaitingScripts(const QString& folderText)
{
    const QString unsettled = m_outcomes.unsettledReason();
    const QString reason
        = unsettled.isEmpty()
              ? QStringLiteral("the working file name \"%1\" is taken").arg(QLatin1String(kWorkingScriptName))
              : QStringLiteral("the script before it is not settled yet: %1").arg(unsettled);
    QStringList waiting;
    if (!unsettled.isEmpty()) {
        waiting << m_outcomes.unsettledName();
        noteNotTaken(m_outcomes.unsettledName(), QStringLiteral("it is not settled yet: %1").arg(unsettled));
    }
    const FolderSearch search = splitSearchText(folderText + QLatin1String(kDroppedScriptPattern));
    for (const QString& name : findFiles(m_device.paths.toNative(search.folder), search.namePattern)) {
        waiting << name;
        noteNotTaken(name, reason);
    }
    m_stuck.keepOnly(waiting);
}

void ResidentService::noteNotTaken(const QString& name, const QString& reason)
{
    if (reason.isEmpty())
        return;
    if (const std::optional<QString> line = m_stuck.notTaken(name, reason, m_device.desktop.now()))
        logLine(*line);
}

void ResidentService::startResident()
{
    m_screen.showTrayIcon();
    // Watched from the start, so that the scripts written from now on are followed as they are written.
    writerCheckFor(m_device.paths.toNative(splitSearchText(m_screen.fileDirectoryText()).folder));
    if (m_device.dude->connected_ToDevice()) {
        showStatus(true);
        m_screen.minimizeWindow(); // the timer is left as it is
        return;
    }
    const LinkOpening opening = m_link.openConnection();
    m_linkOpen = opening.opened();
    if (!m_linkOpen) {
        m_linkDown = true;
        // A refused transport or port leaves the driver's message unasked by "Open connection".
        m_linkReason = opening.reason.isEmpty() ? lastErrorMessage(m_device) : opening.reason;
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
        QString message;
        m_link.runAndDelete(m_device.plukora_filename, message);
    } catch (const std::exception&) {
        // A missing working script file, an unreadable one, a driver that raises: not a word.
    }
    m_timer.setEnabled(true);
}

} // namespace plukora
