#include "anaf/anaf_download.h"

#include "base/protocol.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "core/text_to_integer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <exception>
#include <utility>

namespace plukora {

namespace {

QString twoDigits(int number)
{
    return QString::number(number).rightJustified(2, u'0');
}

std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

// What a folder holds: each file's name with its size and modification time.
using FolderFiles = QHash<QString, std::pair<qint64, qint64>>;

FolderFiles filesIn(const QString& nativeFolder)
{
    FolderFiles files;
    const QFileInfoList entries
        = QDir(nativeFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        files.insert(entry.fileName(), {entry.size(), entry.lastModified().toMSecsSinceEpoch()});
    return files;
}

// The files that are new in `after`, or changed since `before`.
QStringList filesChanged(const FolderFiles& before, const FolderFiles& after)
{
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key(), {-1, -1}) != it.value())
            changed << it.key();
    }
    changed.sort();
    return changed;
}

} // namespace

QString dateRangeText(QDate date, QTime time, bool daylightSaving)
{
    int year = date.year();
    if (year > 2000)
        year -= 2000;
    QString text = QStringLiteral("%1-%2-%3 %4:%5:%6")
                       .arg(twoDigits(date.day()), twoDigits(date.month()), twoDigits(year),
                            twoDigits(time.hour()), twoDigits(time.minute()), twoDigits(time.second()));
    if (daylightSaving)
        text += QStringLiteral(" DST");
    return text;
}

AnafDownload::AnafDownload(DeviceState& device, Screen& screen)
    : m_device(device)
    , m_screen(screen)
    , m_progress(device.desktop)
{
}

QString AnafDownload::format_DateRangeValue(QDate date, QTime time) const
{
    return dateRangeText(date, time, m_screen.range().daylightSaving);
}

void AnafDownload::btn_DownloadClick()
{
    const AnafOutcome outcome = run();
    if (outcome.raised)
        std::rethrow_exception(outcome.raised);
}

bool AnafDownload::cancel()
{
    return m_running && m_device.dude->requestCancel();
}

AnafOutcome AnafDownload::run()
{
    AnafOutcome outcome;
    m_running = true;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_running};
    m_screen.showBusy(true);
    EventSwitches saved{};
    try {
        saved = readSwitches();
    } catch (...) {
        m_screen.showBusy(false);
        outcome.raised = std::current_exception();
        return outcome;
    }

    // Until this click has a result of its own, error_Code still holds what some earlier action left
    // there: a cancelled prompt, or a download path that raised instead of answering, has nothing to
    // report and opens no folder.
    m_filesBefore.reset();
    try {
        if (chooseFolder())
            download(outcome);
    } catch (...) {
        outcome.raised = std::current_exception();
    }
    if (m_filesBefore)
        m_screen.progressEnded();
    if (m_filesBefore)
        outcome.filesWritten = filesChanged(*m_filesBefore, filesIn(m_device.paths.toNative(m_folder)));
    outcome.cancelled = outcome.code == DudeDriver::kDownloadCancelled;

    // The closing steps run however the download ended; the first error raised is the one kept.
    if (outcome.code) {
        try {
            reportOutcome(outcome);
        } catch (...) {
            if (!outcome.raised)
                outcome.raised = std::current_exception();
        }
    }
    if (m_filesBefore) {
        try {
            m_device.dude->setProgressSink({});
        } catch (...) {
            if (!outcome.raised)
                outcome.raised = std::current_exception();
        }
    }
    try {
        putSwitchesBack(saved);
    } catch (...) {
        if (!outcome.raised)
            outcome.raised = std::current_exception();
    }
    m_screen.showBusy(false);
    return outcome;
}

AnafDownload::EventSwitches AnafDownload::readSwitches()
{
    TCFD_DUDE& dude = m_device.dude;
    EventSwitches s{};
    s.onSendCommand = dude->active_OnSendCommand();
    s.onReceiveAnswer = dude->active_OnReceiveAnswer();
    s.onWait = dude->active_OnWait();
    s.onStatusChange = dude->active_OnStatusChange();
    s.onError = dude->active_OnError();
    s.firstInit = dude->active_OnFirstProgress_Init();
    s.firstLoop = dude->active_OnFirstProgress_Loop();
    s.firstComplete = dude->active_OnFirstProgress_Complete();
    s.secondInit = dude->active_OnSecondProgress_Init();
    s.secondLoop = dude->active_OnSecondProgress_Loop();
    s.secondComplete = dude->active_OnSecondProgress_Complete();
    return s;
}

