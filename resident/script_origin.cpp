#include "resident/script_origin.h"

#include "platform/own_file.h"
#include "platform/safe_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace plukora {

namespace {

// The record's lines after the name: one mark or one keyed line each. A record of an older release
// holds the name and the marks only.
const QByteArray kAnsweredMark = QByteArrayLiteral("answered");
const QByteArray kRanMark = QByteArrayLiteral("ran");
const QByteArray kFollowedMark = QByteArrayLiteral("followed");
const QByteArray kStagedMark = QByteArrayLiteral("staged");
const QByteArray kStepKey = QByteArrayLiteral("step ");
const QByteArray kCauseKey = QByteArrayLiteral("cause ");
const QByteArray kAnswerKey = QByteArrayLiteral("answer ");
// Far more than a name, a step and two messages take; anything longer is not a record of ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// A message on one line of the record: its breaks are the answer's spaces anyway.
QByteArray oneLine(const QString& text)
{
    QString flat = text;
    flat.replace(u'\r', u' ').replace(u'\n', u' ');
    return flat.toUtf8();
}

QByteArray stepLine(const ReceiptStep& s)
{
    QList<QByteArray> numbers;
    for (const int32_t n : {s.line, s.command, int32_t(s.kind), s.receiptsInScript, s.receiptsClosed,
                            s.changesBefore, s.before.open, s.before.number})
        numbers.append(QByteArray::number(n));
    return kStepKey + numbers.join(' ');
}

std::optional<ReceiptStep> readStep(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() != 8)
        return std::nullopt;
    int32_t n[8];
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        n[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (n[2] < int32_t(ReceiptStep::Kind::Opens) || n[2] > int32_t(ReceiptStep::Kind::Other))
        return std::nullopt;
    ReceiptStep step{.line = n[0],
                     .command = n[1],
                     .kind = ReceiptStep::Kind(n[2]),
                     .receiptsInScript = n[3],
                     .receiptsClosed = n[4],
                     .changesBefore = n[5]};
    step.before.open = n[6];
    step.before.number = n[7];
    return step;
}

// "answer <code>\t<when, ms since the epoch>\t<label>\t<message>"
std::optional<DecidedAnswer> readAnswer(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split('\t');
    if (parts.size() < 4)
        return std::nullopt;
    bool codeOk = false;
    bool whenOk = false;
    DecidedAnswer answer;
    answer.code = parts[0].toInt(&codeOk);
    const qint64 ms = parts[1].toLongLong(&whenOk);
    if (!codeOk || !whenOk)
        return std::nullopt;
    answer.when = QDateTime::fromMSecsSinceEpoch(ms);
    answer.asideLabel = QString::fromUtf8(parts[2]);
    answer.message = QString::fromUtf8(text.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3));
    return answer;
}

} // namespace

QString scriptOriginPath(const QString& nativeWorkingFile)
{
    return QFileInfo(nativeWorkingFile).dir().filePath(QLatin1String(kScriptOriginName));
}

bool recordScriptOrigin(const QString& nativeWorkingFile, const ScriptOrigin& origin, QString* error)
{
    // Written whole under a temporary name, on the disk before it is renamed: a crash leaves either the
    // old record or the new one, never a part. Whatever stood under the name is replaced, not followed.
    QList<QByteArray> lines{origin.name.toUtf8()};
    if (origin.answered)
        lines.append(kAnsweredMark);
    if (origin.ran)
        lines.append(kRanMark);
    if (origin.followed)
        lines.append(kFollowedMark);
    if (origin.answerStaged)
        lines.append(kStagedMark);
    if (origin.step)
        lines.append(stepLine(*origin.step));
    if (!origin.cause.isEmpty() || origin.causeCode != 0)
        lines.append(kCauseKey + QByteArray::number(origin.causeCode) + '\t' + oneLine(origin.cause));
    if (const std::optional<DecidedAnswer>& a = origin.answer)
        lines.append(kAnswerKey + QByteArray::number(a->code) + '\t'
                     + QByteArray::number(a->when.toMSecsSinceEpoch()) + '\t' + a->asideLabel.toUtf8() + '\t'
                     + oneLine(a->message));
    QString reason;
    const bool written = writeFileReplacing(scriptOriginPath(nativeWorkingFile), lines.join('\n') + '\n',
                                            reason, Durability::SyncedToDisk);
    if (error)
        *error = reason;
    return written;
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
        const QByteArray& line = lines[i];
        origin.answered = origin.answered || line == kAnsweredMark;
        origin.ran = origin.ran || line == kRanMark;
        origin.followed = origin.followed || line == kFollowedMark;
        origin.answerStaged = origin.answerStaged || line == kStagedMark;
        if (line.startsWith(kStepKey))
            origin.step = readStep(line.mid(kStepKey.size()));
        else if (line.startsWith(kCauseKey)) {
            const QByteArray rest = line.mid(kCauseKey.size());
            const qsizetype tab = rest.indexOf('\t');
            origin.causeCode = rest.left(tab).toInt();
            origin.cause = tab < 0 ? QString() : QString::fromUtf8(rest.mid(tab + 1));
        } else if (line.startsWith(kAnswerKey))
            origin.answer = readAnswer(line.mid(kAnswerKey.size()));
    }
    return origin;
}

void forgetScriptOrigin(const QString& nativeWorkingFile)
{
    // A plain file or a link is removed as the entry itself; a link's target is never touched.
    QFile::remove(scriptOriginPath(nativeWorkingFile));
}

} // namespace plukora
