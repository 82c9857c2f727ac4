#include "core/errors.h"
#include "core/script_buffer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");

QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

struct LoadCase {
    const char* name;
    QByteArray bytes;
    QStringList lines;
};

// A file of `lineCount` equal lines of `width` bytes each, breaks included, and `damage` after them.
// The read hands a file over in pieces of 256 KiB on Linux: lines of 128 bytes end exactly at a
// piece's end, and with lines of 65 bytes the CR of line 4033 is a piece's last byte (4033 * 65 - 2
// = 262143) and its LF the next piece's first.
LoadCase longFile(const char* name, int lineCount, int width, const QByteArray& damage)
{
    LoadCase c{name, {}, {}};
    const QByteArray line = QByteArray("49,") + QByteArray(width - 5, 'x');
    for (int i = 0; i < lineCount; ++i) {
        c.bytes += line + "\r\n";
        c.lines += QString::fromLatin1(line);
    }
    c.lines += QString();
    c.bytes += damage;
    if (!damage.isEmpty())
        c.lines += QString();
    return c;
}

// Each case is a file on disk; the whole text must be its lines joined by CR LF, whatever the breaks.
const std::vector<LoadCase>& loadCases()
{
    static const std::vector<LoadCase> cases{
        longFile("crlf_across_pieces", 5000, 65, {}),
        longFile("crlf_at_piece_ends", 5000, 128, {}),
        longFile("lone_lf_far_into_the_file", 5000, 128, "\n"),
        {"crlf_with_final_break", "a\r\nb\r\n", {"a", "b", ""}},
        {"crlf_without_final_break", "a\r\nb", {"a", "b"}},
        {"lone_lf", "a\nb\n", {"a", "b", ""}},
        {"lone_cr", "a\rb\r", {"a", "b", ""}},
        {"lf_cr_is_two_breaks", "a\n\rb", {"a", "", "b"}},
        {"cr_then_crlf", "a\r\r\nb", {"a", "", "b"}},
        {"empty_line_at_end", "a\r\n\r\n", {"a", "", ""}},
        {"only_a_break", "\n", {"", ""}},
        {"empty_file", "", {}},
        {"tabs_and_escapes_stay", "48,1\\t0001\t1\r\n", {"48,1\\t0001\t1", ""}},
        {"utf8_bom_only", kUtf8Bom, {}},
        {"utf16le_bom_only", kUtf16LeBom, {}},
        {"utf16be_bom_only", kUtf16BeBom, {}},
        {"line_separator_alone", kUtf8Bom + "a\u2028b", {"a", "b"}},
        {"line_separator_with_crlf", kUtf8Bom + "a\u2028\r\nb", {"a", "b"}},
        {"line_separator_with_cr", kUtf8Bom + "a\u2028\rb", {"a", "b"}},
        {"line_separator_with_lf", kUtf8Bom + "a\u2028\nb", {"a", "b"}},
        {"line_separator_takes_one_break_only", kUtf8Bom + "a\u2028\n\rb", {"a", "", "b"}},
        {"line_separator_at_end", kUtf8Bom + "a\u2028", {"a", ""}},
        // The text first grows by a unit per lone break, then shrinks by one per separator pair.
        {"lone_breaks_then_separator_pairs",
         kUtf8Bom + "a\n\n\rb\u2028\r\nc\u2028\r\nd\u2028\r\ne",
         {"a", "", "", "b", "c", "d", "e"}},
        {"utf8_multibyte",
         kUtf8Bom
             + "49,\xC8\x99"
               "ampon",
         {QString::fromUtf8("49,\u0219ampon")}},
        // The same bytes without the mark are Windows-1250: C8 is C-caron, 99 the trade mark sign.
        {"no_mark_is_ansi",
         "49,\xC8\x99"
         "ampon",
         {QString::fromUtf8("49,\u010C\u2122ampon")}},
        {"ansi_high_bytes", "\xAA\xBA\xDE\xFE\r\n\xE3", {QString::fromUtf8("ŞşŢţ"), QString::fromUtf8("ă")}},
        {"second_mark_is_text", kUtf8Bom + kUtf8Bom + "a", {QString(QChar(0xFEFF)) + u'a'}},
        {"utf16le",
         kUtf16LeBom + utf16(QString::fromUtf8("a\r\nț\u2028b"), false),
         {"a", QString::fromUtf8("ț"), "b"}},
        {"utf16be",
         kUtf16BeBom + utf16(QString::fromUtf8("a\nț\r"), true),
         {"a", QString::fromUtf8("ț"), ""}},
        // A byte cut off from the last UTF-16 unit must not vanish without trace.
        {"utf16le_odd_tail", kUtf16LeBom + utf16("a", false) + "b", {QString::fromUtf8("a\uFFFD")}},
    };
    return cases;
}

void PrintTo(const LoadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptLoad : public ::testing::TestWithParam<LoadCase> { };

TEST_P(ScriptLoad, SplitsAndJoinsWithCrLf)
{
    const LoadCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.inp"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();

    ScriptBuffer buffer;
    buffer.clear();
    buffer.loadFromFile(path);

    EXPECT_EQ(buffer.lines(), c.lines);
    const QString expected = c.lines.join(QStringLiteral("\r\n"));
    EXPECT_EQ(buffer.text(), expected);
    EXPECT_EQ(buffer.wideText(), expected.toStdU16String());
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptLoad, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptBuffer, StartsWithTheDesignSampleLines)
{
    ScriptBuffer buffer;
    // Backslash and t, two characters each: the script language's escape, not a tab.
    EXPECT_EQ(buffer.lines(),
              QStringList({R"(48,1\t0001\t1\t\t\t)", R"(49,Oranges\t2\t0.01\t2.543\t2\t22.25\t0\tkg\t)",
                           R"(53,\t\t)", "56"}));
    buffer.clear();
    EXPECT_EQ(buffer.lineCount(), 0);
    EXPECT_EQ(buffer.text(), QString());
}

TEST(ScriptBuffer, FailedLoadRaisesAndKeepsTheBuffer)
{
    QTemporaryDir dir;
    ScriptBuffer buffer;
    buffer.loadBytes("53,\r\n56");
    EXPECT_THROW(buffer.loadFromFile(dir.filePath(QStringLiteral("missing.inp"))), FileError);
    EXPECT_EQ(buffer.lines(), QStringList({"53,", "56"}));
}

TEST(ScriptBuffer, AgreesWithAReferenceSplitOnRandomTexts)
{
    // Texts made mostly of breaks find the combinations that hand-picked cases miss.
    const QString alphabet = QString::fromUtf8("ab\r\n\u2028ț\t");
    const QRegularExpression breaks(QString::fromUtf8("\u2028(\r\n|\r|\n)?|\r\n|\r|\n"));
    QRandomGenerator random(20180305);
    ScriptBuffer buffer;
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(12);
        for (int i = 0; i < length; ++i)
            text += alphabet[random.bounded(alphabet.size())];
        buffer.loadBytes(kUtf8Bom + text.toUtf8());

        const QStringList expected = text.isEmpty() ? QStringList() : text.split(breaks);
        ASSERT_EQ(buffer.lines(), expected) << text.toStdString();
        ASSERT_EQ(buffer.text(), expected.join(QStringLiteral("\r\n")));
    }
}

} // namespace
} // namespace plukora
