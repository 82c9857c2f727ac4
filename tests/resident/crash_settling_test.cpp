// A script whose run was cut short, settled with the register: each state that a crash, a power cut or
// a lost link can leave on the disk, built by hand beside a simulated register on a pseudo-terminal
// mapped as COM 1, then settled by the real window's resident service with the built-in driver. Each
// script ends with exactly one answer, of the kind that matches what the register did, and no receipt
// is left open.
#include "app/main_window.h"
#include "driver/builtin_backend.h"
#include "driver/builtin_driver.h"
#include "platform/safe_write.h"
#include "resident/answer_codes.h"
#include "resident/script_origin.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include "platform/enabled_timer.h"
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <optional>

namespace plukora::test {
namespace {

using testing::HasSubstr;

const QByteArray kReceipt
    = "48,1[\\t]0001[\\t]1[\\t]\r\n49,Paine[\\t]1[\\t]2.50[\\t]\r\n53,0[\\t][\\t]\r\n56\r\n";
// The first two lines of kReceipt. Run on the register, they leave a receipt open with one item on
// it and nothing closed.
const QByteArray kOpenedOnly = "48,1[\\t]0001[\\t]1[\\t]\r\n49,Paine[\\t]1[\\t]2.50[\\t]\r\n";

// Holds one simulated register, one temporary prefix and at most one window. A test first leaves
// the register and the disk in some state through registerRan and writeFileAt, then calls
// startService and drives it with tick. The register outlives every window, so its journal covers
// both the run before the crash and the settling after it.
class CrashSettling : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(native("c:\\zorvawest\\datecs")));
        ASSERT_TRUE(QDir().mkpath(native("c:\\answers")));
        // The options are handed over here, so a derived fixture has to change them before it
        // calls this SetUp.
        simulator = std::make_unique<sim::RegisterSimulator>(options);
        // The link must sit at dosdevices/com1, because COM 1 is the port that both registerRan
        // and the settings file of startService name. The folder made above has to exist first.
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
    }
    void TearDown() override
    {
        // The window goes first, so its driver is gone before the register at the other end of the
        // line stops.
        window.reset();
        simulator->stop();
    }

    QString native(const QString& windowsPath) const
    {
        return DrivePaths(prefix.path()).toNative(windowsPath);
    }
    QString watched(const QString& name) const { return native("c:\\zorvawest\\datecs\\" + name); }
    QString working() const { return watched("__plukora.txt"); }

    // Runs `script` on the register through a link of its own, as the program did before it stopped;
    // returns the register's receipt as it stood before.
    ReceiptState registerRan(const QByteArray& script)
    {
        // The state is read before the script is sent, so for kOpenedOnly it describes the
        // register without the receipt that the script then opens. With an empty script nothing is
        // run and only the state is read. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        BuiltInDriver driver{DrivePaths(prefix.path())};
        EXPECT_EQ(driver.set_TransportType(kTransportSerial), 0);
        EXPECT_EQ(driver.set_RS232(1, 115200), 0);
        EXPECT_EQ(driver.open_Connection(), 0);
        ReceiptState before;
        EXPECT_EQ(driver.readReceiptState(before, false), 0);
        if (!script.isEmpty()) {
            EXPECT_EQ(driver.execute_Script_V1(0, QString::fromLatin1(script).toStdU16String()), 0)
                << QStringView(driver.lastError_Message()).toString().toStdString();
        }
        // This link is closed before returning, since the service opens the same COM port
        // afterwards.
        driver.close_Connection();
        return before;
    }

    // Writes the settings before the window is built, then starts the service on whatever the disk
    // holds. To play a restart, reset the window first and call this again; the prefix and the
    // register stay as they were.
    void startService()
    {
        ASSERT_TRUE(writeAtWindowsPath(DrivePaths(prefix.path()), "c:\\plukora\\plukora.kvs",
                                       "sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\n"
                                       "ssanswers     c:\\answers\\\r\n"));
        const DrivePaths paths(prefix.path());
        window = std::make_unique<TPlukora>(desktop, paths, builtInDriverBinder(paths));
        window->show();
    }
    // Emits the timer's signal by hand, so a test decides when the service looks at the folder
    // instead of waiting for an interval.
    void tick() { emit window->Timer1->timeout(); }

    // Swaps the four characters of ".inp" for ".ans", so "a.inp" is looked up as a.ans. A missing
    // answer gives an empty list, while an answer file with no bytes gives a list of one empty
    // string, so isEmpty tells the two apart.
    QStringList answerOf(const QString& script) const
    {
        const QByteArray bytes = bytesOrMissing(native("c:\\answers\\" + script.chopped(4) + ".ans"));
        return bytes == "<missing>" ? QStringList{}
                                    : QString::fromLatin1(bytes).split(QStringLiteral("\r\n"));
    }
    int answerFiles() const { return int(QDir(native("c:\\answers")).entryList(QDir::Files).size()); }
    // Counts the times the register really carried a command out. Repeated entries and those with
    // an error code are left out, so a command that was sent again and journalled as a repeat
    // still counts once.
    int executed(int command) const
    {
        int count = 0;
        for (const sim::JournalEntry& entry : simulator->journal())
            count += entry.command == command && !entry.repeated && entry.errorCode == 0 ? 1 : 0;
        return count;
    }
    // Serves the failure messages. It gives an empty text when no window exists, as between a
    // reset and the next start.
    QString log() const { return window ? window->Memo2->toPlainText() : QString(); }

    QTemporaryDir prefix;
    sim::SimulatorOptions options;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    FakeDesktop desktop;
    std::unique_ptr<TPlukora> window;
};

