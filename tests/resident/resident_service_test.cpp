// The resident service on the real window: ticks of the watched folder with real files in a temporary
// prefix, the recording driver and the recording desktop (whose waits take no time), START in
// resident mode, and the hidden "zi-1-BON" button.
#include "platform/enabled_timer.h"
#include "resident/watched_folder.h"
#include "tests/resident/resident_fixture.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

// The stray working file is set aside before the wait: its name carries 045, and the wait of 100
// ms would have moved the clock on to 145. The driver is asked about the link once and gets no
// script.
TEST_F(ResidentTest, TickWithoutScriptsSetsAsideTheWorkingFileAndWaitsOnce)
{
    TPlukora& w = startIn("4");
    drop("__plukora.txt", "56\r\n");
    recordRuns();
    tick();

    EXPECT_THAT(events, ElementsAre("wait 100"));
    EXPECT_THAT(driver.calls, ElementsAre("connected_ToDevice()"));
    ASSERT_THAT(setAside(), SizeIs(1));
    // The fake clock's time at the moment the file was set aside.
    EXPECT_EQ(setAside()[0], "__plukora.failed.20180305-142307045.txt");
    EXPECT_EQ(contents(setAside()[0]), "56\r\n");
    EXPECT_FALSE(QFile::exists(pathOf("__plukora.txt")));
    EXPECT_TRUE(w.Timer1->enabled());

    // Nothing at all in the folder: the same wait, and nothing else changes.
    // Nothing says where it came from: the log says so.
    EXPECT_THAT(newLogLines(),
                ElementsAre("05.03.2018 14:23:07:045 = A working script of unknown origin was set "
                            "aside as \"__plukora.failed.20180305-142307045.txt\""));
    // The set-aside name is neither the working name nor one ending in .inp, so this tick leaves
    // it alone. newLogLines() goes on counting from the start, so one line in all means that this
    // tick logged nothing.
    tick();
    EXPECT_THAT(events, ElementsAre("wait 100", "wait 100"));
    EXPECT_THAT(entries(), ElementsAre(setAside()[0]));
    EXPECT_THAT(newLogLines(), SizeIs(1));
}

// The scripts share one working name, so they go through it in turn: a file is moved there, left
// for 200 ms and run, and it is gone before the next one is moved.
TEST_F(ResidentTest, TwoGoodScriptsRunInNameOrderEachAfterItsMoveAndWait)
{
    TPlukora& w = startIn("4");
    // Dropped in the reverse of the expected order, so the order of arrival cannot be what puts
    // A.INP first. Both scripts end in a bare line feed, while the recorded runs end in CR LF: the
    // ending is converted before the text reaches the driver.
    drop("b.inp", "69,Z[\\t]\n");
    drop("A.INP", "69,X[\\t]\n");
    recordRuns();
    tick();

    // The square brackets list the folder's files at the moment of the run. In the first run b.inp
    // still has its own name; in the second the working file is alone, so A.INP's text had been
    // deleted by then.
    EXPECT_THAT(events, ElementsAre("wait 100", "wait 200", "run 69,X[\\t]\r\n [__plukora.txt b.inp]",
                                    "wait 200", "run 69,Z[\\t]\r\n [__plukora.txt]"));
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_THAT(driver.calls,
                ElementsAre("connected_ToDevice()", "connected_ToDevice()", "execute_Script_V1(0)",
                            "connected_ToDevice()", "execute_Script_V1(0)"))
        << "the link is asked once more before each run";
    EXPECT_TRUE(newLogLines().isEmpty());
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_TRUE(w.Timer1->enabled());
}

