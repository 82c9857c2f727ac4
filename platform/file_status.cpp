#include "platform/file_services.h"

#include "platform/system_error.h"

namespace plukora {

// One table for every OS: the faults the operator can act on get the program's own sentence; for the
// rest the system says what went wrong, in its own words.
QString FileStatus::reason() const
{
    switch (fault) {
    case FileFault::None: return {};
    case FileFault::InUse: return QStringLiteral("The file is in use by another program");
    case FileFault::AlreadyExists: return QStringLiteral("A file of that name already exists");
    case FileFault::NotFound:
    case FileFault::Other: break;
    }
    const QString text = systemError != 0 ? systemErrorText(systemError) : QString();
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

QStringList findFiles(const QString& nativeFolder, const QString& namePattern)
{
    return listFiles(nativeFolder, namePattern).names;
}

} // namespace plukora
