#include "core/errors.h"
#include "core/script_run.h"
#include "tests/core/device_fixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace plukora::test {
namespace {

const QString kPluSource = QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp");

class ScriptRunTest : public DeviceFixture { };

TEST_F(ScriptRunTest, HandsTheWholeTextToTheDriverAndReturnsItsResult)
{
    writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), "48,1\\t0001\r\n49,Mere\n56");
    state.error_Code = 5;
    driver.setResult("execute_Script_V1", -33);

    EXPECT_EQ(scriptRun(state, kPluSource), -33);

    EXPECT_EQ(state.error_Code, 5); // the run's result is the caller's to keep
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"bind", "execute_Script_V1(0)"}));
    ASSERT_EQ(driver.scripts.size(), 1u);
    EXPECT_EQ(driver.scripts[0], u"48,1\\t0001\r\n49,Mere\r\n56");
    EXPECT_EQ(state.se_Script.lines(), QStringList({"48,1\\t0001", "49,Mere", "56"}));
}

TEST_F(ScriptRunTest, EmptyTextsStillReachTheDriver)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\xEF\xBB\xBF"), QByteArray("\xFF\xFE")}) {
        writeOnDriveC(QStringLiteral("plukora/daf_z.inp"), bytes);
        driver.scripts.clear();
        EXPECT_EQ(scriptRun(state, QStringLiteral("c:\\plukora\\daf_z.inp")), 0);
        EXPECT_EQ(driver.scripts, std::vector<std::u16string>{u""});
        EXPECT_EQ(state.se_Script.lineCount(), 0);
    }
}

TEST_F(ScriptRunTest, UnopenableFileRaisesBeforeAnyDriverCallAndEmptiesTheBuffer)
{
    ASSERT_GT(state.se_Script.lineCount(), 0);
    EXPECT_THROW(scriptRun(state, kPluSource), FileError);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(state.se_Script.lineCount(), 0);

    // A file still being written by its producer counts as one that cannot be opened.
    const QString path = writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), "56\r\n");
    state.se_Script.loadBytes("53,");
    const int writer = open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    try {
        scriptRun(state, kPluSource);
        ADD_FAILURE() << "no FileError";
    } catch (const FileError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("__zorva2datecs.inp")));
    }
    close(writer);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(state.se_Script.lineCount(), 0);
}

TEST_F(ScriptRunTest, DriverErrorPassesToTheCaller)
{
    writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), "56");
    driver.raiseOn("execute_Script_V1", "link lost");
    EXPECT_THROW(scriptRun(state, kPluSource), DriverError);
    EXPECT_EQ(state.se_Script.lines(), QStringList({"56"}));
}

TEST_F(ScriptRunTest, Utf8WithoutItsMarkRunsAsAnsiWithOneWarningPerFile)
{
    const QByteArray utf8 = "49,P\xC3\xA2ine alb\xC4\x83\\t1\\t4.50\\t\r\n";
    const QString path = writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), utf8);
    // The lines without their date and time, which the window's formats give.
    const auto messages = [this] {
        QStringList texts;
        for (const QString& line : log.lines)
            texts << line.mid(line.indexOf(u" = ") + 3);
        return texts;
    };
    const QString warning = QStringLiteral(
        "Script \"c:\\zorvaerp\\datecs\\__zorva2datecs.inp\" is UTF-8 without a byte-order "
        "mark: it is read as Windows-1250, and its letters will print wrong (save it in Windows-1250, or as "
        "UTF-8 with the mark)");

    // Run as before, each UTF-8 byte a letter of the code page; told once for the same file.
    EXPECT_EQ(scriptRun(state, kPluSource), 0);
    EXPECT_EQ(scriptRun(state, kPluSource), 0);
    ASSERT_EQ(driver.scripts.size(), 2u);
    EXPECT_EQ(driver.scripts[0], (u"49,P\u0102\u02D8ine alb\u00C4\u0083\\t1\\t4.50\\t\r\n"));
    EXPECT_EQ(driver.scripts[1], driver.scripts[0]);
    EXPECT_EQ(messages(), QStringList{warning});

    // The same name written anew is another script, and told again.
    QFile::remove(path);
    writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), utf8 + "56\r\n");
    EXPECT_EQ(scriptRun(state, kPluSource), 0);
    EXPECT_EQ(messages(), (QStringList{warning, warning}));

    // The code page's own letters, the same text with its mark, and ASCII say nothing.
    log.lines.clear();
    for (const QByteArray& bytes :
         {QByteArray("49,P\xE2ine alb\xE3\r\n"), "\xEF\xBB\xBF" + utf8, QByteArray("56\r\n")}) {
        QFile::remove(path);
        writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), bytes);
        EXPECT_EQ(scriptRun(state, kPluSource), 0);
    }
    EXPECT_EQ(driver.scripts.back(), u"56\r\n");
    EXPECT_EQ(driver.scripts[driver.scripts.size() - 2], u"49,P\u00E2ine alb\u0103\\t1\\t4.50\\t\r\n");
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

// A register's warning stands for many scripts: told when it appears and when it clears, not per run,
// whatever the run's result.
TEST_F(ScriptRunTest, RegisterWarningsAreToldWhenTheyAppearAndWhenTheyClear)
{
    writeOnDriveC(QStringLiteral("zorvaerp/datecs/__zorva2datecs.inp"), "56");
    const auto runWith = [&](std::vector<std::u16string> warnings, int32_t result = 0) {
        driver.warnings = std::move(warnings);
        driver.setResult("execute_Script_V1", result);
        log.lines.clear();
        EXPECT_EQ(scriptRun(state, kPluSource), result);
        QStringList texts;
        for (const QString& line : log.lines)
            texts << line.mid(line.indexOf(u" = ") + 3);
        return texts;
    };
    EXPECT_EQ(runWith({}), QStringList());
    EXPECT_EQ(runWith({u"clock not synchronised"}), QStringList{"Register warning: clock not synchronised"});
    EXPECT_EQ(runWith({u"clock not synchronised"}, -111015), QStringList());
    EXPECT_EQ(registerWarningsText(state), "clock not synchronised");
    EXPECT_EQ(runWith({u"clock not synchronised", u"near paper end"}),
              QStringList{"Register warning: near paper end"});
    EXPECT_EQ(registerWarningsText(state), "clock not synchronised, near paper end");
    EXPECT_EQ(runWith({u"near paper end"}), QStringList{"Register warning cleared: clock not synchronised"});
    EXPECT_EQ(runWith({}), QStringList{"Register warning cleared: near paper end"});
    EXPECT_EQ(registerWarningsText(state), "");
}

} // namespace
} // namespace plukora::test
