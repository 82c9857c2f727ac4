#include "driver/anaf_files.h"

#include "base/ansi_codec.h"
#include "base/protocol.h"
#include "base/register_commands.h"
#include "driver/anaf_file_names.h"
#include "driver/error_texts.h"
#include "platform/safe_write.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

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
// A stream ends with -100003. The client also counts -111015 and -111016 as its end; but these are
// as well the register's refusals while a receipt is open or closed, so here they end a stream only
// once it has handed out data: before that they are a refusal and fail the download. A listed file
// whose stream ends without data fails too. Still a guess: which of the three a register sends; that
// every stream opens with a header text; that a header or a file's name is told from base64 by
// holding "xml"; that a Z report's journal text names its number as "Z-REPORT No. <n>".

namespace {

using command::kAnafFiles;
using command::kJournalRead;
using command::kJournalSearch;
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

bool isReceiptRefusal(int32_t code)
{
    namespace e = protocol::error;
    return code == e::kReceiptOpen || code == e::kReceiptClosed;
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The base64 texts of one stream, in parts of any length, and the labels among them. A label says
// "xml" and either opens the stream, where the register puts its header, or cannot continue the
// base64 that came before it. So base64 that happens to spell "xml" stays data, and a text that is
// neither a label nor base64 is damage, found when the whole is decoded.
class Base64Parts {
public:
    bool isLabel(const QByteArray& text) const
    {
        return text.toLower().contains("xml") && (m_texts == 0 || !continuesData(text));
    }
    void addLabel() { ++m_texts; }
    void addData(const QByteArray& text)
    {
        ++m_texts;
        m_damaged = m_damaged || !continuesData(text);
        m_padded = m_padded || text.endsWith('=');
        m_data += text;
    }
    // The decoded whole, or nothing when a part was not base64 where it stood.
    std::optional<QByteArray> decoded() const
    {
        if (m_damaged)
            return std::nullopt;
        auto result = QByteArray::fromBase64Encoding(m_data, QByteArray::AbortOnBase64DecodingErrors);
        return result ? std::optional<QByteArray>(std::move(result.decoded)) : std::nullopt;
    }
    bool empty() const { return m_data.isEmpty(); }
    // The bytes that the data so far decode to, padding aside.
    qsizetype decodedSize() const
    {
        qsizetype chars = m_data.size();
        while (chars > 0 && m_data[chars - 1] == '=')
            --chars;
        return chars * 3 / 4;
    }

private:
    // Base64 characters, and "=" only as the padding that ends the whole.
    bool continuesData(const QByteArray& text) const
    {
        if (m_padded)
            return false;
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == '=')
            --end;
        const qsizetype padding = text.size() - end;
        if (padding > 2 || (padding > 0 && (m_data.size() + text.size()) % 4 != 0))
            return false;
        return std::all_of(text.begin(), text.begin() + end, isBase64Character);
    }

    QByteArray m_data;
    int m_texts = 0;
    bool m_padded = false;
    bool m_damaged = false;
};

// A label that names a file, not a mere header such as "XML LIST".
bool namesAFile(const QString& label)
{
    return label.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) || label.contains(u'/')
           || label.contains(u'\\');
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

AnafSession::AnafSession(Command command, AnafLimits limits, const Clock& clock)
    : m_command(std::move(command))
    , m_limits(limits)
    , m_clock(clock)
    , m_deadline(clock.steadyNow() + std::chrono::milliseconds(limits.timeMs))
{
}

bool AnafSession::fail(int32_t code, const QString& message)
{
    m_code = code;
    m_message = message;
    return false;
}

void AnafSession::tell(DudeDriver::ProgressEvent event, int64_t fileBytes)
{
    if (!m_progress)
        return;
    DudeDriver::DownloadProgress progress;
    progress.event = event;
    progress.filesDone = m_filesDone;
    progress.filesTotal = m_filesTotal;
    // A file complete already counts in the files done.
    progress.bytesReceived
        = m_bytesDone + (event == DudeDriver::ProgressEvent::SecondComplete ? 0 : fileBytes);
    progress.fileBytes = fileBytes;
    progress.fileName = m_fileUnderWay.toStdU16String();
    m_progress(progress);
}

bool AnafSession::withinBounds()
{
    // Before a command goes out, never while one waits for its reply: the register is left between
    // two commands, and the next download starts afresh with its own selection.
    if (m_cancelled && m_cancelled())
        return fail(DudeDriver::kDownloadCancelled,
                    QStringLiteral("ANAF download cancelled after %1 files").arg(m_written.size()));
    if (m_replies >= m_limits.replies)
        return fail(driver_error::kBadReply,
                    QStringLiteral("The register was asked %1 times and the download is not done; it stopped "
                                   "there")
                        .arg(m_replies));
    if (m_clock.steadyNow() >= m_deadline)
        return fail(driver_error::kBadReply,
                    QStringLiteral("The download took longer than %1 seconds and was stopped there")
                        .arg(m_limits.timeMs / 1000.0));
    ++m_replies;
    return true;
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
    if (!withinBounds())
        return false;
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
                             const std::function<Part(const QByteArray&)>& take)
{
    qsizetype bytes = 0;
    bool dataSeen = false;
    for (int calls = 0;; ++calls) {
        if (calls == m_limits.callsPerStream)
            return fail(
                driver_error::kBadReply,
                QStringLiteral("The register did not finish %1 after %2 parts").arg(stream.what).arg(calls));
        if (!withinBounds())
            return false;
        QByteArray reply;
        QString reason;
        const int32_t code = m_command(stream.command, next, reply, reason);
        if (code == protocol::error::kEndOfData || (dataSeen && isReceiptRefusal(code)))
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
        switch (take(text)) {
        case Part::Failed: return false;
        case Part::Data: dataSeen = true; break;
        case Part::Label: break;
        }
    }
}

std::optional<QByteArray>
AnafSession::readBase64Stream(const Stream& stream, bool listedFile,
                              const std::function<bool(const QByteArray&)>& acceptLabel)
{
    Base64Parts parts;
    const bool read = readStream(stream, fields({"1"}), [&](const QByteArray& text) {
        if (!parts.isLabel(text)) {
            parts.addData(text);
            if (listedFile)
                tell(DudeDriver::ProgressEvent::SecondLoop, parts.decodedSize());
            return Part::Data;
        }
        parts.addLabel();
        return acceptLabel(text) ? Part::Label : Part::Failed;
    });
    if (!read)
        return std::nullopt;
    if (listedFile && parts.empty()) {
        fail(driver_error::kBadReply,
             QStringLiteral("The register listed %1 but sent it empty").arg(stream.what));
        return std::nullopt;
    }
    std::optional<QByteArray> decoded = parts.decoded();
    if (!decoded)
        fail(driver_error::kBadReply,
             QStringLiteral("The register sent %1 damaged (not base64)").arg(stream.what));
    return decoded;
}

std::optional<QList<AnafSession::ListedFile>> AnafSession::readListing(int firstZ, int lastZ)
{
    if (!ask(kAnafFiles, fields({"0", QByteArray::number(firstZ), QByteArray::number(lastZ)}),
             QStringLiteral("Selecting the ANAF files of Z reports %1 to %2").arg(firstZ).arg(lastZ)))
        return std::nullopt;
    const QString what = QStringLiteral("the list of ANAF files");
    const std::optional<QByteArray> listing = readBase64Stream({kAnafFiles, what, m_limits.listingBytes},
                                                               false, [](const QByteArray&) { return true; });
    if (!listing)
        return std::nullopt;

    QList<ListedFile> files;
    QXmlStreamReader xml(*listing);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"file") {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            const QString saveAs = xml.attributes().value(QLatin1String("saveas")).toString();
            if (name.isEmpty()) {
                fail(driver_error::kBadReply,
                     QStringLiteral("The register listed an ANAF file without a name"));
                return std::nullopt;
            }
            if (files.size() == m_limits.files) {
                fail(driver_error::kBadReply,
                     QStringLiteral("The register listed more than %1 ANAF files").arg(m_limits.files));
                return std::nullopt;
            }
            files.push_back({encodeAnsi(name), saveAs});
        }
    }
    if (xml.hasError()) {
        fail(driver_error::kBadReply,
             QStringLiteral("The register sent %1 damaged: %2").arg(what, xml.errorString()));
        return std::nullopt;
    }
    return files;
}