// Takes a native path, replaces what the file held, and reports false when the file cannot be
// opened or is written only in part. It does not create folders.
bool writeFileAt(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Only the steps of kind Opens are given a state in `before`; the closing and other steps keep the
// default one. The count of receipts is 1 in each record, also for the one-line script of command
// 42.
ReceiptStep stepAt(int line, int command, ReceiptStep::Kind kind, const ReceiptState& before = {})
{
    return {.line = line, .command = command, .kind = kind, .receiptsInScript = 1, .before = before};
}

struct CrashPoint {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* title;
    // Sets the register and the disk as the crash left them.
    std::function<void(CrashSettling&)> leave;
    int32_t answered; // the answer's code
    const char* says; // in the answer's message
    int closes; // receipts the register closed in all
};

class CrashPoints : public CrashSettling, public testing::WithParamInterface<CrashPoint> { };

TEST_P(CrashPoints, EachScriptIsAnsweredOnceWithWhatTheRegisterDid)
{
    // The crash state must be complete before the service starts. Two ticks follow, so a script
    // wrongly run again on the second would raise the count of closed receipts.
    const CrashPoint& c = GetParam();
    c.leave(*this);
    startService();
    tick();
    tick();

    const QStringList answer = answerOf("a.inp");
    ASSERT_GE(answer.size(), 5) << log().toStdString();
    EXPECT_EQ(answer[0].toInt(), c.answered) << answer.join(u'|').toStdString();
    // An empty `says` matches any message, so those cases leave the text unchecked.
    EXPECT_THAT(answer[1].toStdString(), HasSubstr(c.says));
    EXPECT_EQ(answer[4], answerKindWord(answerCodeFor(c.answered).kind));
    EXPECT_EQ(answerFiles(), 1);
    EXPECT_THAT(QDir(native("c:\\answers")).entryList(QDir::Files | QDir::Hidden), testing::SizeIs(1))
        << "nothing half-written is left beside it";
    // The journal includes what registerRan did before the start. In
    // afterTheLastReplyBeforeTheDelete that run already closed one receipt, so running the script
    // again would make it two.
    EXPECT_EQ(executed(56), c.closes) << "no receipt closed twice";
    EXPECT_FALSE(simulator->fiscalReceiptOpen()) << "no receipt left open";
    EXPECT_FALSE(QFile::exists(working()));
    EXPECT_FALSE(readScriptOrigin(working())) << "the record goes with its answer";
    // A second start finds nothing left to settle, and answers nothing again.
    QFile::remove(native("c:\\answers\\a.ans"));
    // The old window has to be destroyed explicitly: the assignment in startService builds the new
    // one before it releases the old, and two services would then be alive at once.
    window.reset();
    startService();
    tick();
    EXPECT_EQ(answerFiles(), 0);
}

// The states follow a script's life from the record being written to the answer being written.
// They differ in three things: which files are on disk, which step and answer the record holds,
// and what the register has already done.
INSTANTIATE_TEST_SUITE_P(
    States, CrashPoints,
    testing::Values(
        CrashPoint{"beforeTheFirstCommand",
                   [](CrashSettling& t) {
                       // The record has no step, so no command had been noted as sent and the
                       // register was never asked for anything.
                       ASSERT_TRUE(writeFileAt(t.working(), kReceipt));
                       ASSERT_TRUE(recordScriptOrigin(t.working(), {.name = "a.inp", .followed = true}));
                   },
                   kNotRunOutcome, "it can be sent again", 0},
        CrashPoint{"betweenTheRecordAndTheMove",
                   [](CrashSettling& t) {
                       // The script still lies under its own name although its record exists. It
                       // is run in the ordinary way and closes its one receipt.
                       ASSERT_TRUE(writeFileAt(t.watched("a.inp"), kReceipt));
                       ASSERT_TRUE(recordScriptOrigin(t.working(), {.name = "a.inp", .followed = true}));
                   },
                   0, "", 1},
        CrashPoint{"beforeTheRegisterOpenedTheReceipt",
                   [](CrashSettling& t) {
                       // Nothing is run, so the register still stands exactly as `before` says.
                       // The record names the opening command, and the unchanged state shows that
                       // it never took effect.
                       const ReceiptState before = t.registerRan({});
                       ASSERT_TRUE(writeFileAt(t.working(), kReceipt));
                       ASSERT_TRUE(recordScriptOrigin(
                           t.working(), {.name = "a.inp",
                                         .followed = true,
                                         .step = stepAt(1, 48, ReceiptStep::Kind::Opens, before)}));
                   },
                   kNotRunOutcome, "did not begin the script's receipt", 0},
        CrashPoint{"withTheReceiptOpen",
                   [](CrashSettling& t) {
                       // The record is the same as in the case above, but the register now has a
                       // receipt open that `before` does not show. It is cancelled, so no command
                       // 56 is counted.
                       const ReceiptState before = t.registerRan(kOpenedOnly);
                       ASSERT_TRUE(writeFileAt(t.working(), kReceipt));
                       ASSERT_TRUE(recordScriptOrigin(
                           t.working(), {.name = "a.inp",
                                         .followed = true,
                                         .step = stepAt(1, 48, ReceiptStep::Kind::Opens, before)}));
                   },
                   kCancelledOutcome, "no sale was recorded, and the script can be sent again", 0},
        CrashPoint{"afterTheLastReplyBeforeTheDelete",
                   [](CrashSettling& t) {
                       // The returned state is not needed, as the record stands at the closing
                       // command. The script file is still there, yet it must not run again.
                       t.registerRan(kReceipt);
                       ASSERT_TRUE(writeFileAt(t.working(), kReceipt));
                       ASSERT_TRUE(recordScriptOrigin(t.working(),
                                                      {.name = "a.inp",
                                                       .followed = true,
                                                       .step = stepAt(4, 56, ReceiptStep::Kind::Closes)}));
                   },
                   kDoneBeforeInterruptionOutcome, "closed at", 1},
        CrashPoint{"afterTheDeleteBeforeTheAnswer",
                   [](CrashSettling& t) {
                       // The working file is gone and the record alone carries the decided answer,
                       // so all that remains is to write it out.
                       t.registerRan(kReceipt);
                       ASSERT_TRUE(recordScriptOrigin(
                           t.working(), {.name = "a.inp",
                                         .followed = true,
                                         .step = stepAt(4, 56, ReceiptStep::Kind::Closes),
                                         .answer = DecidedAnswer{0, {}, QDateTime::currentDateTime(), {}}}));
                   },
                   0, "", 1},
        CrashPoint{"aRefusedOneSetAsideBeforeItsAnswer",
                   [](CrashSettling& t) {
                       // One moment is used for both the set-aside file's name and the decided
                       // answer, so the two agree.
                       const QDateTime when = QDateTime::currentDateTime();
                       ASSERT_TRUE(writeFileAt(
                           t.watched("__plukora.failed." + when.toString("yyyyMMdd-hhmmsszzz") + ".txt"),
                           "42,x\r\n"));
                       ASSERT_TRUE(recordScriptOrigin(
                           t.working(), {.name = "a.inp",
                                         .followed = true,
                                         .step = stepAt(1, 42, ReceiptStep::Kind::Other),
                                         .answer = DecidedAnswer{-111016, "Line 1, command 42: refused", when,
                                                                 "failed"}}));
                   },
                   -111016, "Line 1, command 42: refused", 0},
        CrashPoint{"duringTheAnswersWrite",
                   [](CrashSettling& t) {
                       // The half-written answer holds only its first line, under the temporary
                       // name. The test's count of files, hidden ones included, fails if this
                       // leftover stays beside the finished answer.
                       t.registerRan(kReceipt);
                       ASSERT_TRUE(writeFileAt(t.working(), kReceipt));
                       ASSERT_TRUE(writeFileAt(t.native("c:\\answers\\") + u'/'
                                                   + temporaryNameFor(stagedNameFor(QStringLiteral("a.ans"))),
                                               "0\r\n"));
                       ASSERT_TRUE(recordScriptOrigin(
                           t.working(), {.name = "a.inp",
                                         .followed = true,
                                         .step = stepAt(4, 56, ReceiptStep::Kind::Closes),
                                         .answer = DecidedAnswer{0, {}, QDateTime::currentDateTime(), {}}}));
                   },
                   0, "", 1}),
    [](const testing::TestParamInfo<CrashPoint>& info) { return std::string(info.param.title); });

// Killed after the answer took its place and before the record went: the shop program may have taken
// the answer away already, and it is not written a second time.
TEST_F(CrashSettling, AnAnswerThatTookItsPlaceIsNeverWrittenAgain)
{
    // Apart from answerStaged, this record matches the one in afterTheDeleteBeforeTheAnswer. There
    // the missing answer is written; here the flag says it was already delivered, so its absence
    // is left as it is.
    registerRan(kReceipt);
    ASSERT_TRUE(
        recordScriptOrigin(working(), {.name = "a.inp",
                                       .followed = true,
                                       .step = stepAt(4, 56, ReceiptStep::Kind::Closes),
                                       .answer = DecidedAnswer{0, {}, QDateTime::currentDateTime(), {}},
                                       .answerStaged = true}));
    startService();
    tick();
    tick();
    EXPECT_EQ(answerFiles(), 0) << log().toStdString();
    EXPECT_FALSE(readScriptOrigin(working())) << "and its record is gone";
    EXPECT_EQ(executed(56), 1);
}

// The register away when the program starts again: the script waits, unanswered, and nothing after it is
// taken, until the register can be asked; then it is settled first.
TEST_F(CrashSettling, AScriptIsNeverAnsweredByAGuessWhileTheRegisterIsAway)
{
    const ReceiptState before = registerRan(kOpenedOnly);
    ASSERT_TRUE(writeFileAt(working(), kReceipt));
    ASSERT_TRUE(recordScriptOrigin(
        working(),
        {.name = "a.inp", .followed = true, .step = stepAt(1, 48, ReceiptStep::Kind::Opens, before)}));
    ASSERT_TRUE(writeFileAt(watched("b.inp"), "69,X[\\t]\r\n"));
    // The terminal's path is kept so that the port can be mapped back to it later. Meanwhile com1
    // points at a name that does not exist, so the port cannot be opened while the register runs
    // on with its receipt still open.
    const QString pty = simulator->ptyPath();
    ASSERT_TRUE(QFile::remove(prefix.filePath("dosdevices/com1")));
    ASSERT_TRUE(QFile::link(prefix.filePath("unplugged-tty"), prefix.filePath("dosdevices/com1")));

    startService();
    // Several ticks, so that neither a guess nor taking b.inp can come merely from trying more
    // than once.
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(answerFiles(), 0) << "no answer by a guess";
    EXPECT_TRUE(QFile::exists(watched("b.inp"))) << "nothing after it is taken";
    EXPECT_TRUE(simulator->fiscalReceiptOpen());

    // The register is back on the same terminal with its state intact, so the recorded `before`
    // can now be compared with it.
    ASSERT_TRUE(QFile::remove(prefix.filePath("dosdevices/com1")));
    ASSERT_TRUE(QFile::link(pty, prefix.filePath("dosdevices/com1")));
    tick();
    tick();
    ASSERT_EQ(answerOf("a.inp").value(0).toInt(), kCancelledOutcome) << log().toStdString();
    EXPECT_FALSE(simulator->fiscalReceiptOpen());
    EXPECT_EQ(answerOf("b.inp").value(0).toInt(), 0) << "then the script behind it runs";
}

} // namespace
} // namespace plukora::test

