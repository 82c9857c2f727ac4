#include "platform/drive_paths.h"

#include <QDir>

namespace plukora {

// On Windows the program's paths are the machine's own.
QString DrivePaths::toNative(const QString& windowsPath) const
{
    return windowsPath;
}

QString DrivePaths::toWindows(const QString& nativePath) const
{
    return QDir::toNativeSeparators(nativePath);
}

QString DrivePaths::comPortDevice(int comPort) const
{
    return QStringLiteral("COM") + QString::number(comPort);
}

} // namespace plukora

namespace plukora {

ComPortPlace DrivePaths::comPort(int comPort, bool) const
{
    ComPortPlace place;
    place.name = QStringLiteral("COM %1").arg(comPort);
    place.device = comPortDevice(comPort);
    place.route = place.device;
    return place;
}

} // namespace plukora