std::optional<QByteArray> AnafSession::readFile(const ListedFile& file)
{
    const QString shown = decodeAnsi(file.name);
    if (!ask(kAnafFiles, fields({"0", file.name}), QStringLiteral("Selecting the ANAF file %1").arg(shown)))
        return std::nullopt;
    const QString what = QStringLiteral("the ANAF file %1").arg(shown);
    // A label that names a file must name this one: as listed, without its folder, or as to be saved.
    // Any other label is a header.
    const QStringList expected = {shown, baseName(shown), file.saveAs};
    return readBase64Stream({kAnafFiles, what, m_limits.fileBytes}, true, [&](const QByteArray& label) {
        const QString named = decodeAnsi(label).trimmed();
        if (namesAFile(named) && !expected.contains(named, Qt::CaseInsensitive))
            return fail(
                driver_error::kBadReply,
                QStringLiteral("Asked for %1, the register sent a part of \"%2\", which the list does not "
                               "name there")
                    .arg(what, named));
        return true;
    });
}

std::optional<QStringList> AnafSession::nameFiles(const QList<ListedFile>& listed)
{
    QStringList names;
    DistinctNames distinct;
    for (const ListedFile& file : listed) {
        const QString shown = decodeAnsi(file.name);
        if (fields({"0", file.name}).size() > protocol::kMaxRequestData) {
            fail(driver_error::kBadReply,
                 QStringLiteral("The register listed the ANAF file %1, whose name is "
                                "too long to ask for in one frame")
                     .arg(shown));
            return std::nullopt;
        }
        // A folder in the suggested name, or in the listed name when none is suggested, is kept in
        // the file's name: files of two folders with one name stay told apart.
        const QString suggested = file.saveAs.isEmpty() ? shown : file.saveAs;
        const QString safe = safeAnafFileName(suggested);
        if (safe.isEmpty()) {
            fail(driver_error::kBadReply,
                 QStringLiteral("The register named an ANAF file \"%1\" that cannot be written")
                     .arg(suggested));
            return std::nullopt;
        }
        names.push_back(distinct.take(safe));
    }
    return names;
}