namespace plukora::test {
namespace {

// The link lost after the register answered the Nth command of the tick (the link's status check, the
// receipt's state before it opens, then the receipt's own lines): the service settles the script as soon
// as the link is back, and the answer says what the register did. The register drops every link after N
// answers, so only the points whose settling fits in N commands are played here.
class LinkLostMidReceipt : public CrashSettling, public testing::WithParamInterface<std::pair<int, int32_t>> {
public:
    void SetUp() override
    {
        // Set before the base SetUp, which builds the simulator from these options.
        options.dropAfter = GetParam().first;
        CrashSettling::SetUp();
    }
};

TEST_P(LinkLostMidReceipt, TheScriptIsSettledOnceTheLinkIsBack)
{
    ASSERT_TRUE(writeFileAt(watched("a.inp"), kReceipt));
    startService();
    // Stops at the first answer and gives up after four ticks, leaving the check below to report a
    // missing one.
    for (int i = 0; i < 4 && answerOf("a.inp").isEmpty(); ++i)
        tick();
    const QStringList answer = answerOf("a.inp");
    ASSERT_GE(answer.size(), 5) << log().toStdString();
    EXPECT_EQ(answer[0].toInt(), GetParam().second) << answer.join(u'|').toStdString();
    // Code 0 goes with exactly one closed receipt, and a cancelled script with none.
    EXPECT_EQ(executed(56), GetParam().second == 0 ? 1 : 0);
    EXPECT_FALSE(simulator->fiscalReceiptOpen());
    EXPECT_EQ(answerFiles(), 1);
}

// With 4, the two checks and commands 48 and 49 are answered, so the receipt is open with its
// item. With 5, command 53 is answered too, but the receipt is still not closed, so both are
// cancelled. With 6, command 56 has been carried out before the link drops, and the script counts
// as done.
INSTANTIATE_TEST_SUITE_P(Points, LinkLostMidReceipt,
                         testing::Values(std::pair{4, kCancelledOutcome}, std::pair{5, kCancelledOutcome},
                                         std::pair{6, 0}),
                         [](const testing::TestParamInfo<std::pair<int, int32_t>>& info) {
                             return "after" + std::to_string(info.param.first);
                         });

} // namespace
} // namespace plukora::test
