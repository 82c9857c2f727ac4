#include "driver/anaf_files.h"

#include "driver/error_texts.h"
#include "driver/protocol.h"
#include "platform/ansi_codec.h"

#include <QDir>
#include <QMap>
#include <QSaveFile>

namespace plukora {

namespace {

constexpr uint16_t kJournalSearch = 124;
constexpr uint16_t kJournalRead = 125;
constexpr uint16_t kAnafFiles = 128;
constexpr const char* kZReportDocumentType = "2";

QByteArray fields(std::initializer_list<QByteArray> values)
{
    return protocol::joinFields(QList<QByteArray>(values));
}

std::optional<int> number(const QList<QByteArray>& reply, qsizetype index)
{
    if (index >= reply.size())
        return std::nullopt;
    bool ok = false;
    const int value = reply[index].trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The journal keeps local time without the daylight-saving mark that the program's range text may
// carry; the search takes the date and time alone.
QString journalDate(const QString& rangeText)
{
    QString text = rangeText.trimmed();
    if (text.endsWith(QStringLiteral(" DST"), Qt::CaseInsensitive))
        text.chop(4);
    return text.trimmed();
}

} // namespace

QString safeAnafFileName(const QString& deviceName)
{
    QString name;
    for (QChar c : deviceName) {
        // Separators and drive colons would let a name leave the folder; the rest are characters
        // that no file system the program runs on accepts in a name.
        const bool unsafe
            = c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
        name += unsafe ? QChar(u'_') : c;
    }
    name = name.trimmed();
    while (name.endsWith(u'.'))
        name.chop(1);
    // "." and ".." name folders, and a leading dot hides a file on Unix.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    name = name.trimmed();
    constexpr qsizetype kMaxLength = 200;
    if (name.size() > kMaxLength)
        name.truncate(kMaxLength);
    return name;
}

AnafSession::AnafSession(Command command)
    : m_command(std::move(command))
{
}

bool AnafSession::fail(int32_t code, const QString& message)
{
    m_code = code;
    m_message = message;
    return false;
}

std::optional<QList<QByteArray>> AnafSession::ask(uint16_t command, const QByteArray& data,
                                                  const QString& what)
{
    QByteArray reply;
    QString reason;
    const int32_t code = m_command(command, data, reply, reason);
    if (code != 0) {
        fail(code, QStringLiteral("%1 (command %2): %3").arg(what).arg(command).arg(reason));
        return std::nullopt;
    }
    return protocol::splitFields(reply);
}

bool AnafSession::findZRange(const QString& from, const QString& to, int& firstZ, int& lastZ)
{
    const auto found
        = ask(kJournalSearch,
              fields({encodeAnsi(journalDate(from)), encodeAnsi(journalDate(to)), kZReportDocumentType}),
              QStringLiteral("Searching the electronic journal for Z reports"));
    if (!found)
        return false;
    const std::optional<int> firstDoc = number(*found, 1);
    const std::optional<int> lastDoc = number(*found, 2);
    if (!firstDoc || !lastDoc)
        return fail(driver_error::kBadReply, QStringLiteral("The journal search gave no document numbers"));

    // Document numbers count every document, receipts included: the Z numbers of the two ends have
    // to be read from the documents themselves.
    int* const targets[] = {&firstZ, &lastZ};
    const int docs[] = {*firstDoc, *lastDoc};
    for (int i = 0; i < 2; ++i) {
        const auto doc = ask(kJournalRead, fields({"0", QByteArray::number(docs[i]), kZReportDocumentType}),
                             QStringLiteral("Reading journal document %1").arg(docs[i]));
        if (!doc)
            return false;
        const std::optional<int> z = number(*doc, 4);
        if (!z)
            return fail(driver_error::kBadReply,
                        QStringLiteral("Journal document %1 gave no Z report number").arg(docs[i]));
        *targets[i] = *z;
    }
    return true;
}

bool AnafSession::downloadZRange(int firstZ, int lastZ, const QString& folder)
{
    if (!ask(kAnafFiles, fields({"0", QByteArray::number(firstZ), QByteArray::number(lastZ)}),
             QStringLiteral("Selecting the ANAF files of Z reports %1 to %2").arg(firstZ).arg(lastZ)))
        return false;

    // The register hands out the listing (under an empty name) and then every file, each in one or
    // more parts in a row under its own name, until it says there is no more.
    QList<std::pair<QByteArray, QByteArray>> pieces;
    for (;;) {
        QByteArray reply;
        QString reason;
        const int32_t code = m_command(kAnafFiles, fields({"1"}), reply, reason);
        if (code == protocol::error::kEndOfData)
            break;
        if (code != 0)
            return fail(
                code, QStringLiteral("Reading the ANAF files (command %1): %2").arg(kAnafFiles).arg(reason));
        const QList<QByteArray> parts = protocol::splitFields(reply);
        const QByteArray name = parts.value(1);
        const auto chunk
            = QByteArray::fromBase64Encoding(parts.value(2), QByteArray::AbortOnBase64DecodingErrors);
        if (parts.size() < 3 || !chunk)
            return fail(driver_error::kBadReply,
                        QStringLiteral("The register sent a damaged part of an ANAF file"));
        if (pieces.isEmpty() || pieces.last().first != name)
            pieces.push_back({name, {}});
        pieces.last().second += chunk.decoded;
    }

    if (pieces.isEmpty() || !pieces.first().first.isEmpty())
        return fail(driver_error::kBadReply, QStringLiteral("The register sent no list of ANAF files"));
    QMap<QByteArray, qsizetype> listed;
    for (const QByteArray& line : pieces.first().second.split('\n')) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype semicolon = entry.lastIndexOf(';');
        bool ok = false;
        const qsizetype size = semicolon < 0 ? -1 : entry.mid(semicolon + 1).toLongLong(&ok);
        if (!ok || size < 0)
            return fail(
                driver_error::kBadReply,
                QStringLiteral("The register's list of ANAF files is damaged: %1").arg(decodeAnsi(entry)));
        listed.insert(entry.left(semicolon), size);
    }

    const QDir dir(folder);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const auto& [deviceName, content] = pieces[i];
        const QString shown = decodeAnsi(deviceName);
        if (!listed.contains(deviceName) || listed.value(deviceName) != content.size())
            return fail(driver_error::kBadReply,
                        QStringLiteral("The ANAF file %1 does not match the register's list").arg(shown));
        listed.remove(deviceName);
        const QString name = safeAnafFileName(shown);
        if (name.isEmpty())
            return fail(
                driver_error::kBadReply,
                QStringLiteral("The register named an ANAF file \"%1\" that cannot be written").arg(shown));
        // Written beside and renamed into place: a symbolic link planted under that name is replaced,
        // not followed, and a broken transfer leaves no half-written file.
        QSaveFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return fail(driver_error::kFileError,
                        QStringLiteral("Cannot write %1: %2").arg(dir.filePath(name), file.errorString()));
        m_written.push_back(name);
    }
    if (!listed.isEmpty())
        return fail(driver_error::kBadReply,
                    QStringLiteral("The register listed %1 ANAF files it did not send").arg(listed.size()));
    return true;
}

} // namespace plukora
