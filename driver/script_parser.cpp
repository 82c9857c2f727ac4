#include "driver/script_parser.h"

#include "base/ansi_codec.h"

#include <algorithm>

namespace plukora {

namespace {

constexpr int kMaxCommand = 0xFFFF; // the frame's command field is 16 bits wide

// Where the line that starts at `start` ends: at the next CR or LF, or at the end of the text.
qsizetype lineEnd(QStringView text, qsizetype start)
{
    const char16_t* const chars = text.utf16();
    qsizetype i = start;
    while (i < text.size() && chars[i] != u'\r' && chars[i] != u'\n')
        ++i;
    return i;
}

QString unescape(QStringView data)
{
    QString out = data.toString();
    // The bracketed form first: replacing "\t" first would leave "[<TAB>]" behind.
    out.replace(QStringLiteral("[\\t]"), QStringLiteral("\t"));
    out.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    return out;
}

// Windows-1250 has Romanian s and t only with a cedilla, which is how registers print them; any
// other character that the code page lacks becomes '?' rather than failing a whole PLU table over a name.
QByteArray toRegisterText(QString text)
{
    static constexpr std::pair<char16_t, char16_t> kCedilla[]
        = {{u'\u0218', u'\u015E'}, {u'\u0219', u'\u015F'}, {u'\u021A', u'\u0162'}, {u'\u021B', u'\u0163'}};
    bool ascii = true;
    for (QChar c : std::as_const(text))
        ascii = ascii && c.unicode() < 0x80;
    // Most lines are plain ASCII, which Windows-1250 keeps as it is; the code-page converter is
    // costly enough to show in a long PLU script.
    if (ascii)
        return text.toLatin1();
    for (const auto& [commaBelow, cedilla] : kCedilla)
        text.replace(QChar(commaBelow), QChar(cedilla));
    QByteArray bytes = encodeAnsi(text);
    if (decodeAnsi(bytes) == text)
        return bytes;
    bytes.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView one = QStringView(text).mid(i, length);
        const QByteArray encoded = encodeAnsi(one);
        bytes += decodeAnsi(encoded) == one ? encoded : QByteArray("?");
        i += length - 1;
    }
    return bytes;
}

// Returns an empty text when the line is well formed.
QString parseLine(QStringView line, qsizetype maxDataBytes, ScriptCommand& into)
{
    const qsizetype comma = line.indexOf(u',');
    const QStringView number = (comma < 0 ? line : line.left(comma)).trimmed();
    if (number.isEmpty())
        return QStringLiteral("command number missing");
    bool digitsOnly = number.size() <= 5;
    for (QChar c : number)
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    const int command = digitsOnly ? number.toInt() : -1;
    if (command < 0 || command > kMaxCommand)
        return QStringLiteral("\"%1\" is not a command number").arg(number);

    const QString text = comma < 0 ? QString() : unescape(line.mid(comma + 1));
    for (QChar c : text) {
        // TAB separates fields; any other control character would only confuse the device's parser.
        if (c.unicode() < 0x20 && c != u'\t')
            return QStringLiteral("control character %1 in the data").arg(c.unicode());
    }
    QByteArray data = toRegisterText(text);
    if (data.size() > maxDataBytes)
        return QStringLiteral("the data is %1 bytes long, more than the %2 a command can carry")
            .arg(data.size())
            .arg(maxDataBytes);

    into.command = command;
    into.data = std::move(data);
    return {};
}

} // namespace

namespace {

// A record's numbers as base-128 digits, lowest first, the high bit set on all but the last.
char* putNumber(char* at, uint64_t value)
{
    for (; value >= 0x80; value >>= 7)
        *at++ = static_cast<char>((value & 0x7F) | 0x80);
    *at++ = static_cast<char>(value);
    return at;
}

uint64_t takeNumber(const char*& at)
{
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto digit = static_cast<uint8_t>(*at++);
        value |= uint64_t(digit & 0x7F) << shift;
        if ((digit & 0x80) == 0)
            return value;
    }
}

struct RecordHead {
    uint32_t lineStep;
    uint16_t command;
    qsizetype length;
    const char* data;
};

RecordHead readHead(const char* at)
{
    RecordHead head{};
    head.lineStep = static_cast<uint32_t>(takeNumber(at));
    head.command = static_cast<uint16_t>(takeNumber(at));
    head.length = static_cast<qsizetype>(takeNumber(at));
    head.data = at;
    return head;
}

} // namespace

ScriptCommand ScriptCommands::const_iterator::operator*() const
{
    const RecordHead head = readHead(m_at);
    // The steps add up modulo 2^32 to the line number that was appended, whatever their order.
    return {static_cast<int>(m_lineBefore + head.lineStep), head.command,
            QByteArray::fromRawData(head.data, head.length)};
}

ScriptCommands::const_iterator& ScriptCommands::const_iterator::operator++()
{
    const RecordHead head = readHead(m_at);
    m_lineBefore += head.lineStep;
    m_at = head.data + head.length;
    return *this;
}

void ScriptCommands::reserve(size_t commands, qsizetype dataBytes)
{
    m_records.reserve(dataBytes + 3 * static_cast<qsizetype>(commands));
}

void ScriptCommands::append(int lineNumber, int command, QByteArrayView data)
{
    char head[3 * 10];
    char* end = putNumber(head, static_cast<uint32_t>(lineNumber) - m_lastLine);
    end = putNumber(end, static_cast<uint16_t>(command));
    end = putNumber(end, static_cast<uint64_t>(data.size()));
    m_records.append(head, end - head);
    m_records.append(data);
    m_lastLine = static_cast<uint32_t>(lineNumber);
    ++m_count;
}

void ScriptCommands::clear()
{
    m_records = QByteArray();
    m_count = 0;
    m_lastLine = 0;
}

ParsedScript parseScript(QStringView text, qsizetype maxDataBytes)
{
    ParsedScript script;
    // Sized once, so that a long script is never copied into a bigger array while it is parsed: no
    // more commands than lines, and no more data bytes than characters (an escape or a character
    // outside the code page gives one byte).
    const size_t breaks
        = size_t(std::count_if(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n'; }));
    script.commands.reserve(breaks + 1, text.size());
    int lineNumber = 0;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = lineEnd(text, start);
        const QStringView line = text.sliced(start, end - start);
        ++lineNumber;
        start = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        if (line.trimmed().isEmpty())
            continue;
        ScriptCommand command;
        command.lineNumber = lineNumber;
        const QString error = parseLine(line, maxDataBytes, command);
        if (!error.isEmpty()) {
            script.errorLine = command.lineNumber;
            script.error = error;
            constexpr qsizetype kShown = 40;
            script.errorLineText = line.size() > kShown ? line.left(kShown).toString() + QStringLiteral("...")
                                                        : line.toString();
            script.commands.clear();
            return script;
        }
        script.commands.append(command.lineNumber, command.command, command.data);
    }
    return script;
}

} // namespace plukora
