#include "platform/drive_paths.h"

namespace plukora {

// On Windows the program's paths are the machine's own.
QString DrivePaths::toNative(const QString& windowsPath) const
{
    return windowsPath;
}

QString DrivePaths::comPortDevice(int comPort) const
{
    return QStringLiteral("COM") + QString::number(comPort);
}

} // namespace plukora
