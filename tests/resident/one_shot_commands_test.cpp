/*
 * Clicks the window's one-shot buttons against a fake driver and checks what each click leaves on
 * disk, in the driver's call list, in the log and in the message boxes. A click writes the command
 * file first, then binds the driver, opens the link if it is closed, runs the script and deletes
 * the file after a good run. Tests prepare the driver and the window between startIn and the
 * click, because the handler reads both while it runs. The later tests break one step at a time
 * and pin which traces remain.
 */
#include "tests/resident/serial_fixture.h"

#include "resident/one_shot_commands.h"
#include "tests/support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <functional>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// One row serves both parameterized tests. The name becomes the test's suffix, so it must be
// unique and made of characters GoogleTest accepts.
struct Command {
    const char* name;
    // A pointer to member, since the table exists before any window does; w.*c.button picks the
    // button of the window under test.
    QPushButton* TPlukora::*button;
    const char* path;
    // Expected both in the file and in the script. The tab mark is four literal characters,
    // bracket, backslash, t, bracket, not a tab byte: "69,Z[\t]" with its line end is 10 bytes.
    QByteArray bytes;
};

const Command kCommands[] = {
    {"ZReport", &TPlukora::Button10, "c:\\plukora\\daf_z.inp", "69,Z[\\t]\r\n"},
    {"XReport", &TPlukora::Button11, "c:\\plukora\\daf_x.inp", "69,X[\\t]\r\n"},
    {"CancelReceipt", &TPlukora::Button12, "c:\\plukora\\daf_60.inp", "60\r\n"},
    {"CloseReceiptInCash", &TPlukora::Button13, "c:\\plukora\\daf_totalcash.inp", "53,0[\\t][\\t]\r\n56\r\n"},
};

class OneShotCommands : public SerialWindowTest {
protected:
    QString nativePath(const char* windowsPath) const
    {
        return paths().toNative(QString::fromLatin1(windowsPath));
    }
    QByteArray fileBytes(const char* windowsPath) const { return bytesOrMissing(nativePath(windowsPath)); }
    bool exists(const char* windowsPath) const { return QFile::exists(nativePath(windowsPath)); }

    // The command file as the driver is handed it, read from disk while the script runs.
    QByteArray onDiskDuringRun;
    // A good run deletes the file, so its bytes can only be seen from inside the run. If no script
    // runs, onDiskDuringRun stays empty and the comparison fails. The lambda keeps the bare
    // pointer, so the path must outlive the click, as the table's literals do.
    void recordFileDuringRun(const char* windowsPath)
    {
        driver.onScript
            = [this, windowsPath](const std::u16string&) { onDiskDuringRun = fileBytes(windowsPath); };
    }
};

// Kept apart from OneShotCommands so that the TEST_F cases can use the same helpers without a
// parameter.
class EachCommand : public OneShotCommands, public testing::WithParamInterface<Command> { };

TEST_P(EachCommand, OnAnOpenLinkWritesItsFileRunsItAndDeletesIt)
{
    const Command& c = GetParam();
    TPlukora& w = startIn("1");
    driver.connected = true;
    // A marker: on an open link nothing is opened, so the 42 must survive the click.
    w.device.error_Code = 42;
    recordFileDuringRun(c.path);

    (w.*c.button)->click();
    EXPECT_EQ(onDiskDuringRun, c.bytes);
    // Fatal on a mismatch, because the next line indexes the first script.
    ASSERT_EQ(driver.scripts.size(), 1);
    EXPECT_EQ(QStringView(driver.scripts[0]).toString().toLatin1(), c.bytes);
    EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "execute_Script_V1(0)"));
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_EQ(w.device.error_Code, 42);
    EXPECT_FALSE(exists(c.path));
    EXPECT_TRUE(driver.connected);
    EXPECT_THAT(newLogLines(), IsEmpty());
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_P(EachCommand, ReplacesAFileLeftByAnEarlierFailure)
{
    const Command& c = GetParam();
    TPlukora& w = startIn("1");
    driver.connected = true;
    // Longer than any command, 42 bytes against at most 18, so a write that did not truncate would
    // leave a tail behind.
    writeFile(c.path, "107,D[\\t]A\r\nleft over from a longer file\r\n");
    recordFileDuringRun(c.path);
    (w.*c.button)->click();
    EXPECT_EQ(onDiskDuringRun, c.bytes);
    EXPECT_FALSE(exists(c.path));
}

