#include "driver/script_parser.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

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
    const std::vector<ScriptCommand> commands(parsed.commands.begin(), parsed.commands.end());
    ASSERT_EQ(commands.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
        EXPECT_EQ(commands[i].lineNumber, c.commands[i].first) << i;
        EXPECT_EQ(QByteArray::number(commands[i].command), c.commands[i].second) << i;
        EXPECT_EQ(commands[i].data, c.data[i]) << i;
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
        // The manual's own example of a data field: "255,language[\\t][\\t][\\t]" sends the bytes
        // 6C 61 6E 67 75 61 67 65 09 09 09 to command 255.
        Good{u"255,language[\\t][\\t][\\t]",
             {{1, "255"}},
             {QByteArray::fromHex("6C 61 6E 67 75 61 67 65 09 09 09")}},
        // A backslash that is not an escape stays.
        Good{u"42,a\\b", {{1, "42"}}, {"a\\b"}}));

// The commands are kept as records of base-128 numbers: a number past one digit (a line far below the
// one before, a command above 127 or 16383, data longer than 127 bytes) must read back as written.
TEST(DriverScriptParser, LongNumbersAndDataReadBack)
{
    const QByteArray longData(kMaxData, 'x');
    const QString script = QStringLiteral("56\n") + QStringLiteral("\r\n").repeated(20000)
                           + QStringLiteral("65535,") + QString::fromLatin1(longData)
                           + QStringLiteral("\r\n128,a\r\n16384\r\n\r\n127,") + QString(128, u'y');
    const ParsedScript parsed = parseScript(script, kMaxData);
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    const std::vector<std::tuple<int, int, QByteArray>> expected = {{1, 56, ""},
                                                                    {20002, 65535, longData},
                                                                    {20003, 128, "a"},
                                                                    {20004, 16384, ""},
                                                                    {20006, 127, QByteArray(128, 'y')}};
    ASSERT_EQ(parsed.commands.size(), expected.size());
    size_t i = 0;
    for (const ScriptCommand& command : parsed.commands) {
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(command.lineNumber, std::get<0>(expected[i])) << i;
        EXPECT_EQ(command.command, std::get<1>(expected[i])) << i;
        EXPECT_EQ(command.data, std::get<2>(expected[i])) << i;
        ++i;
    }
    EXPECT_EQ(i, expected.size());
}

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
