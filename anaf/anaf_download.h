#pragma once
// The ANAF download: a register's electronic-journal files, by a range of Z reports or of dates and
// times, fetched by the driver into a folder that the operator picks.
#include "device/device_state.h"

#include <QDate>
#include <QString>
#include <QTime>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QWidget;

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

class AnafDownload {
public:
    // The ANAF screen's controls that the download reads or changes; the window owns them.
    struct Controls {
        QWidget* window = nullptr; // repainted around the download, and the picker's parent
        const QComboBox* cbx_RangeType = nullptr;
        const QDateEdit* dtp_StartDate = nullptr;
        const QTimeEdit* dtp_StartTime = nullptr;
        const QDateEdit* dtp_EndDate = nullptr;
        const QTimeEdit* dtp_EndTime = nullptr;
        const QCheckBox* chbx_DST = nullptr;
        const QLineEdit* ed_StartZReport = nullptr;
        const QLineEdit* ed_EndZReport = nullptr;
        const QCheckBox* chbx_OpenFolderAfterDownload = nullptr;
        QPushButton* btn_Download = nullptr;
        QPushButton* btn_CancelDownload = nullptr;
    };

    AnafDownload(DeviceState& device, Controls controls);

    // The Download button: asks for the folder, points the driver at it with its event switches set for
    // the download, hands over the range and starts the download, then reports the outcome and puts the
    // switches back. An error raised on the way escapes once the switches are back and the buttons
    // restored.
    void btn_DownloadClick();

    // dateRangeText of the two pickers, with the DST box as it is ticked now.
    QString format_DateRangeValue(const QDateEdit& date, const QTimeEdit& time) const;

    // The folder of the last download, as the picker gave it (kAnafStartFolder until one was picked).
    const QString& folderText() const { return m_folder; }

private:
    // The driver's eleven event switches as they were before the download.
    struct EventSwitches {
        bool onSendCommand, onReceiveAnswer, onWait, onStatusChange, onError;
        bool firstInit, firstLoop, firstComplete;
        bool secondInit, secondLoop, secondComplete;
    };

    void showBusy(bool busy);
    EventSwitches readSwitches();
    void putSwitchesBack(const EventSwitches& saved);
    // The folder prompt; false when the operator cancelled. A picked folder that does not exist yet is
    // created with its parents.
    bool chooseFolder();
    // From the download path to the download's own result, each step's result in error_Code;
    // `resultStored` turns true once the first of them is there.
    void download(bool& resultStored);
    void reportOutcome();

    DeviceState& m_device;
    Controls m_controls;
    QString m_folder = QString::fromLatin1(kAnafStartFolder);
};

} // namespace plukora