bool AnafSession::downloadZRange(int firstZ, int lastZ, const QString& folder)
{
    const std::optional<QList<ListedFile>> listed = readListing(firstZ, lastZ);
    if (!listed)
        return false;
    const std::optional<QStringList> names = nameFiles(*listed);
    if (!names)
        return false;
    using Event = DudeDriver::ProgressEvent;
    m_filesTotal = int32_t(listed->size());
    tell(Event::FirstInit);
    QList<QByteArray> contents;
    bool cancelled = false;
    for (const ListedFile& file : *listed) {
        m_fileUnderWay = decodeAnsi(file.name);
        tell(Event::SecondInit);
        std::optional<QByteArray> content = readFile(file);
        if (!content && m_code == DudeDriver::kDownloadCancelled) {
            cancelled = true;
            break;
        }
        if (!content)
            return false;
        ++m_filesDone;
        m_bytesDone += content->size();
        tell(Event::SecondComplete, content->size());
        m_fileUnderWay.clear();
        tell(Event::FirstLoop);
        contents.push_back(std::move(*content));
    }

    // Files are written once they all arrived, so that a download that fails leaves the folder as it
    // was. One the operator cancelled keeps those that arrived whole; the one under way never reached
    // the disk. Two names of one download that clean to one, or differ in case only, do not overwrite
    // each other; a file left by an earlier download is replaced.
    const QDir dir(folder);
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QString path = dir.filePath((*names)[i]);
        QString error;
        if (!writeFileReplacing(path, contents[i], error))
            return fail(driver_error::kFileError, QStringLiteral("Cannot write %1: %2").arg(path, error));
        m_written.push_back((*names)[i]);
    }
    if (cancelled)
        return fail(DudeDriver::kDownloadCancelled,
                    QStringLiteral("ANAF download cancelled after %1 files").arg(m_written.size()));
    tell(Event::FirstComplete);
    return true;
}

std::optional<int> AnafSession::zNumberOfDocument(int document)
{
    const QString what = QStringLiteral("journal document %1").arg(document);
    if (!ask(kJournalRead, fields({"20", QByteArray::number(document), QByteArray::number(document)}),
             QStringLiteral("Selecting %1").arg(what)))
        return std::nullopt;
    static const QRegularExpression zLine(QStringLiteral("Z-REPORT\\s+No\\.?\\s*(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    std::optional<int> found;
    const bool read = readStream({kJournalRead, what, kJournalDocumentBytes}, fields({"21", "", ""}),
                                 [&](const QByteArray& line) {
                                     const QRegularExpressionMatch match = zLine.match(decodeAnsi(line));
                                     if (match.hasMatch() && !found)
                                         found = match.captured(1).toInt();
                                     return Part::Data;
                                 });
    if (!read)
        return std::nullopt;
    if (!found)
        fail(driver_error::kBadReply, QStringLiteral("The register's %1 names no Z report").arg(what));
    return found;
}

std::optional<AnafSession::ZRange> AnafSession::findZRange(const QString& from, const QString& to)
{
    QList<QByteArray> found;
    if (!ask(kJournalSearch,
             fields({encodeAnsi(journalDate(from)), encodeAnsi(journalDate(to)), kZReportDocumentType}),
             QStringLiteral("Searching the electronic journal for Z reports"), &found))
        return std::nullopt;
    const std::optional<int> firstDoc = number(found, 4);
    const std::optional<int> lastDoc = number(found, 6);
    if (!firstDoc || !lastDoc) {
        fail(driver_error::kBadReply, QStringLiteral("The journal search gave no document numbers"));
        return std::nullopt;
    }
    // Document numbers count every document, receipts included: the Z numbers of the two ends have
    // to be read from the documents themselves.
    const std::optional<int> firstZ = zNumberOfDocument(*firstDoc);
    if (!firstZ)
        return std::nullopt;
    const std::optional<int> lastZ = zNumberOfDocument(*lastDoc);
    if (!lastZ)
        return std::nullopt;
    return ZRange{*firstZ, *lastZ};
}

} // namespace plukora