// A refusal costs just the one script. The working name must be free before b.inp can take it, so
// the failed file is set aside within the same tick, ahead of the second 200 ms wait.
TEST_F(ResidentTest, FailedScriptIsSetAsideAtOnceAndTheFilesBehindItStillRun)
{
    TPlukora& w = startIn("4");
    drop("a.inp", "42,Text[\\t]\r\n");
    drop("b.inp", "69,X[\\t]\r\n");
    // A queued result serves one call: the run of a.inp gets -111, and the run of b.inp succeeds.
    driver.queueResult("execute_Script_V1", -111);
    driver.lastError = u"Non-fiscal receipt is not open";
    recordRuns();

    tick();
    ASSERT_THAT(setAside(), SizeIs(1));
    // The stamp follows from the waits: the clock stands at 07.045, and 100 ms plus 200 ms pass
    // before the run, which gives 07.345. Setting the file aside after the second script's wait
    // would give 545.
    EXPECT_EQ(setAside()[0], "__plukora.failed.20180305-142307345.txt");
    EXPECT_THAT(events,
                ElementsAre("wait 100", "wait 200", "run 42,Text[\\t]\r\n [__plukora.txt b.inp]", "wait 200",
                            "run 69,X[\\t]\r\n [" + setAside()[0].toStdString() + " __plukora.txt]"));
    EXPECT_THAT(newLogLines(),
                ElementsAre("05.03.2018 14:23:07 = 0 = Non-fiscal receipt is not open",
                            "05.03.2018 14:23:07:345 = Script \"a.inp\" failed and was set aside as "
                            "\"__plukora.failed.20180305-142307345.txt\""));
    EXPECT_EQ(contents(setAside()[0]), "42,Text[\\t]\r\n");
    EXPECT_THAT(entries(), ElementsAre(setAside()[0]));
    ASSERT_THAT(desktop.trayMessages, SizeIs(1));
    EXPECT_EQ(desktop.trayMessages[0].title, "Script a.inp failed");
    EXPECT_EQ(desktop.trayMessages[0].text, "Non-fiscal receipt is not open");
    EXPECT_THAT(desktop.trayStatus.toStdString(),
                testing::HasSubstr("a.inp: Non-fiscal receipt is not open"));
    EXPECT_TRUE(w.Timer1->enabled());

    // The failed script is still in the folder during this tick. Two scripts and two log lines in
    // all mean that it was neither run nor reported again.
    tick();
    EXPECT_THAT(driver.scripts, SizeIs(2)) << "the set-aside script is never picked up";
    EXPECT_THAT(newLogLines(), SizeIs(2));
    EXPECT_TRUE(desktop.boxes.empty());
}

// The clock stands at 07.045 when the tick sets the working file aside, so the plain name and its
// -2 form are already taken and the search for a free name has to go on to -3. Replacing either
// would destroy an earlier script.
TEST_F(ResidentTest, SetAsideNeverReplacesAnEarlierOne)
{
    startIn("4");
    drop("__plukora.failed.20180305-142307045.txt", "first");
    drop("__plukora.failed.20180305-142307045-2.txt", "second");
    drop("__plukora.txt", "third");
    tick();
    EXPECT_EQ(contents("__plukora.failed.20180305-142307045.txt"), "first");
    EXPECT_EQ(contents("__plukora.failed.20180305-142307045-2.txt"), "second");
    EXPECT_EQ(contents("__plukora.failed.20180305-142307045-3.txt"), "third");
    EXPECT_FALSE(QFile::exists(pathOf("__plukora.txt")));
}

// A file that another process still holds open may be half written. The tick leaves it under its
// own name and does not treat it as an error: the timer stays on and no box appears.
TEST_F(ResidentTest, ScriptStillOpenForWritingWaitsUntilItsWriterCloses)
{
    TPlukora& w = startIn("4");
    drop("a.inp", "69,X[\\t]\r\n");
    QProcess writer;
    // The shell opens the file for appending on descriptor 3 and prints "ready" afterwards, so
    // reading that word proves that the file is open. The second exec puts sleep into the shell's
    // own process; without it, killing the shell could leave a child that still holds the
    // descriptor. The "sh" after the command becomes $0, which makes the path $1.
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\"; echo ready; exec sleep 30"),
                  QStringLiteral("sh"), pathOf("a.inp")});
    ASSERT_TRUE(writer.waitForReadyRead(10000));

    tick();
    EXPECT_THAT(driver.scripts, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("a.inp"));
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_TRUE(desktop.boxes.empty());

    writer.kill();
    // kill() does not wait for the process to end, and the descriptor is closed when it does, so
    // the next tick must come after this wait.
    ASSERT_TRUE(writer.waitForFinished(10000));
    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_THAT(entries(), IsEmpty());
}

