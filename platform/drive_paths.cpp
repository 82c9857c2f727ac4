#include "platform/drive_paths.h"

#include <QDir>

namespace plukora {

DrivePaths::DrivePaths(QString prefix, QString ttyFolder)
    : m_prefix(std::move(prefix))
    , m_ttyFolder(std::move(ttyFolder))
{
    while (m_prefix.size() > 1 && m_prefix.endsWith(u'/'))
        m_prefix.chop(1);
}

DrivePaths DrivePaths::fromEnvironment()
{
    const QString fromEnv = qEnvironmentVariable("PLUKORA_PREFIX");
    return DrivePaths(fromEnv.isEmpty() ? QDir::homePath() + QStringLiteral("/.plukora") : fromEnv);
}

} // namespace plukora
