#include "resident/script_origin.h"

#include "platform/own_file.h"
#include "platform/safe_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace plukora {

namespace {

const QByteArray kAnsweredMark = QByteArrayLiteral("answered");
const QByteArray kRanMark = QByteArrayLiteral("ran");
// A dropped file's name is far shorter; anything longer is not a record of ours.
constexpr qint64 kMaxRecordBytes = 4096;

} // namespace

QString scriptOriginPath(const QString& nativeWorkingFile)
{
    return QFileInfo(nativeWorkingFile).dir().filePath(QLatin1String(kScriptOriginName));
}

bool recordScriptOrigin(const QString& nativeWorkingFile, const ScriptOrigin& origin)
{
    // Written whole under a temporary name, on the disk before it is renamed: a crash leaves either the
    // old record or the new one, never a part. Whatever stood under the name is replaced, not followed.
    QByteArray bytes = origin.name.toUtf8() + '\n';
    if (origin.answered)
        bytes += kAnsweredMark + '\n';
    if (origin.ran)
        bytes += kRanMark + '\n';
    QString error;
    return writeFileReplacing(scriptOriginPath(nativeWorkingFile), bytes, error, Durability::SyncedToDisk);
}

std::optional<ScriptOrigin> readScriptOrigin(const QString& nativeWorkingFile)
{
    // Read at every tick: a pipe or a link under the name is refused at once, never waited on or followed.
    const OwnFileContents file = readOwnFile(scriptOriginPath(nativeWorkingFile), kMaxRecordBytes);
    if (!file.status.ok())
        return std::nullopt;
    const QList<QByteArray> lines = file.bytes.split('\n');
    if (lines.value(0).isEmpty())
        return std::nullopt;
    ScriptOrigin origin{QString::fromUtf8(lines[0])};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        origin.answered = origin.answered || lines[i] == kAnsweredMark;
        origin.ran = origin.ran || lines[i] == kRanMark;
    }
    return origin;
}

void forgetScriptOrigin(const QString& nativeWorkingFile)
{
    // A plain file or a link is removed as the entry itself; a link's target is never touched.
    QFile::remove(scriptOriginPath(nativeWorkingFile));
}

} // namespace plukora
