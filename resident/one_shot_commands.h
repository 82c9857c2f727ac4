#pragma once
// The four fixed commands of the serial screen and the script files they are sent through.
#include "platform/drive_paths.h"

#include <QString>
#include <QStringList>

namespace plukora {

enum class OneShot { ZReport, XReport, CancelReceipt, CloseReceiptInCash };

struct OneShotCommandFile {
    QString path; // a Windows path under c:\plukora
    QStringList lines; // script rows, written as they stand: "[\t]" stays four characters
};

const OneShotCommandFile& oneShotCommandFile(OneShot command);

// The file's bytes: each row in the ANSI code page followed by CR LF, no byte-order mark.
QByteArray commandFileBytes(const OneShotCommandFile& file);

// Creates the command file or replaces one of that name. Throws FileError when it cannot be created or
// written, a missing folder included, and also when the write fails only as the file is closed.
void writeCommandFile(const DrivePaths& paths, const OneShotCommandFile& file);

} // namespace plukora
