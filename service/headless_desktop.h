#pragma once
// What stands in for the desktop when nobody sits in front of the program: the operator log goes to
// the log file and to standard error, each message box becomes one line of that log, waits sleep, and
// there is no tray.
#include "core/device_state.h"
#include "platform/desktop.h"
#include "platform/drive_paths.h"

#include <QString>
#include <cstdio>

namespace plukora {

// The operator log of a program without a window: each line is appended to plukora.log and written to
// `stream` (standard error, which a service manager keeps in its journal) as one line of its own.
class ServiceLog final : public OperatorLog {
public:
    explicit ServiceLog(const DrivePaths& paths, std::FILE* stream = stderr);
    void appendLine(const QString& line) override;
    // The line in the log file alone, for what has already been told on standard error.
    void appendToFileOnly(const QString& line);

private:
    const DrivePaths& m_paths;
    std::FILE* m_stream;
};

class HeadlessDesktop final : public SystemDesktop {
public:
    explicit HeadlessDesktop(OperatorLog& log)
        : m_log(log)
    {
    }
    // The box's text as a log line; the answer is the box's default button, as if it had been pressed.
    MessageButton showMessage(const MessageBoxRequest& request) override;
    // Nobody to ask: nothing chosen.
    std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                        const QString& startFolder) override;
    void explore(const QString& folder) override;
    void minimize(QWidget* window) override;
    void wait(int milliseconds) override;
    void showTrayIcon(QWidget* window) override;
    void setTrayStatus(TrayState state, const QString& text) override;
    void showTrayMessage(const QString& title, const QString& text) override;

private:
    OperatorLog& m_log;
};

} // namespace plukora
