#pragma once
// The state that the window's handlers share, kept apart from the window so that the subsystems
// (register programming, the resident service, the ANAF download) work on it without knowing the window.
#include "core/dude_driver.h"
#include "core/operator_log.h"
#include "core/script_buffer.h"
#include "platform/desktop.h"
#include "platform/drive_paths.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace plukora {

class WriterCheck;

struct DeviceState {
    DeviceState(Desktop& desktop, DrivePaths paths, DriverBinder binder, OperatorLog& log)
        : desktop(desktop)
        , paths(std::move(paths))
        , dude(std::move(binder))
        , log(log)
    {
    }

    Desktop& desktop;
    const DrivePaths paths;
    TCFD_DUDE dude;
    OperatorLog& log;
    ScriptBuffer se_Script; // holds the last script loaded until the next script run

    QString ok; // "D" yes, anything else no
    int32_t error_Code = 0; // result of the last connection step a handler stored
    QString plukora_filename; // the working script file, as a Windows path
    // The script file, as it stood, last warned about as UTF-8 without its mark: a START that sends
    // one PLU file to several registers says it once.
    QString utf8Warned;
    // The register's warnings as the last script run left them (statusWarnings): a change is logged
    // once, when a warning appears and when it clears.
    QStringList registerWarnings;
    // Who still writes a file of the watched folder, for as long as the resident service keeps its
    // check of that folder; a script run judges a file of that folder by it. Null while there is none.
    WriterCheck* watchedFolderWriters = nullptr;
};

} // namespace plukora
