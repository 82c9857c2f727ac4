#include "device/errors.h"
#include "device/script_run.h"
#include "tests/device/device_fixture.h"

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

} // namespace
} // namespace plukora::test
