#pragma once
// The ANAF download: a register's electronic-journal files, by a range of Z reports or of dates and
// times, fetched by the driver into a folder that the operator picks.
#include "anaf/anaf_progress.h"
#include "core/device_state.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace plukora {

// Where the folder picker starts at every download.
inline constexpr const char* kAnafStartFolder = "c:\\zorva4anaf";
inline constexpr const char* kFolderPickerCaption = "Select Directory";
inline constexpr const char* kUnableToCreateFolder = "Unable to create directory";

// Indexes of the range list.
inline constexpr int kDateAndTimeRange = 0;
inline constexpr int kZReportRange = 1;

// One bound of a date-and-time range as the driver reads it: "DD-MM-YY hh:mm:ss", every number at least
// two digits and never cut, years after 2000 counted from 2000 (2100 gives "100", 2000 stays "2000"),
// and " DST" at the end when daylight saving time is on.
QString dateRangeText(QDate date, QTime time, bool daylightSaving);

// The range of a download as the ANAF screen holds it when asked.
struct AnafRange {
    int rangeType = kDateAndTimeRange; // an index of the range list
    QDate startDate;
    QTime startTime;
    QDate endDate;
    QTime endTime;
    bool daylightSaving = false; // the DST box
    QString startZReport; // the two Z-report fields, as typed
    QString endZReport;
};

// How a download click ended.
struct AnafOutcome {
    // The result of the last step that ran, as error_Code holds it after the click; nothing when no
    // step answered (the prompt was cancelled, or the download path raised instead of answering).
    std::optional<int32_t> code;
    QString message; // the driver's words for a nonzero code, read as the step failed
    // The names of the files that the download wrote or rewrote in its folder, sorted; also when it
    // failed part-way, for whole files it wrote before the failure.
    QStringList filesWritten;
    // The operator cancelled the download; the files that arrived whole are in filesWritten.
    bool cancelled = false;
    // An error raised on the way, after the closing steps ran; btn_DownloadClick raises it again.
    std::exception_ptr raised;
};

class AnafDownload {
public:
    // What the download reads from the ANAF screen and shows on it. The window implements it; the
    // download asks for each value at the moment it needs it.
    class Screen {
    public:
        virtual ~Screen() = default;
        virtual AnafRange range() const = 0;
        virtual bool openFolderAfterDownload() const = 0;
        // Download greyed and Cancel enabled while busy, painted at once: the driver's calls hold the
        // thread until the download ends.
        virtual void showBusy(bool busy) = 0;
        // The folder prompt, as Desktop::chooseFolder answers it, over the window.
        virtual std::optional<QString> chooseFolder(const QString& caption, const QString& startFolder) = 0;
        // How far the download has come, at its start and at each of the driver's progress events,
        // from inside the driver's call: the place to paint, and to take the Cancel button's click.
        virtual void showProgress(const AnafProgressView& progress) { (void)progress; }
        // The driver's download call has returned, before its outcome is told.
        virtual void progressEnded() { }
    };

    AnafDownload(DeviceState& device, Screen& screen);

    // The download: asks for the folder, points the driver at it with its event switches set for the
    // download, hands over the range and starts the download, then reports the outcome and puts the
    // switches back. Each step's result goes to error_Code as it comes. An error raised on the way is
    // in the outcome, once the switches are back and the buttons restored.
    AnafOutcome run();
    // The Download button: run(), with an error raised on the way raised again.
    void btn_DownloadClick();
    // The Cancel button: asks the driver to end the download under way between two frames. False when
    // no download runs or the driver cannot stop one.
    bool cancel();
    bool isRunning() const { return m_running; }

    // dateRangeText of a date and a time, with the DST box as it is ticked now.
    QString format_DateRangeValue(QDate date, QTime time) const;

    // The folder of the last download, as the picker gave it (kAnafStartFolder until one was picked).
    const QString& folderText() const { return m_folder; }

private:
    // The driver's eleven event switches as they were before the download.
    struct EventSwitches {
        bool onSendCommand, onReceiveAnswer, onWait, onStatusChange, onError;
        bool firstInit, firstLoop, firstComplete;
        bool secondInit, secondLoop, secondComplete;
    };

    EventSwitches readSwitches();
    void putSwitchesBack(const EventSwitches& saved);
    // The folder prompt; false when the operator cancelled. A picked folder that does not exist yet is
    // created with its parents.
    bool chooseFolder();
    // From the download path to the download's own result, into the outcome's code, which stays empty
    // until the first step has answered.
    void download(AnafOutcome& outcome);
    // The driver's message box for a failure, with its words kept in the outcome; else the log line
    // and the folder shown.
    void reportOutcome(AnafOutcome& outcome);

    DeviceState& m_device;
    Screen& m_screen;
    QString m_folder = QString::fromLatin1(kAnafStartFolder);
    // The folder's files (name: size and modification time) before the driver was given the range.
    std::optional<QHash<QString, std::pair<qint64, qint64>>> m_filesBefore;
    AnafProgress m_progress;
    bool m_running = false;
};

} // namespace plukora
