// The script parser takes any text. A parsed command comes from a line that exists and is not blank,
// in order; its number is the line's and fits the frame; its data fits the limit and holds no byte the
// line did not (in Windows-1250, with "?" standing in for a character the code page lacks), and no TAB
// but the line's own and those its escapes make. A failed parse names a line that exists.
//
// Input: byte 0 picks how the rest becomes text (bit 0: Windows-1250 as the loader reads it, or raw
// UTF-16 to reach characters the code page lacks), byte 1 the data limit.
#include "base/ansi_codec.h"
#include "base/protocol.h"
#include "driver/script_parser.h"
#include "tests/fuzz/fuzz_target.h"

#include <array>
#include <vector>

namespace {

// Lines as the files have them: ended by CR LF, LF or CR; a last line without its break still counts.
std::vector<QStringView> linesOf(QStringView text)
{
    std::vector<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.push_back(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.sliced(start));
    return lines;
}

// Registers print Romanian s and t with a cedilla, so the comma-below letters turn into those.
char16_t cedillaTwin(char16_t c)
{
    switch (c) {
    case u'\u0218': return u'\u015E';
    case u'\u0219': return u'\u015F';
    case u'\u021A': return u'\u0162';
    case u'\u021B': return u'\u0163';
    default: return c;
    }
}

// The bytes a command's data may hold, given the line it came from.
std::array<bool, 256> allowedBytes(QStringView line)
{
    std::array<bool, 256> allowed{};
    allowed[uint8_t(plukora::protocol::kTab)] = true;
    for (const QChar c : line) {
        const QChar twin(cedillaTwin(c.unicode()));
        const QByteArray encoded = plukora::encodeAnsi(QStringView(&twin, 1));
        if (encoded.size() == 1 && plukora::decodeAnsi(encoded) == QStringView(&twin, 1))
            allowed[uint8_t(encoded[0])] = true;
        else
            allowed[uint8_t('?')] = true;
    }
    return allowed;
}

// Decimal digits with optional blanks around them, as a number; -1 for anything else.
int commandNumberOf(QStringView line)
{
    const qsizetype comma = line.indexOf(u',');
    const QStringView number = (comma < 0 ? line : line.first(comma)).trimmed();
    if (number.isEmpty() || number.size() > 5)
        return -1;
    int value = 0;
    for (const QChar c : number) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

PLUKORA_FUZZ_TARGET(script_parser)
{
    if (size < 2)
        return 0;
    const qsizetype maxDataBytes = data[1] < 0x80 ? plukora::protocol::kMaxRequestData : data[1] & 0x7F;
    const uint8_t* bytes = data + 2;
    const auto count = static_cast<qsizetype>(size - 2);
    QString text;
    if (data[0] & 1) {
        text.resize(count / 2);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    } else {
        text = plukora::decodeAnsi(QByteArrayView(bytes, count));
    }

    const plukora::ParsedScript parsed = plukora::parseScript(text, maxDataBytes);
    const std::vector<QStringView> lines = linesOf(text);
    const auto lineCount = static_cast<int>(lines.size());
    auto blank = [&](int lineNumber) { return lines[size_t(lineNumber - 1)].trimmed().isEmpty(); };

    if (!parsed.ok()) {
        FUZZ_CHECK(parsed.errorLine >= 1 && parsed.errorLine <= lineCount && !blank(parsed.errorLine));
        FUZZ_CHECK(!parsed.error.isEmpty() && parsed.commands.empty());
        const QStringView line = lines[size_t(parsed.errorLine - 1)];
        const QString& shown = parsed.errorLineText;
        FUZZ_CHECK(shown == line
                   || (shown.endsWith(QStringLiteral("...")) && line.startsWith(shown.chopped(3))
                       && shown.size() - 3 < line.size()));
        return 0;
    }

    int nonBlank = 0;
    for (int n = 1; n <= lineCount; ++n)
        nonBlank += blank(n) ? 0 : 1;
    FUZZ_CHECK(parsed.commands.size() == size_t(nonBlank));

    int previous = 0;
    for (const plukora::ScriptCommand& command : parsed.commands) {
        FUZZ_CHECK(command.lineNumber > previous && command.lineNumber <= lineCount);
        previous = command.lineNumber;
        FUZZ_CHECK(!blank(command.lineNumber));
        const QStringView line = lines[size_t(command.lineNumber - 1)];

        FUZZ_CHECK(command.command >= 0 && command.command <= 0xFFFF);
        FUZZ_CHECK(command.command == commandNumberOf(line));

        FUZZ_CHECK(command.data.size() <= maxDataBytes);
        const std::array<bool, 256> allowed = allowedBytes(line);
        for (const char byte : command.data)
            FUZZ_CHECK(allowed[uint8_t(byte)] && (uint8_t(byte) >= 0x20 || byte == plukora::protocol::kTab));
        const qsizetype tabs = line.count(u'\t') + line.count(QStringLiteral("\\t"));
        FUZZ_CHECK(command.data.count(plukora::protocol::kTab) <= tabs);
        FUZZ_CHECK(line.contains(u',') || command.data.isEmpty());
    }
    return 0;
}
