#include "driver/anaf_files.h"

#include "driver/error_texts.h"
#include "driver/protocol.h"
#include "platform/ansi_codec.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>

namespace plukora {

// The conversation, as the public client reads it:
//
//   128 "0" FirstZ LastZ            prepares the listing of the files of those Z reports
//   128 "1", repeated               hands out the listing: a header text that holds "XML", then the
//                                   listing's base64 text in parts; the listing is the XML
//                                   <list><dir><file name=".." saveas=".."/>..</dir></list>
//   128 "0" Name                    selects one listed file
//   128 "1", repeated               hands out the file: a text holding its name, then its base64 text
//                                   in parts
//   124 Start End DocType           the first and last journal document of that kind in a period, in
//                                   the reply's fifth and seventh fields (the code is the first)
//   125 "20" First Last             selects journal documents First..Last
//   125 "21", repeated              hands out their text, one line per reply
//
// Every stream ends with a negative code; the client counts -100003, -111015 and -111016 as the end
// and every other negative code as a failure. Still a guess: which of the three a register sends;
// that a header or name text is told from base64 by holding "xml" (base64 has no '.', ' ' or '_'); that
// a Z report's journal text names its number as "Z-REPORT No. <n>".

namespace {

constexpr uint16_t kJournalSearch = 124;
constexpr uint16_t kJournalRead = 125;
constexpr uint16_t kAnafFiles = 128;
constexpr const char* kZReportDocumentType = "2";
constexpr qsizetype kJournalDocumentBytes = 1 << 20;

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

bool isEndOfStream(int32_t code)
{
    namespace e = protocol::error;
    return code == e::kEndOfData || code == e::kReceiptOpen || code == e::kReceiptClosed;
}

bool isBase64(const QByteArray& text)
{
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                        || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

// A header or a file's name among the parts: it says "xml" and cannot be base64.
bool isLabel(const QByteArray& text)
{
    return text.toLower().contains("xml") && !isBase64(text);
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

QString baseName(const QString& deviceName)
{
    const qsizetype cut = std::max(deviceName.lastIndexOf(u'/'), deviceName.lastIndexOf(u'\\'));
    return deviceName.mid(cut + 1);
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

QString distinctFileName(const QString& name, const QStringList& taken)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 2; taken.contains(candidate, Qt::CaseInsensitive); ++n)
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    return candidate;
}

AnafSession::AnafSession(Command command, AnafLimits limits)
    : m_command(std::move(command))
    , m_limits(limits)
{
}

bool AnafSession::fail(int32_t code, const QString& message)
{
    m_code = code;
    m_message = message;
    return false;
}

bool AnafSession::ask(uint16_t command, const QByteArray& data, const QString& what,
                      QList<QByteArray>* replyFields)
{
    if (data.size() > protocol::kMaxRequestData)
        return fail(driver_error::kScriptSyntax,
                    QStringLiteral("%1: the data are too long for one frame (%2 bytes, at most %3)")
                        .arg(what)
                        .arg(data.size())
                        .arg(protocol::kMaxRequestData));
    QByteArray reply;
    QString reason;
    const int32_t code = m_command(command, data, reply, reason);
    if (code != 0)
        return fail(code, QStringLiteral("%1 (command %2): %3").arg(what).arg(command).arg(reason));
    if (replyFields)
        *replyFields = protocol::splitFields(reply);
    return true;
}

bool AnafSession::readStream(const Stream& stream, QByteArray next,
                             const std::function<bool(const QByteArray&)>& take)
{
    qsizetype bytes = 0;
    for (int calls = 0;; ++calls) {
        if (calls == m_limits.callsPerStream)
            return fail(
                driver_error::kBadReply,
                QStringLiteral("The register did not finish %1 after %2 parts").arg(stream.what).arg(calls));
        QByteArray reply;
        QString reason;
        const int32_t code = m_command(stream.command, next, reply, reason);
        if (isEndOfStream(code))
            return true;
        if (code != 0)
            return fail(code, QStringLiteral("Reading %1 (command %2): %3")
                                  .arg(stream.what)
                                  .arg(stream.command)
                                  .arg(reason));
        const QByteArray text = protocol::splitFields(reply).value(1);
        if (text.isEmpty())
            return fail(driver_error::kBadReply,
                        QStringLiteral("The register sent an empty part of %1").arg(stream.what));
        bytes += text.size();
        m_totalBytes += text.size();
        if (bytes > stream.maxBytes)
            return fail(driver_error::kBadReply,
                        QStringLiteral("The register kept sending %1: more than %2 bytes, far more than a "
                                       "register holds")
                            .arg(stream.what)
                            .arg(stream.maxBytes));
        if (m_totalBytes > m_limits.totalBytes)
            return fail(driver_error::kBadReply,
                        QStringLiteral("The download grew past %1 bytes; the register does not stop sending")
                            .arg(m_limits.totalBytes));
        if (!take(text))
            return false;
    }
}

bool AnafSession::readListing(int firstZ, int lastZ, QList<ListedFile>& files)
{
    if (!ask(kAnafFiles, fields({"0", QByteArray::number(firstZ), QByteArray::number(lastZ)}),
             QStringLiteral("Selecting the ANAF files of Z reports %1 to %2").arg(firstZ).arg(lastZ)))
        return false;
    const QString what = QStringLiteral("the list of ANAF files");
    QByteArray base64;
    const bool read
        = readStream({kAnafFiles, what, m_limits.listingBytes}, fields({"1"}), [&](const QByteArray& text) {
              if (!isLabel(text))
                  base64 += text;
              return true;
          });
    if (!read)
        return false;

    const auto listing = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!listing)
        return fail(driver_error::kBadReply,
                    QStringLiteral("The register sent %1 damaged (not base64)").arg(what));
    QXmlStreamReader xml(listing.decoded);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"file") {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            const QString saveAs = xml.attributes().value(QLatin1String("saveas")).toString();
            if (name.isEmpty())
                return fail(driver_error::kBadReply,
                            QStringLiteral("The register listed an ANAF file without a name"));
            if (files.size() == m_limits.files)
                return fail(
                    driver_error::kBadReply,
                    QStringLiteral("The register listed more than %1 ANAF files").arg(m_limits.files));
            files.push_back({encodeAnsi(name), saveAs});
        }
    }
    if (xml.hasError())
        return fail(driver_error::kBadReply,
                    QStringLiteral("The register sent %1 damaged: %2").arg(what, xml.errorString()));
    return true;
}

