#include "serial/script_origin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace plukora {

namespace {

const QByteArray kAnsweredMark = QByteArrayLiteral("answered");
// A dropped file's name is far shorter; anything longer is not a record of ours.
constexpr qint64 kMaxRecordBytes = 4096;

QString recordPath(const QString& nativeWorkingFile)
{
    return QFileInfo(nativeWorkingFile).dir().filePath(QLatin1String(kScriptOriginName));
}

} // namespace

bool recordScriptOrigin(const QString& nativeWorkingFile, const ScriptOrigin& origin)
{
    // Written whole under a temporary name, flushed to the disk and renamed: a crash leaves either the
    // old record or the new one, never a part.
    QSaveFile file(recordPath(nativeWorkingFile));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes = origin.name.toUtf8() + '\n';
    if (origin.answered)
        bytes += kAnsweredMark + '\n';
    file.write(bytes);
    return file.commit();
}

std::optional<ScriptOrigin> readScriptOrigin(const QString& nativeWorkingFile)
{
    QFile file(recordPath(nativeWorkingFile));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecordBytes)
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.value(0).isEmpty())
        return std::nullopt;
    return ScriptOrigin{QString::fromUtf8(lines[0]), lines.value(1) == kAnsweredMark};
}

void forgetScriptOrigin(const QString& nativeWorkingFile)
{
    QFile::remove(recordPath(nativeWorkingFile));
}

} // namespace plukora