INSTANTIATE_TEST_SUITE_P(Buttons, EachCommand, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<Command>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OneShotCommands, OpensAClosedLinkAndLeavesItOpen)
{
    // The last two arguments come back in set_RS232(2, 57600); tests that omit them expect 1 and
    // 115200.
    TPlukora& w = startIn("1", "2", "57600");
    w.device.error_Code = 42;
    w.Button13->click();
    EXPECT_THAT(driver.calls,
                ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)", "set_RS232(2, 57600)",
                            "open_Connection()", "execute_Script_V1(0)"));
    EXPECT_TRUE(driver.connected);
    EXPECT_EQ(w.device.ok, "D");
    // The marker 42 is gone: unlike a run on an open link, opening stores its own result.
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_TRUE(w.btn_OpenConnection->isEnabled()); // left as it was
    EXPECT_FALSE(exists("c:\\plukora\\daf_totalcash.inp"));
}

TEST_F(OneShotCommands, FailedRunLogsTheStoredCodeAndKeepsTheFile)
{
    TPlukora& w = startIn("1");
    // This code appears in neither log line below, since a run's result is not copied to
    // error_Code.
    driver.setResult("execute_Script_V1", -111015);
    driver.lastError = u"Line 1: a receipt is open";

    w.Button10->click(); // opens the link first: the line shows the open's 0
    w.device.error_Code = 17; // as another handler might leave it
    w.Button10->click(); // the link is open now: the line shows what error_Code holds
    EXPECT_THAT(newLogLines(), ElementsAre("05.03.2018 14:23:07 = 0 = Line 1: a receipt is open",
                                           "05.03.2018 14:23:07 = 17 = Line 1: a receipt is open"));
    EXPECT_EQ(fileBytes("c:\\plukora\\daf_z.inp"), "69,Z[\\t]\r\n");
    // "D" tells that the link is open, not that the script succeeded; a failed open gives "N".
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(OneShotCommands, FailedOpenLogsItsCodeAndKeepsTheFile)
{
    TPlukora& w = startIn("1");
    driver.setResult("open_Connection", -4);
    driver.lastError = u"no register on COM1";
    w.Button11->click();
    EXPECT_THAT(driver.calls,
                ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)", "set_RS232(1, 115200)",
                            "open_Connection()", "lastError_Message()"));
    EXPECT_THAT(newLogLines(), ElementsAre("05.03.2018 14:23:07 = -4 = no register on COM1"));
    EXPECT_EQ(w.device.ok, "N");
    EXPECT_EQ(fileBytes("c:\\plukora\\daf_x.inp"), "69,X[\\t]\r\n");
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(OneShotCommands, SetUpFailureEndsQuietlyAndKeepsTheFile)
{
    TPlukora& w = startIn("1");
    // Set beforehand so that the check below can tell "left alone" from "never set", which would
    // be empty.
    w.device.ok = "D";
    driver.setResult("set_RS232", 8);
    w.Button12->click();
    // The non-zero result stops the sequence before open_Connection(), and the driver is not asked
    // for its last error either.
    EXPECT_THAT(driver.calls,
                ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)", "set_RS232(1, 115200)"));
    EXPECT_EQ(w.device.error_Code, 8);
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_THAT(newLogLines(), IsEmpty());
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_EQ(fileBytes("c:\\plukora\\daf_60.inp"), "60\r\n");
}

