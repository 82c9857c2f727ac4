/*
 * Builds the one-line text by which a lock's holder identifies itself.
 */
#include "platform/folder_lock.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace plukora {

QString folderHolderDescription(const QString& program, const QString& comPort)
{
    // Process ids repeat across machines, so the host name completes the identification.
    return QStringLiteral("%1 on COM %2 (process %3 on %4)")
        .arg(program, comPort)
        .arg(QCoreApplication::applicationPid())
        .arg(QSysInfo::machineHostName());
}

} // namespace plukora
