#include "core/script_buffer.h"

#include "base/ansi_codec.h"
#include "core/errors.h"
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

// Room for a decoded text of `units` units and the CR that each of its breaks may still need
// (mendBreaks), for lines of 2 units or more ("56" and its LF make 3): such a text is then mended where
// it lies, never copied into a bigger array, which would hold the text twice over at once. Pages that
// stay unused are address space only; a text of empty lines alone is moved into a bigger array once.
size_t roomToMend(size_t units)
{
    return units + units / 2;
}

// Decodes straight into `text`. The caller has taken the mark off; a second mark is text and stays.
// Stateless makes a sequence cut short at the end come out as a replacement character instead of
// vanishing.
void decodeUnicode(QStringConverter::Encoding encoding, QByteArrayView bytes, WideText& text)
{
    QStringDecoder decoder(encoding,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const auto space = static_cast<size_t>(decoder.requiredSpace(bytes.size()));
    text.reserve(roomToMend(space));
    text.resize(space);
    const QChar* const end = decoder.appendToBuffer(reinterpret_cast<QChar*>(text.data()), bytes);
    text.resize(static_cast<size_t>(end - reinterpret_cast<const QChar*>(text.data())));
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

// The first unit at or after `from` that may start a break (CR, LF or U+2028), or `size`. Most of a
// script is ordinary text: it is passed over four units at a time.
size_t skipText(const char16_t* chars, size_t from, size_t size)
{
    size_t i = from;
    uint64_t block;
    while (i + 4 <= size && (std::memcpy(&block, chars + i, sizeof block), !mayHoldBreak(block)))
        i += 4;
    while (i < size && chars[i] != kCr && chars[i] != kLf && chars[i] != kLineSeparator)
        ++i;
    return i;
}

// The units that the break starting at `at` takes: CR LF, CR, LF, or U+2028 with one CR, LF or
// CR LF right behind it; LF CR stays two breaks.
size_t breakLength(const char16_t* chars, size_t at, size_t size)
{
    size_t i = at;
    char16_t c = chars[i++];
    if (c == kLineSeparator && i < size && (chars[i] == kCr || chars[i] == kLf))
        c = chars[i++];
    if (c == kCr && i < size && chars[i] == kLf)
        ++i;
    return i - at;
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
    // Keeps its storage: the next script, often as long, is decoded into pages that are already there.
    m_text.clear();
    forgetLines();
    m_utf8ReadAsAnsi = false;
}

void ScriptBuffer::loadFromFile(const QString& nativePath, WriterCheck* writers, const QString& shownPath)
{
    // A file in the code page is decoded piece by piece as it is read, straight into the buffer's own
    // storage. A file that starts with a byte-order mark (or might: a first piece too short to tell)
    // is gathered whole and decoded by its mark.
    std::optional<AnsiPieceDecoder> ansi;
    Utf8Sniffer sniffer;
    std::optional<QByteArray> marked;
    qint64 size = -1;
    const FileStatus status = readFileDenyingWritersInPieces(
        nativePath,
        [&](qint64 sizeAtOpen) {
            size = std::max<qint64>(sizeAtOpen, 0);
            forgetLines();
            m_text.clear();
            m_utf8ReadAsAnsi = false;
        },
        [&](QByteArrayView piece) {
            if (!ansi && !marked) {
                if (piece.size() < 3 || startsWithByteOrderMark(piece))
                    marked.emplace().reserve(static_cast<qsizetype>(size));
                else {
                    m_text.reserve(roomToMend(static_cast<size_t>(size)));
                    ansi.emplace(m_text, static_cast<size_t>(size));
                }
            }
            if (ansi) {
                ansi->decode(piece);
                sniffer.feed(piece);
            } else {
                marked->append(piece);
            }
        },
        writers);
    if (!status.ok()) {
        if (size >= 0)
            clear(); // a read that failed midway leaves no part of the file behind
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(shownPath.isEmpty() ? nativePath : shownPath, status.reason())
                            .toStdString());
    }
    if (marked)
        loadBytes(*marked);
    else if (ansi && !ansi->finish())
        mendBreaks();
    if (ansi)
        m_utf8ReadAsAnsi = sniffer.looksLikeUtf8();
}

void ScriptBuffer::loadBytes(QByteArrayView bytes)
{
    forgetLines();
    m_text.clear();
    m_utf8ReadAsAnsi = false;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        decodeUnicode(QStringConverter::Utf8, bytes.sliced(3), m_text);
    else if (bytes.startsWith("\xFF\xFE"))
        decodeUnicode(QStringConverter::Utf16LE, bytes.sliced(2), m_text);
    else if (bytes.startsWith("\xFE\xFF"))
        decodeUnicode(QStringConverter::Utf16BE, bytes.sliced(2), m_text);
    else {
        m_text.reserve(roomToMend(static_cast<size_t>(bytes.size())));
        AnsiPieceDecoder ansi(m_text, static_cast<size_t>(bytes.size()));
        ansi.decode(bytes);
        Utf8Sniffer sniffer;
        sniffer.feed(bytes);
        m_utf8ReadAsAnsi = sniffer.looksLikeUtf8();
        if (ansi.finish())
            return;
    }
    mendBreaks();
}

// Every break becomes CR LF in place, so that a long script never exists twice over: with lone CRs
// or LFs the text grows by one unit per break, and U+2028 with a CR LF behind it shrinks by one. The
// text is first moved up by the most the mended text ever runs ahead of it, so that writing from the
// front never overtakes what is still to be read.
void ScriptBuffer::mendBreaks()
{
    const size_t size = m_text.size();
    if (size == 0)
        return;
    const char16_t* chars = m_text.data();
    std::ptrdiff_t ahead = 0;
    std::ptrdiff_t lead = 0;
    for (size_t i = skipText(chars, 0, size); i < size; i = skipText(chars, i, size)) {
        const size_t length = breakLength(chars, i, size);
        ahead += 2 - static_cast<std::ptrdiff_t>(length);
        lead = std::max(lead, ahead);
        i += length;
    }
    const size_t shift = static_cast<size_t>(lead);
    m_text.resize(size + shift);
    char16_t* const text = m_text.data();
    std::memmove(text + shift, text, size * sizeof(char16_t));
    const size_t end = size + shift;
    size_t written = 0;
    for (size_t read = shift; read < end;) {
        const size_t breakAt = skipText(text, read, end);
        std::memmove(text + written, text + read, (breakAt - read) * sizeof(char16_t));
        written += breakAt - read;
        if (breakAt == end)
            break;
        read = breakAt + breakLength(text, breakAt, end);
        text[written++] = kCr;
        text[written++] = kLf;
    }
    m_text.resize(written);
}

void ScriptBuffer::forgetLines()
{
    m_lines.clear();
    m_linesKnown = false;
}

void ScriptBuffer::takeText(QStringView text)
{
    const char16_t* const chars = reinterpret_cast<const char16_t*>(text.utf16());
    m_text.assign(chars, chars + text.size());
    mendBreaks();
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