TEST_F(OneShotCommands, ErrorsAfterTheFileIsWrittenShowEroare)
{
    struct Case {
        const char* name;
        std::function<void(TPlukora&, FakeDriver&)> arrange;
        // Empty where the error comes before the link is known to be open, "D" where only the run
        // fails.
        const char* ok; // what the handler had set before the error
    };
    const Case cases[] = {
        {"empty COM-port field", [](TPlukora& w, FakeDriver&) { w.ed_COMPort->setText(""); }, ""},
        {"baud rate not a number", [](TPlukora& w, FakeDriver&) { w.ed_BaudRate->setText("fast"); }, ""},
        {"driver raises on open", [](TPlukora&, FakeDriver& d) { d.raiseOn("open_Connection", "gone"); }, ""},
        {"driver raises in the run",
         [](TPlukora&, FakeDriver& d) {
             d.connected = true;
             d.raiseOn("execute_Script_V1", "gone");
         },
         "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, calls, raised errors and the open link of one case would leak into
        // the next, and the box count would grow past one.
        driver = {};
        desktop.boxes.clear();
        TPlukora& w = startIn("1");
        c.arrange(w, driver);

        w.Button10->click();
        ASSERT_EQ(desktop.boxes.size(), 1);
        EXPECT_EQ(desktop.boxes[0].text, "Eroare !! ");
        EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::None);
        EXPECT_THAT(desktop.boxes[0].buttons, ElementsAre(MessageButton::Ok));
        EXPECT_EQ(fileBytes("c:\\plukora\\daf_z.inp"), "69,Z[\\t]\r\n");
        EXPECT_EQ(w.device.ok, c.ok);
        EXPECT_THAT(newLogLines(), IsEmpty());
    }
}

TEST_F(OneShotCommands, MissingFolderReachesTheDefaultErrorBoxBeforeAnyDriverCall)
{
    TPlukora& w = startIn("1");
    ASSERT_TRUE(QDir(nativePath("c:\\plukora")).removeRecursively());

    w.Button10->click();
    // Not even "bind" is listed, which shows that the file is written before the driver is
    // touched.
    EXPECT_THAT(driver.calls, IsEmpty());
    ASSERT_EQ(desktop.boxes.size(), 1);
    // The Stop icon tells this box from the handler's own "Eroare !! ", which has none.
    EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(
        desktop.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"c:\\plukora\\daf_z.inp\"")))
        << desktop.boxes[0].text.toStdString();
    EXPECT_EQ(w.device.ok, "");
    EXPECT_THAT(newLogLines(), IsEmpty());
}

// A failure that the file system reports only when the command file is closed (a network share, a
// quota) is a failed write: the default error box, and no driver call with a file that may be short.
TEST_F(OneShotCommands, AWriteThatFailsOnlyAtCloseIsAFailedWrite)
{
#ifndef PLUKORA_FAILING_CLOSE_LIBRARY
    GTEST_SKIP() << "needs a preloadable C library";
#else
    // The variable separates the two roles of this test: unset in the parent, set in the child,
    // which therefore does not start a child of its own.
    if (qEnvironmentVariableIsEmpty("PLUKORA_FAIL_CLOSE_OF")) {
        // Run this test again in a child whose close() fails for the command file.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The dynamic loader reads this only when a program starts, hence the second process.
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PLUKORA_FAILING_CLOSE_LIBRARY));
        environment.insert(QStringLiteral("PLUKORA_FAIL_CLOSE_OF"), QStringLiteral("daf_z.inp"));
        // A sanitizer's runtime would otherwise insist on being loaded first.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // Options are joined by colons: "a=1" becomes "a=1:verify_asan_link_order=0", and an empty
        // value gets no leading colon.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=OneShotCommands.AWriteThatFailsOnlyAtCloseIsAFailedWrite")});
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit code 0 is not enough: a filter that matches nothing, say after a rename, or a
        // skipped test also ends with 0.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    TPlukora& w = startIn("1");
    // With the link already open, only the failed write stands between the click and the run.
    driver.connected = true;
    w.Button10->click();
    EXPECT_THAT(driver.calls, IsEmpty());
    ASSERT_EQ(desktop.boxes.size(), 1);
    EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
    EXPECT_EQ(desktop.boxes[0].text,
              QStringLiteral("Cannot write file \"c:\\plukora\\daf_z.inp\". Disk quota exceeded."))
        << desktop.boxes[0].text.toStdString();
    EXPECT_EQ(w.device.ok, "");
    EXPECT_THAT(newLogLines(), IsEmpty());
#endif
}

} // namespace
} // namespace plukora::test
