#include "device/script_buffer.h"

#include "device/errors.h"
#include "platform/ansi_codec.h"
#include "platform/file_services.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace plukora {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';
constexpr char16_t kLineSeparator = u'\u2028';

QString decodeUnicode(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    // The caller has taken the mark off; a second mark is text and stays. Stateless makes a sequence
    // cut short at the end come out as a replacement character instead of vanishing.
    QStringDecoder decoder(encoding,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Whether any of the four UTF-16 units packed in `block` may end a line: CR and LF are the only breaks
// below 0x0E, and the other is U+2028. The test per 16-bit lane is the classic "has a lane below n"
// and "has a zero lane" bit trick; it may answer yes for a block without a break (the caller then looks
// at each unit) but never no for one with a break.
constexpr bool mayHoldBreak(uint64_t block)
{
    constexpr uint64_t ones = 0x0001'0001'0001'0001;
    constexpr uint64_t highBits = 0x8000'8000'8000'8000;
    const uint64_t controls = (block - 0x0E * ones) & ~block & highBits;
    const uint64_t separators = block ^ (uint64_t{kLineSeparator} * ones);
    return (controls | ((separators - ones) & ~separators & highBits)) != 0;
}

static_assert(!mayHoldBreak(0x0041'0042'0043'0044));
static_assert(mayHoldBreak(0x0041'000A'0043'0044));
static_assert(mayHoldBreak(0x000D'0042'0043'0044));
static_assert(mayHoldBreak(0x0041'0042'2028'0044));
static_assert(!mayHoldBreak(0x000E'2027'2029'FFFF));

bool startsWithByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

} // namespace

ScriptBuffer::ScriptBuffer()
{
    // The backslash-t pairs are the script language's own escapes, not tabs.
    takeText(u"48,1\\t0001\\t1\\t\\t\\t\r\n"
             u"49,Oranges\\t2\\t0.01\\t2.543\\t2\\t22.25\\t0\\tkg\\t\r\n"
             u"53,\\t\\t\r\n"
             u"56");
}

void ScriptBuffer::clear()
{
    m_text.clear();
    forgetLines();
}

void ScriptBuffer::loadFromFile(const QString& nativePath)
{
    // A file in the code page is decoded piece by piece as it is read, straight into the buffer's own
    // storage. A file that starts with a byte-order mark (or might: a first piece too short to tell)
    // is gathered whole and decoded by its mark.
    std::optional<AnsiPieceDecoder> ansi;
    std::optional<QByteArray> marked;
    qint64 size = -1;
    const FileStatus status = readFileDenyingWritersInPieces(
        nativePath,
        [&](qint64 sizeAtOpen) {
            size = std::max<qint64>(sizeAtOpen, 0);
            forgetLines();
            m_text.clear();
        },
        [&](QByteArrayView piece) {
            if (!ansi && !marked) {
                if (piece.size() < 3 || startsWithByteOrderMark(piece))
                    marked.emplace().reserve(static_cast<qsizetype>(size));
                else
                    ansi.emplace(m_text, static_cast<size_t>(size));
            }
            if (ansi)
                ansi->decode(piece);
            else
                marked->append(piece);
        });
    if (!status.ok()) {
        if (size >= 0)
            clear(); // a read that failed midway leaves no part of the file behind
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(nativePath, status.reason())
                            .toStdString());
    }
    if (marked)
        loadBytes(*marked);
    else if (ansi && !ansi->finish())
        mendBreaks();
}

void ScriptBuffer::loadBytes(QByteArrayView bytes)
{
    forgetLines();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return takeText(decodeUnicode(QStringConverter::Utf8, bytes.sliced(3)));
    if (bytes.startsWith("\xFF\xFE"))
        return takeText(decodeUnicode(QStringConverter::Utf16LE, bytes.sliced(2)));
    if (bytes.startsWith("\xFE\xFF"))
        return takeText(decodeUnicode(QStringConverter::Utf16BE, bytes.sliced(2)));
    m_text.clear();
    AnsiPieceDecoder ansi(m_text, static_cast<size_t>(bytes.size()));
    ansi.decode(bytes);
    if (!ansi.finish())
        mendBreaks();
}

void ScriptBuffer::mendBreaks()
{
    const WideText decoded = std::exchange(m_text, {});
    takeText(QStringView(decoded.data(), static_cast<qsizetype>(decoded.size())));
}

void ScriptBuffer::forgetLines()
{
    m_lines.clear();
    m_linesKnown = false;
}

void ScriptBuffer::takeText(QStringView text)
{
    const char16_t* const chars = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    m_text.clear();
    m_text.reserve(static_cast<size_t>(size));
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        // Most of a script is ordinary text: pass over it four units at a time.
        uint64_t block;
        while (i + 4 <= size && (std::memcpy(&block, chars + i, sizeof block), !mayHoldBreak(block)))
            i += 4;
        if (i == size)
            break;
        char16_t c = chars[i];
        if (c != kCr && c != kLf && c != kLineSeparator) {
            ++i;
            continue;
        }
        m_text.insert(m_text.end(), chars + start, chars + i);
        m_text.insert(m_text.end(), {kCr, kLf});
        ++i;
        // U+2028 swallows one CR, LF or CR LF right behind it; LF CR stays two breaks.
        if (c == kLineSeparator && i < size && (chars[i] == kCr || chars[i] == kLf))
            c = chars[i++];
        if (c == kCr && i < size && chars[i] == kLf)
            ++i;
        start = i;
    }
    m_text.insert(m_text.end(), chars + start, chars + size);
}

const std::vector<ScriptBuffer::Span>& ScriptBuffer::spans() const
{
    if (m_linesKnown)
        return m_lines;
    // The text holds no break but its CR LF pairs, so they alone separate the lines; a text that
    // ends with one has an empty last line, and an empty text has no lines.
    m_lines.clear();
    const qsizetype size = static_cast<qsizetype>(m_text.size());
    if (size > 0) {
        const std::u16string_view text = wideText();
        qsizetype start = 0;
        for (size_t at = text.find(u"\r\n"); at != std::u16string_view::npos;
             at = text.find(u"\r\n", at + 2)) {
            m_lines.push_back({start, static_cast<qsizetype>(at) - start});
            start = static_cast<qsizetype>(at) + 2;
        }
        m_lines.push_back({start, size - start});
    }
    m_linesKnown = true;
    return m_lines;
}

QStringView ScriptBuffer::line(qsizetype index) const
{
    const Span& span = spans().at(static_cast<size_t>(index));
    return QStringView(m_text.data() + span.start, span.length);
}

QStringList ScriptBuffer::lines() const
{
    QStringList result;
    result.reserve(lineCount());
    for (qsizetype i = 0; i < lineCount(); ++i)
        result.append(line(i).toString());
    return result;
}

QString ScriptBuffer::text() const
{
    return QStringView(wideText()).toString();
}

} // namespace plukora
