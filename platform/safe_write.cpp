#include "platform/safe_write.h"

#include "platform/safe_write_names.h"

#include "platform/own_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRandomGenerator>

namespace plukora {

namespace {

QString nameWithTag(quint64 tag)
{
    return QStringLiteral(".plukora-%1.tmp").arg(tag, 16, 16, QLatin1Char('0'));
}

// FNV-1a over the name's UTF-8: the same digits for the same name on every run and every machine.
quint64 tagOf(const QString& name)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : name.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

QString temporaryNameFor(const QString& targetFileName)
{
    return nameWithTag(tagOf(targetFileName));
}

QString temporaryName(const QString& targetFileName, int attempt)
{
    return attempt == 0 ? temporaryNameFor(targetFileName)
                        : nameWithTag(QRandomGenerator::global()->generate64());
}

QString stagedNameFor(const QString& targetFileName)
{
    // A name of the same short form as the temporary ones, never the same as the target's own.
    return temporaryNameFor(QStringLiteral("staged:") + targetFileName);
}

bool stageFileBeside(const QString& path, const QByteArray& content, QString& error)
{
    const QFileInfo target(path);
    return writeFileReplacing(target.dir().filePath(stagedNameFor(target.fileName())), content, error,
                              Durability::SyncedToDisk);
}

void removeLeftTemporary(const QString& path)
{
    const QFileInfo target(path);
    const QString left = target.dir().filePath(temporaryNameFor(target.fileName()));
    if (entryKindAt(left) == EntryKind::File)
        QFile::remove(left);
}

} // namespace plukora