// Four near misses stay: a hidden file, a folder, another extension and a longer one. The fifth
// entry, readonly.Inp, shows that the extension's case does not matter and that missing write
// permission prevents neither the run nor the removal.
TEST_F(ResidentTest, HiddenFilesFoldersAndOtherNamesAreLeftAlone)
{
    startIn("4");
    drop(".hidden.inp", "60\r\n");
    ASSERT_TRUE(QDir().mkpath(pathOf("folder.inp")));
    drop("notes.txt", "60\r\n");
    drop("x.inpx", "60\r\n");
    drop("readonly.Inp", "69,X[\\t]\r\n");
    QFile::setPermissions(pathOf("readonly.Inp"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    tick();

    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_THAT(entries(), ElementsAre(".hidden.inp", "folder.inp", "notes.txt", "x.inpx"));
}

TEST_F(ResidentTest, FolderTextWithoutBackslashRunsNothing)
{
    // The text is a plain prefix: "...\datecs" + "*.inp" searches the parent folder for names that
    // begin with "datecs", and the sources formed from the same text name no file.
    TPlukora& w = startIn("4");
    // With no backslash at the end the search becomes c:\zorvawest\datecs*.inp, which finds
    // datecs1.inp in the parent folder. Joined to the same text, that name gives
    // c:\zorvawest\datecsdatecs1.inp, which does not exist, so nothing is moved or run.
    w.Edit2->setText(QStringLiteral("c:\\zorvawest\\datecs"));
    drop("a.inp", "60\r\n");
    writeFile("c:\\zorvawest\\datecs1.inp", "60\r\n");
    tick();

    EXPECT_THAT(driver.scripts, IsEmpty());
    // This is the wait near the start of a tick; the 200 ms wait that follows a move does not
    // come.
    EXPECT_THAT(desktop.waits, ElementsAre(100));
    EXPECT_THAT(entries(), ElementsAre("a.inp"));
    EXPECT_TRUE(QFile::exists(paths().toNative("c:\\zorvawest\\datecs1.inp")));
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_TRUE(w.Timer1->enabled());
}

// The link is settled before a file is touched. When the open fails the tick ends there, without a
// wait, and even the stray working file is not set aside, so both files are still in place for the
// next tick.
TEST_F(ResidentTest, FailedOpenIsRetriedQuietlyNextTick)
{
    TPlukora& w = startIn("4");
    const QString okBefore = w.device.ok;
    driver.connected = false; // the register went away since START
    drop("a.inp", "69,X[\\t]\r\n");
    drop("__plukora.txt", "56\r\n");
    // Queued for one call, so the open fails in the first tick and succeeds in the second.
    driver.queueResult("open_Connection", -20);

    tick();
    EXPECT_THAT(driver.calls,
                ElementsAre("connected_ToDevice()", "set_TransportType(1)", "set_RS232(1, 115200)",
                            "open_Connection()", "lastError_Message()"));
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_THAT(desktop.waits, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("__plukora.txt", "a.inp"));
    EXPECT_EQ(w.device.ok, okBefore);
    // No coded line: the link's loss has a line of its own.
    ASSERT_THAT(newLogLines(), SizeIs(1));
    EXPECT_THAT(newLogLines()[0].toStdString(),
                testing::HasSubstr("The link to the register on COM 1 was lost"));
    EXPECT_TRUE(w.btn_OpenConnection->isEnabled()) << "the link is closed";

    driver.calls.clear();
    tick();
    // The link is still closed, so the whole set-up is gone through again. Once it is open, the
    // link is asked about once more before the run, as it is for a link that was open all along.
    EXPECT_THAT(driver.calls,
                ElementsAre("connected_ToDevice()", "set_TransportType(1)", "set_RS232(1, 115200)",
                            "open_Connection()", "connected_ToDevice()", "execute_Script_V1(0)"));
    EXPECT_THAT(desktop.waits, ElementsAre(100, 200));
    // What remains is the stray working file, now set aside; a.inp has run. value(0) gives an
    // empty string if nothing was set aside, so the check fails instead of reading past the end of
    // the list.
    EXPECT_THAT(entries(), ElementsAre(setAside().value(0)));
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled()) << "the link is open again";
}

// A refused transport or port turns the timer off, whereas a refused open is retried at the next
// tick. The refused operation is also the last call: no open and no request for the error text
// follow it.
TEST_F(ResidentTest, FailedTransportOrPortStopsTheService)
{
    const std::pair<const char*, const char*> cases[]
        = {{"set_TransportType", "set_TransportType(1)"}, {"set_RS232", "set_RS232(1, 115200)"}};
    for (const auto& [operation, lastCall] : cases) {
        SCOPED_TRACE(operation);
        TPlukora& w = startIn("4");
        driver.connected = false;
        drop("a.inp", "60\r\n");
        driver.queueResult(operation, -3);
        tick();
        EXPECT_FALSE(w.Timer1->enabled());
        EXPECT_EQ(driver.calls.back(), lastCall);
        EXPECT_THAT(desktop.waits, IsEmpty());
        EXPECT_THAT(entries(), ElementsAre("a.inp"));
        EXPECT_TRUE(newLogLines().isEmpty());
        EXPECT_TRUE(desktop.boxes.empty());
        QFile::remove(pathOf("a.inp"));
    }
}

// An exception ends its tick but not the service. If it came during a run, the register may have
// carried out part of the script, so the file is not left where a later tick could run it again;
// it is set aside and logged with the error's text.
TEST_F(ResidentTest, ErrorInsideATickReachesTheErrorBoxOnceAndTheServiceGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(FakeDriver&, TPlukora&)> arrange;
        // Null where the text is not compared. Otherwise it is the raised message with a full stop
        // added: "Link gone" is shown as "Link gone."
        const char* boxText;
        bool cutShort; // the raise came during a script's run
    } cases[] = {
        {"driver raises during the run",
         [](FakeDriver& d, TPlukora&) { d.raiseOn("execute_Script_V1", "Link gone"); }, "Link gone.", true},
        {"driver raises when asked about the link",
         [](FakeDriver& d, TPlukora&) { d.raiseOn("connected_ToDevice", "Server gone"); }, "Server gone.",
         false},
        {"COM-port text is no number",
         [](FakeDriver& d, TPlukora& w) {
             // The port text is needed when the link has to be set up, so the driver must report a
             // closed link for the empty text to matter.
             d.connected = false;
             w.ed_COMPort->setText(QString());
         },
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop.boxes.clear();
        // A fresh driver drops what the previous case made it raise, which would otherwise carry
        // over into this one.
        driver = {};
        TPlukora& w = startIn("4");
        drop("a.inp", "60\r\n");
        c.arrange(driver, w);
        tick();
        EXPECT_TRUE(w.Timer1->enabled()) << "the service ticks on";
        ASSERT_THAT(desktop.boxes, SizeIs(1));
        EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
        if (c.boxText) {
            EXPECT_EQ(desktop.boxes[0].text, c.boxText);
        }
        if (c.cutShort) {
            ASSERT_THAT(setAside(), SizeIs(1));
            EXPECT_THAT(entries(), ElementsAre(setAside()[0])) << "nothing is left under the working name";
            ASSERT_THAT(newLogLines(), SizeIs(1));
            EXPECT_THAT(newLogLines()[0].toStdString(),
                        testing::HasSubstr("Script \"a.inp\" was cut short by an error (Link gone) and set "
                                           "aside as \""
                                           + setAside()[0].toStdString() + "\""));
        }

        // The same error at the next tick is not boxed again; the box that is up says it already.
        tick();
        // In the last two cases the cause persists and this tick meets it again. In the first the
        // script has been set aside and there is nothing left to run. The count stays at one
        // either way.
        EXPECT_TRUE(w.Timer1->enabled());
        EXPECT_THAT(desktop.boxes, SizeIs(1));
        // This removes the folder itself along with what the case left in it, so it is made again
        // for the next case.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
    }
}

// By the time the box is shown, the failed tick must have finished with bad.inp and the timer must
// be on. Were it still off, good.inp would have to wait until the operator closed the box.
TEST_F(ResidentTest, ScriptDroppedAfterARunThatRaisedRunsWhileTheErrorBoxWaits)
{
    writeSettings({{"sscaredude", "4"}, {"ssanswers", "c:\\answers\\"}});
    TPlukora& w = start();
    const QString answers = paths().toNative(QStringLiteral("c:\\answers\\"));
    ASSERT_TRUE(QDir().mkpath(answers));
    drop("bad.inp", "49,x[\\t]\r\n");
    driver.raiseOn("execute_Script_V1", "Out of memory");
    // The box's own event loop goes on serving the timer, as a modal box does: the ticks that come
    // while the operator has not clicked yet are run from inside it.
    int ticksInsideTheBox = 0;
    desktop.onMessage = [&](const MessageBoxRequest&) {
        // The driver goes on raising until it is told to stop, so without this line good.inp would
        // fail as well.
        driver.stopRaising("execute_Script_V1");
        drop("good.inp", "69,X[\\t]\r\n");
        // The limit of two ends the loop even if good.inp is never taken. The counter goes up
        // after a tick has returned, so the 1 expected below means that the first nested tick ran
        // the script.
        for (; ticksInsideTheBox < 2 && QFile::exists(pathOf("good.inp")); ++ticksInsideTheBox) {
            // A failed assertion here leaves just the lambda, not the test; the tick count checked
            // below is then wrong as well.
            ASSERT_TRUE(w.Timer1->enabled());
            tick();
        }
    };
    tick();
    EXPECT_EQ(ticksInsideTheBox, 1);
    EXPECT_FALSE(QFile::exists(pathOf("good.inp")));
    EXPECT_EQ(driver.scripts.back(), u"69,X[\\t]\r\n");
    EXPECT_THAT(desktop.boxes, SizeIs(1));
    EXPECT_TRUE(w.Timer1->enabled());
    // An answer file has its script's base name with the ending .ans, and its first line is the
    // code: 0 for the script that ran, -90000 for the one cut short.
    EXPECT_EQ(bytesOrMissing(answers + "/good.ans").split('\r').value(0), "0");
    EXPECT_EQ(bytesOrMissing(answers + "/bad.ans").split('\r').value(0), "-90000");
}

TEST_F(ResidentTest, TickInLanProgrammingModeDoesNothing)
{
    TPlukora& w = startIn("2");
    w.Button4->click(); // the only way the timer runs in this mode; no working file: not a word
    ASSERT_TRUE(w.Timer1->enabled());
    // Both files are dropped after the click, because the button itself runs a working file. In
    // resident mode a tick would deal with both; here the driver is not even asked about the link.
    drop("a.inp", "60\r\n");
    drop("__plukora.txt", "56\r\n");
    driver.calls.clear();
    tick();
    EXPECT_THAT(driver.calls, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_THAT(desktop.waits, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("__plukora.txt", "a.inp"));
    EXPECT_TRUE(desktop.boxes.empty());
}

// The button does not search the folder: it runs what already lies under the working name. The
// file is deleted after a success and stays there, not set aside, after a refusal or an exception.
TEST_F(ResidentTest, HiddenButtonRunsTheWorkingFileOnceAndSwallowsErrors)
{
    struct Case {
        const char* what;
        const char* working; // nullptr: no working script file
        int result;
        bool raise;
        bool fileStays;
        // The lines added by this one click: a refusal logs one, and an exception none.
        int logLines;
    } cases[] = {
        {"register takes it", "69,X[\\t]\r\n", 0, false, false, 0},
        {"register refuses it", "69,X[\\t]\r\n", -111, false, true, 1},
        {"no working file", nullptr, 0, false, false, 0},
        {"driver raises", "69,X[\\t]\r\n", 0, true, true, 0},
    };
    TPlukora& w = startIn("1"); // serial mode: the timer starts off
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(pathOf("__plukora.txt"));
        if (c.working)
            drop("__plukora.txt", c.working);
        // A result set this way holds until it is set again, so each case states its own, 0
        // included.
        driver.setResult("execute_Script_V1", c.result);
        if (c.raise)
            driver.raiseOn("execute_Script_V1", "Link gone");
        else
            driver.stopRaising("execute_Script_V1");
        // The cases share one window and one growing log, so it is the difference that counts.
        const qsizetype linesBefore = newLogLines().size();
        driver.calls.clear();
        // The previous click left the timer on; turning it off lets the check below show what this
        // click does.
        w.Timer1->setEnabled(false);

        w.Button4->click();
        EXPECT_TRUE(w.Timer1->enabled());
        EXPECT_EQ(QFile::exists(pathOf("__plukora.txt")), c.fileStays);
        EXPECT_EQ(newLogLines().size() - linesBefore, c.logLines);
        EXPECT_EQ(std::count(driver.calls.begin(), driver.calls.end(), "execute_Script_V1(0)"),
                  c.working ? 1 : 0);
        EXPECT_THAT(driver.calls, Not(Contains("open_Connection()"))) << "no link is opened";
        EXPECT_TRUE(desktop.boxes.empty());
    }
}

struct StartCase {
    const char* what;
    bool linkOpen;
    int openResult;
    const char* comPort;
    bool timerOn;
    int minimised;
    const char* ok;
    int boxes;
    bool openConnectionEnabled;
};

class ResidentStart : public ResidentTest, public testing::WithParamInterface<StartCase> { };

// The timer and the minimising are decided apart. A link found open minimises the window without
// starting the timer; an open that fails with -20 starts the timer without minimising, so the
// ticks retry while the window stays up.
TEST_P(ResidentStart, AtShowTime)
{
    const StartCase& c = GetParam();
    driver.connected = c.linkOpen;
    driver.setResult("open_Connection", c.openResult);
    TPlukora& w = startIn("4", c.comPort);
    EXPECT_EQ(w.Timer1->enabled(), c.timerOn);
    EXPECT_EQ(desktop.minimizeCount, c.minimised);
    EXPECT_EQ(w.device.ok, c.ok);
    EXPECT_EQ(desktop.boxes.size(), size_t(c.boxes));
    EXPECT_TRUE(w.GroupBox1->isVisible());
    // The interval does not depend on how the start went: it is 5000 ms even where the timer stays
    // off.
    EXPECT_EQ(w.Timer1->interval(), 5000);
    // Open connection disables it; a link found closed enables it again for the operator.
    EXPECT_EQ(w.btn_OpenConnection->isEnabled(), c.openConnectionEnabled);
}

// The tests are named by index because the descriptions hold spaces and punctuation, which
// GoogleTest does not accept in a parameter's name. In the last case the button stays disabled,
// since the text "x1" fails before anything enables it again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResidentStart,
    testing::Values(StartCase{"link already open: only minimised", true, 0, "1", false, 1, "", 0, true},
                    StartCase{"link opened", false, 0, "1", true, 1, "D", 0, false},
                    StartCase{"open failed: the window stays, the ticks retry", false, -20, "1", true, 0, "N",
                              0, true},
                    StartCase{"COM-port text is no number: the service stays off", false, 0, "x1", false, 0,
                              "", 1, false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::to_string(info.index); });

// START minimises only on a link it opened: a refused transport leaves ok as the last open left it,
// and that old "D" says nothing of this start.
TEST_F(ResidentTest, StartWhoseTransportIsRefusedKeepsTheWindowUpThoughOkStillSaysYes)
{
    TPlukora& w = startIn("4", "1");
    ASSERT_EQ(w.device.ok, "D");
    ASSERT_EQ(desktop.minimizeCount, 1);
    driver.connected = false; // the register went away since
    driver.setResult("set_TransportType", -1);
    w.Button5Click(&w);
    EXPECT_EQ(w.device.ok, "D") << "the refused set-up leaves ok alone";
    EXPECT_EQ(desktop.minimizeCount, 1) << "the window stays up";
    // A refused transport turns the timer off when a tick meets it; at START it leaves a running
    // timer on.
    EXPECT_TRUE(w.Timer1->enabled());
}

// Either slash counts, whichever comes last: "c:\a/b*.inp" splits after the forward slash. The
// folder keeps its separator, so the two parts joined give the text back. Text without a separator
// yields an empty folder and is the name pattern as a whole.
TEST(WatchedFolder, SearchTextSplitsAtItsLastSeparator)
{
    struct Case {
        const char* text;
        const char* folder;
        const char* names;
    } cases[] = {
        {"c:\\zorvawest\\datecs\\*.inp", "c:\\zorvawest\\datecs\\", "*.inp"},
        {"c:\\zorvawest\\datecs*.inp", "c:\\zorvawest\\", "datecs*.inp"},
        {"/srv/shop/in/*.inp", "/srv/shop/in/", "*.inp"},
        {"c:\\a/b*.inp", "c:\\a/", "b*.inp"},
        {"*.inp", "", "*.inp"},
    };
    for (const Case& c : cases) {
        const FolderSearch split = splitSearchText(QString::fromLatin1(c.text));
        EXPECT_EQ(split.folder, c.folder) << c.text;
        EXPECT_EQ(split.namePattern, c.names) << c.text;
    }
}

} // namespace
} // namespace plukora::test
