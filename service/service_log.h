#pragma once
// The operator log of the program without a window.
#include "core/device_state.h"
#include "platform/drive_paths.h"
#include "platform/log_file.h"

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
    // Writes into the log file what it could not take before (a full disk), without a line of its own;
    // the resident run calls it at every tick, so that those lines go in even while nothing else is
    // told.
    void writeWaiting();

private:
    const DrivePaths& m_paths;
    std::FILE* m_stream;
    LogFile m_file{QString()};
};

} // namespace plukora