bool AnafSession::readFile(const ListedFile& file, QByteArray& content)
{
    const QString shown = decodeAnsi(file.name);
    if (!ask(kAnafFiles, fields({"0", file.name}), QStringLiteral("Selecting the ANAF file %1").arg(shown)))
        return false;
    const QString what = QStringLiteral("the ANAF file %1").arg(shown);
    // The register may label the parts with the name it listed, that name without its folder, or the
    // name to save under.
    const QStringList expected = {shown, baseName(shown), file.saveAs};
    QByteArray base64;
    const bool read
        = readStream({kAnafFiles, what, m_limits.fileBytes}, fields({"1"}), [&](const QByteArray& text) {
              if (!isLabel(text)) {
                  base64 += text;
                  return true;
              }
              const QString named = decodeAnsi(text).trimmed();
              if (!expected.contains(named, Qt::CaseInsensitive))
                  return fail(driver_error::kBadReply,
                              QStringLiteral(
                                  "Asked for %1, the register sent a part of \"%2\", which the list does not "
                                  "name there")
                                  .arg(what, named));
              return true;
          });
    if (!read)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return fail(driver_error::kBadReply,
                    QStringLiteral("The register sent %1 damaged (not base64)").arg(what));
    content = decoded.decoded;
    return true;
}

bool AnafSession::downloadZRange(int firstZ, int lastZ, const QString& folder)
{
    QList<ListedFile> listed;
    if (!readListing(firstZ, lastZ, listed))
        return false;
    QList<QByteArray> contents;
    for (const ListedFile& file : listed) {
        QByteArray content;
        if (!readFile(file, content))
            return false;
        contents.push_back(std::move(content));
    }

    const QDir dir(folder);
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const QString shown = decodeAnsi(listed[i].name);
        const QString suggested = listed[i].saveAs.isEmpty() ? baseName(shown) : listed[i].saveAs;
        const QString safe = safeAnafFileName(suggested);
        if (safe.isEmpty())
            return fail(driver_error::kBadReply,
                        QStringLiteral("The register named an ANAF file \"%1\" that cannot be written")
                            .arg(suggested));
        // Two names of one download that clean to one, or differ in case only, must not overwrite
        // each other; a file left by an earlier download is replaced.
        const QString name = distinctFileName(safe, m_written);
        // Written beside and renamed into place: a symbolic link planted under that name is replaced,
        // not followed, and a failed write leaves no half-written file. Unbuffered, so that a write
        // the file system refuses (a full disk) fails here: a buffered save file flushes only in
        // commit, which does not notice that the flush failed and would keep an empty file.
        QSaveFile out(dir.filePath(name));
        const QByteArray& content = contents[i];
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(content) != content.size()
            || !out.commit())
            return fail(driver_error::kFileError,
                        QStringLiteral("Cannot write %1: %2").arg(dir.filePath(name), out.errorString()));
        m_written.push_back(name);
    }
    return true;
}

bool AnafSession::zNumberOfDocument(int document, int& z)
{
    const QString what = QStringLiteral("journal document %1").arg(document);
    if (!ask(kJournalRead, fields({"20", QByteArray::number(document), QByteArray::number(document)}),
             QStringLiteral("Selecting %1").arg(what)))
        return false;
    static const QRegularExpression zLine(QStringLiteral("Z-REPORT\\s+No\\.?\\s*(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    std::optional<int> found;
    const bool read = readStream({kJournalRead, what, kJournalDocumentBytes}, fields({"21", "", ""}),
                                 [&](const QByteArray& line) {
                                     const QRegularExpressionMatch match = zLine.match(decodeAnsi(line));
                                     if (match.hasMatch() && !found)
                                         found = match.captured(1).toInt();
                                     return true;
                                 });
    if (!read)
        return false;
    if (!found)
        return fail(driver_error::kBadReply, QStringLiteral("The register's %1 names no Z report").arg(what));
    z = *found;
    return true;
}

bool AnafSession::findZRange(const QString& from, const QString& to, int& firstZ, int& lastZ)
{
    QList<QByteArray> found;
    if (!ask(kJournalSearch,
             fields({encodeAnsi(journalDate(from)), encodeAnsi(journalDate(to)), kZReportDocumentType}),
             QStringLiteral("Searching the electronic journal for Z reports"), &found))
        return false;
    const std::optional<int> firstDoc = number(found, 4);
    const std::optional<int> lastDoc = number(found, 6);
    if (!firstDoc || !lastDoc)
        return fail(driver_error::kBadReply, QStringLiteral("The journal search gave no document numbers"));
    // Document numbers count every document, receipts included: the Z numbers of the two ends have
    // to be read from the documents themselves.
    return zNumberOfDocument(*firstDoc, firstZ) && zNumberOfDocument(*lastDoc, lastZ);
}

} // namespace plukora
