#include "driver/script_parser.h"

#include <gtest/gtest.h>

namespace plukora {
namespace {

constexpr qsizetype kMaxData = 213;

struct Good {
    const char16_t* script;
    std::vector<std::pair<int, QByteArray>> commands; // (line, command) in order
    std::vector<QByteArray> data;
};

class DriverScriptParserTest : public ::testing::TestWithParam<Good> { };

TEST_P(DriverScriptParserTest, ParsesCommandsInOrder)
{
    const Good& c = GetParam();
    const ParsedScript parsed = parseScript(QStringView(c.script), kMaxData);
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    ASSERT_EQ(parsed.commands.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
        EXPECT_EQ(parsed.commands[i].lineNumber, c.commands[i].first) << i;
        EXPECT_EQ(QByteArray::number(parsed.commands[i].command), c.commands[i].second) << i;
        EXPECT_EQ(parsed.commands[i].data, c.data[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DriverScriptParserTest,
    ::testing::Values(
        // Both escape forms, and a literal TAB left alone.
        Good{u"107,P\\t1\\t[\\t]x\t\r\n", {{1, "107"}}, {"P\t1\t\tx\t"}},
        // Blank and whitespace-only lines are skipped but still counted for line numbers.
        Good{u"\r\n  \r\n74\r\n\r\n90,1\\t\r\n", {{3, "74"}, {5, "90"}}, {"", "1\t"}},
        // LF and lone CR breaks, no break after the last line.
        Good{u"45\n48,1\r69,X", {{1, "45"}, {2, "48"}, {3, "69"}}, {"", "1", "X"}},
        // Spaces around the number are tolerated; the data keeps its own.
        Good{u" 56 , a ", {{1, "56"}}, {" a "}},
        // Text goes out in Windows-1250, the comma-below Romanian letters as their cedilla forms,
        // and what the code page lacks as '?'.
        Good{u"107,\u0219\u015F\u021B\u4e2dA", {{1, "107"}}, {QByteArray("\xBA\xBA\xFE?A")}},
        // A backslash that is not an escape stays.
        Good{u"42,a\\b", {{1, "42"}}, {"a\\b"}}));

TEST(DriverScriptParser, EmptyScriptHasNoCommands)
{
    const ParsedScript parsed = parseScript(u"\r\n\r\n", kMaxData);
    EXPECT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.commands.empty());
}

TEST(DriverScriptParser, MalformedLinesAreNamed)
{
    struct Bad {
        const char16_t* script;
        int line;
    };
    const QString tooLong = QStringLiteral("107,") + QString(214, u'x');
    const Bad cases[] = {
        {u"74\r\nP,1\r\n", 2}, // not a number
        {u"74\r\n,1\r\n", 2}, // number missing
        {u"-5\r\n", 1}, // sign
        {u"70000\r\n", 1}, // beyond the 16-bit command field
        {u"74\r\n\r\n1 2\r\n", 3},
        {u"42,a\x01", 1}, // control character
    };
    for (const Bad& c : cases) {
        const ParsedScript parsed = parseScript(QStringView(c.script), kMaxData);
        EXPECT_FALSE(parsed.ok()) << QString::fromUtf16(c.script).toStdString();
        EXPECT_EQ(parsed.errorLine, c.line) << QString::fromUtf16(c.script).toStdString();
        EXPECT_FALSE(parsed.error.isEmpty());
        EXPECT_TRUE(parsed.commands.empty());
    }
    const ParsedScript longLine = parseScript(tooLong, kMaxData);
    EXPECT_EQ(longLine.errorLine, 1);
    EXPECT_TRUE(parseScript(QStringLiteral("107,") + QString(213, u'x'), kMaxData).ok());
}

} // namespace
} // namespace plukora
