#include "resident/answer_file.h"

#include "base/ansi_codec.h"
#include "platform/own_file.h"
#include "platform/safe_write.h"

#include <QDir>
#include <QRegularExpression>

#include <functional>

namespace plukora {

namespace {

QString onOneLine(const QString& text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
    return QString(text).replace(lineBreak, QStringLiteral(" "));
}

// An answer file's path as a message shows it: in the system's own form (backslashes on Windows,
// where the folder from the settings and the name would otherwise meet at a slash).
QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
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

// Writes the answer's bytes to its path in the answer folder with `put`; the reason it could not be.
AnswerFileResult
putAnswerFile(const QString& answerFolder, const ScriptAnswer& answer,
              const std::function<bool(const QString& path, const QByteArray& bytes, QString& error)>& put)
{
    try {
        const QString name = answerFileName(answer.scriptName);
        if (name.isEmpty())
            return {
                false,
                QStringLiteral("No answer file can be named after the script \"%1\"").arg(answer.scriptName)};
        const QString path = answerFolder + u'/' + name;
        QString error;
        if (!put(path, answerFileText(answer), error))
            return {false,
                    QStringLiteral("The answer file %1 cannot be written: %2").arg(shownPath(path), error)};
        return {true, {}};
    } catch (const std::exception& error) {
        return {false, QString::fromLocal8Bit(error.what())};
    }
}

} // namespace

AnswerFileResult stageAnswerFile(const QString& answerFolder, const ScriptAnswer& answer)
{
    return putAnswerFile(answerFolder, answer, stageFileBeside);
}

AnswerFileResult placeAnswerFile(const QString& answerFolder, const QString& scriptName)
{
    const QString path = answerFolder + u'/' + answerFileName(scriptName);
    QString error;
    if (!placeStagedFile(path, error))
        return {false,
                QStringLiteral("The answer file %1 cannot be put in place: %2").arg(shownPath(path), error)};
    return {true, {}};
}

bool answerFileStaged(const QString& answerFolder, const QString& scriptName)
{
    return entryKindAt(answerFolder + u'/' + stagedNameFor(answerFileName(scriptName))) == EntryKind::File;
}

AnswerFileResult writeAnswerFile(const QString& answerFolder, const ScriptAnswer& answer)
{
    // On the disk before the rename, so that an answer once seen is never lost to a power cut.
    return putAnswerFile(answerFolder, answer,
                         [](const QString& path, const QByteArray& bytes, QString& error) {
                             return writeFileReplacing(path, bytes, error, Durability::SyncedToDisk);
                         });
}

} // namespace plukora
