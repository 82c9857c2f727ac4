#include "device/script_buffer.h"

#include "device/errors.h"
#include "platform/ansi_codec.h"
#include "platform/file_services.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

QString decodeScript(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decodeUnicode(QStringConverter::Utf8, bytes.sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeUnicode(QStringConverter::Utf16LE, bytes.sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeUnicode(QStringConverter::Utf16BE, bytes.sliced(2));
    return decodeAnsi(bytes);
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

} // namespace

ScriptBuffer::ScriptBuffer()
{
    // The backslash-t pairs are the script language's own escapes, not tabs.
    takeText(QStringLiteral("48,1\\t0001\\t1\\t\\t\\t\r\n"
                            "49,Oranges\\t2\\t0.01\\t2.543\\t2\\t22.25\\t0\\tkg\\t\r\n"
                            "53,\\t\\t\r\n"
                            "56"));
}

void ScriptBuffer::clear()
{
    m_storage.clear();
    m_lines.clear();
}

void ScriptBuffer::loadFromFile(const QString& nativePath)
{
    const FileContents file = readFileDenyingWriters(nativePath);
    if (!file.status.ok())
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(nativePath, file.status.reason())
                            .toStdString());
    loadBytes(file.bytes);
}

void ScriptBuffer::loadBytes(QByteArrayView bytes)
{
    takeText(decodeScript(bytes));
}

void ScriptBuffer::takeText(QString text)
{
    std::vector<Span> lines;
    const char16_t* const chars = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    if (size > 0) {
        // Short script lines are the common case; a guess saves most of the vector's regrowth.
        lines.reserve(static_cast<size_t>(size / 32 + 1));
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
            lines.push_back({start, i - start});
            ++i;
            // U+2028 swallows one CR, LF or CR LF right behind it; LF CR stays two breaks.
            if (c == kLineSeparator && i < size && (chars[i] == kCr || chars[i] == kLf))
                c = chars[i++];
            if (c == kCr && i < size && chars[i] == kLf)
                ++i;
            start = i;
        }
        // A text that ends with a break leaves an empty last line here.
        lines.push_back({start, size - start});
    }
    m_storage = std::move(text);
    m_lines = std::move(lines);
}

QStringView ScriptBuffer::line(qsizetype index) const
{
    const Span& span = m_lines.at(static_cast<size_t>(index));
    return QStringView(m_storage).sliced(span.start, span.length);
}

QStringList ScriptBuffer::lines() const
{
    QStringList result;
    result.reserve(lineCount());
    for (qsizetype i = 0; i < lineCount(); ++i)
        result.append(line(i).toString());
    return result;
}

qsizetype ScriptBuffer::textLength() const
{
    if (m_lines.empty())
        return 0;
    qsizetype length = 2 * (lineCount() - 1);
    for (const Span& span : m_lines)
        length += span.length;
    return length;
}

void ScriptBuffer::joinInto(char16_t* out) const
{
    const char16_t* const source = reinterpret_cast<const char16_t*>(m_storage.constData());
    bool first = true;
    for (const Span& span : m_lines) {
        if (!first) {
            *out++ = u'\r';
            *out++ = u'\n';
        }
        first = false;
        out = std::copy_n(source + span.start, span.length, out);
    }
}

QString ScriptBuffer::text() const
{
    QString result(textLength(), Qt::Uninitialized);
    joinInto(reinterpret_cast<char16_t*>(result.data()));
    return result;
}

std::u16string ScriptBuffer::wideText() const
{
    // Reserve and append rather than size and overwrite: sizing would first fill megabytes with zeros.
    std::u16string result;
    result.reserve(static_cast<size_t>(textLength()));
    const char16_t* const source = reinterpret_cast<const char16_t*>(m_storage.constData());
    bool first = true;
    for (const Span& span : m_lines) {
        if (!first)
            result.append(u"\r\n", 2);
        first = false;
        result.append(source + span.start, static_cast<size_t>(span.length));
    }
    return result;
}

} // namespace plukora
