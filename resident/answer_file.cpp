#include "resident/answer_file.h"

#include "base/ansi_codec.h"
#include "platform/own_file.h"
#include "platform/safe_write.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

namespace plukora {

namespace {

QString onOneLine(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
    return QString(text).replace(lineBreak, QStringLiteral(" "));
}

} // namespace

QString answerFileName(const QString& scriptName)
{
    if (scriptName.isEmpty() || scriptName == u"." || scriptName == u".." || scriptName.contains(u'/')
        || scriptName.contains(u'\\') || scriptName.contains(QChar(0)))
        return {};
    QString base = scriptName;
    if (base.endsWith(QStringLiteral(".inp"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral(".ans");
}

QByteArray answerFileText(const ScriptAnswer& answer, const FormatSettings& formats)
{
    const QString crLf = QStringLiteral("\r\n");
    const AnswerCode& code = answerCodeFor(answer.outcome);
    QString message = answer.message;
    if (code.code != answer.outcome)
        message = QStringLiteral("code %1: %2").arg(answer.outcome).arg(message);
    const QString text = QString::number(code.code) + crLf + onOneLine(message) + crLf
                         + dateTimeText(answer.when, formats) + crLf + onOneLine(answer.scriptLocation) + crLf
                         + answerKindWord(code.kind) + crLf;
    return encodeAnsi(text);
}

namespace {

// `name` in `folder`, with one separator between them whether or not the folder ends with one (the
// settings write a folder with its trailing backslash).
QString inFolder(const QString& folder, QChar separator, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder + name;
    return folder + separator + name;
}

// The answer file's path on this machine, and its name in messages: in the folder as the settings
// name it when given, else this machine's path in the system's own form (backslashes on Windows).
QString nativePath(const QString& answerFolder, const QString& name)
{
    return inFolder(answerFolder, u'/', name);
}

QString shownPath(const QString& answerFolder, const QString& shownFolder, const QString& name)
{
    return shownFolder.isEmpty() ? QDir::toNativeSeparators(nativePath(answerFolder, name))
                                 : inFolder(shownFolder, u'\\', name);
}

// The file services put the folder's native path before the reason when the folder itself cannot be
// opened; the message names the answer file in its own form already.
QString withoutNativeFolder(const QString& error, const QString& path)
{
    const QString folder = QFileInfo(path).path() + QStringLiteral(": ");
    return error.startsWith(folder) ? error.mid(folder.size()) : error;
}

// Writes the answer's bytes to its path in the answer folder with `put`; the reason it could not be.
AnswerFileResult
putAnswerFile(const QString& answerFolder, const QString& shownFolder, const ScriptAnswer& answer,
              const std::function<bool(const QString& path, const QByteArray& bytes, QString& error)>& put)
{
    try {
        const QString name = answerFileName(answer.scriptName);
        if (name.isEmpty())
            return {
                false,
                QStringLiteral("No answer file can be named after the script \"%1\"").arg(answer.scriptName)};
        const QString path = nativePath(answerFolder, name);
        QString error;
        if (!put(path, answerFileText(answer), error))
            return {false,
                    QStringLiteral("The answer file %1 cannot be written: %2")
                        .arg(shownPath(answerFolder, shownFolder, name), withoutNativeFolder(error, path))};
        return {true, {}};
    } catch (const std::exception& error) {
        return {false, QString::fromLocal8Bit(error.what())};
    }
}

} // namespace

AnswerFileResult stageAnswerFile(const QString& answerFolder, const ScriptAnswer& answer,
                                 const QString& shownFolder)
{
    return putAnswerFile(answerFolder, shownFolder, answer, stageFileBeside);
}

AnswerFileResult placeAnswerFile(const QString& answerFolder, const QString& scriptName,
                                 const QString& shownFolder)
{
    const QString name = answerFileName(scriptName);
    const QString path = nativePath(answerFolder, name);
    QString error;
    if (!placeStagedFile(path, error))
        return {false,
                QStringLiteral("The answer file %1 cannot be put in place: %2")
                    .arg(shownPath(answerFolder, shownFolder, name), withoutNativeFolder(error, path))};
    return {true, {}};
}

bool answerFileStaged(const QString& answerFolder, const QString& scriptName)
{
    return entryKindAt(nativePath(answerFolder, stagedNameFor(answerFileName(scriptName))))
           == EntryKind::File;
}

AnswerFileResult writeAnswerFile(const QString& answerFolder, const ScriptAnswer& answer,
                                 const QString& shownFolder)
{
    // On the disk before the rename, so that an answer once seen is never lost to a power cut.
    return putAnswerFile(answerFolder, shownFolder, answer,
                         [](const QString& path, const QByteArray& bytes, QString& error) {
                             return writeFileReplacing(path, bytes, error, Durability::SyncedToDisk);
                         });
}

} // namespace plukora
