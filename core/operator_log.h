#pragma once
// The operator log: the one log the program keeps, its line forms, its file, and the three ways a
// handler tells the operator that the driver reported a failure. The window shows it in its memo and
// the service program on standard error; both keep it in the log file.
#include "platform/drive_paths.h"
#include "platform/log_file.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace plukora {

struct DeviceState;

// The operator log itself, one line appended at a time.
class OperatorLog {
public:
    virtual ~OperatorLog() = default;
    virtual void appendLine(const QString& line) = 0;
};

// Each of these reads the clock, error_Code and the driver's lastError_Message at the moment it is
// called.

// "<date and time to the second> = <code> = <message>", appended to the operator log.
void appendCodedLogLine(DeviceState& state);
// "<date and time with milliseconds> = <message>", appended to the operator log.
void appendPlainLogLine(DeviceState& state);
// The driver's message alone in a modal box with an OK button; returns the message once the operator
// closes it.
QString showDriverMessageBox(DeviceState& state);

// The driver's lastError_Message as the log forms show it.
QString lastErrorMessage(DeviceState& state);

// The line texts themselves, for the forms above and for tests.
QString codedLogLine(const QDateTime& when, int32_t code, const QString& message);
QString plainLogLine(const QDateTime& when, const QString& message);

// The caption of the program's own message boxes: the program file's name without folder or extension.
QString programCaption();

// The text of the default error box for an error's message: a full stop is added when its last
// character sorts after '.', as the toolkit's own box does. A program without a window logs the same.
QString defaultErrorBoxText(const QString& message);

// The operator log's copy on disk, beside the settings file; the window and the service keep the same.
inline constexpr const char* kLogFilePath = "c:\\plukora\\plukora.log";

// Appends a line of the operator log to its copy on disk, dated `when`, through `file`, which keeps
// the lines the file could not take for the next line it can. The path is resolved for every line, so
// that a folder made after start is found; a line the file cannot take stops nothing.
void appendToLogFile(LogFile& file, const DrivePaths& paths, const QDateTime& when, const QString& line);

} // namespace plukora