void AnafDownload::putSwitchesBack(const EventSwitches& s)
{
    // The results do not matter: there is nothing left to undo if the driver refuses.
    TCFD_DUDE& dude = m_device.dude;
    dude->set_CommunicationEvents(s.onSendCommand, s.onWait, s.onReceiveAnswer, s.onStatusChange, s.onError,
                                  false);
    dude->set_FirstProgressEvents(s.firstInit, s.firstLoop, s.firstComplete, false);
    dude->set_SecondProgressEvents(s.secondInit, s.secondLoop, s.secondComplete, false);
}

bool AnafDownload::chooseFolder()
{
    m_folder = QString::fromLatin1(kAnafStartFolder);
    const std::optional<QString> chosen
        = m_screen.chooseFolder(QString::fromLatin1(kFolderPickerCaption), m_device.paths.toNative(m_folder));
    if (!chosen)
        return false;
    if (chosen->isEmpty())
        throw FileError(kUnableToCreateFolder);
    m_folder = *chosen;
    // A folder that cannot be created is not reported here: the driver reports it when it writes.
    QDir().mkpath(m_device.paths.toNative(m_folder));
    return true;
}

void AnafDownload::download(AnafOutcome& outcome)
{
    DeviceState& d = m_device;
    TCFD_DUDE& dude = d.dude;
    // Each step's result is the outcome's code, and error_Code's.
    const auto step = [&](int32_t result) {
        outcome.code = d.error_Code = result;
        return result == 0;
    };
    if (!step(dude->set_Download_Path(wide(m_folder))))
        return;
    // Only what a user watches for: status changes, errors and the progress of both stages.
    if (!step(dude->set_CommunicationEvents(false, false, false, true, true, false)))
        return;
    if (!step(dude->set_FirstProgressEvents(true, true, true, false)))
        return;
    if (!step(dude->set_SecondProgressEvents(true, true, true, false)))
        return;

    // What the driver writes is told by what changed in the folder: the driver itself says only
    // whether the download succeeded.
    m_filesBefore = filesIn(d.paths.toNative(m_folder));
    m_screen.showProgress(m_progress.start());
    dude->setProgressSink([this](const DudeDriver::DownloadProgress& progress) {
        m_screen.showProgress(m_progress.take(progress));
    });

    // The range goes to the driver as it stands: a start after the end is the driver's to judge.
    const AnafRange range = m_screen.range();
    switch (range.rangeType) {
    case kDateAndTimeRange:
        dude->set_DateRange_StartValue(
            wide(dateRangeText(range.startDate, range.startTime, range.daylightSaving)));
        dude->set_DateRange_EndValue(wide(dateRangeText(range.endDate, range.endTime, range.daylightSaving)));
        step(dude->download_ANAF_DTRange());
        break;
    case kZReportRange:
        dude->set_zRange_StartValue(textToInteger(range.startZReport));
        dude->set_zRange_EndValue(textToInteger(range.endZReport));
        step(dude->download_ANAF_ZRange());
        break;
    default: break;
    }
}

void AnafDownload::reportOutcome(AnafOutcome& outcome)
{
    // No box for a cancel: the operator asked for it, and the log tells what was kept.
    if (outcome.cancelled) {
        m_device.log.appendLine(plainLogLine(
            m_device.desktop.now(),
            QStringLiteral("ANAF download cancelled after %1 files").arg(outcome.filesWritten.size())));
        return;
    }
    // The driver's words are read before the switches go back, which makes it forget them.
    if (*outcome.code != 0) {
        outcome.message = showDriverMessageBox(m_device);
        // A range without files is no fault of the link or the register, but the operator looks for it
        // in the log as for any download.
        if (*outcome.code == protocol::error::kNoRecords)
            m_device.log.appendLine(plainLogLine(
                m_device.desktop.now(),
                QStringLiteral("ANAF download: the register has no files in the range asked for (%1)")
                    .arg(outcome.message)));
        return;
    }
    m_device.log.appendLine(plainLogLine(
        m_device.desktop.now(), QStringLiteral("ANAF download: %1 files written to %2")
                                    .arg(outcome.filesWritten.size())
                                    .arg(m_device.paths.toWindows(m_device.paths.toNative(m_folder)))));
    if (m_screen.openFolderAfterDownload())
        m_device.desktop.explore(m_device.paths.toNative(m_folder));
}

} // namespace plukora
