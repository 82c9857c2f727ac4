// Each kind of script outcome, settled on real files in a temporary folder with the fake driver: its
// log line, its answer, where its file is set aside and what is left of the record of its name.
#include "resident/script_outcomes.h"

#include "core/backend_failure_codes.h"
#include "platform/format_settings.h"
#include "resident/answer_codes.h"
#include "resident/answer_file.h"
#include "resident/script_origin.h"
#include "tests/core/device_fixture.h"
#include "tests/support/test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace plukora::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using namespace Qt::StringLiterals;

// Ends in a backslash because file names are appended as plain text: with "__plukora.txt" it gives
// c:\w\__plukora.txt.
const QString kFolderText = QStringLiteral("c:\\w\\");
const QByteArray kScript = "69,X[\\t]\r\n";

struct OutcomeCase {
    const char* title;
    ScriptOutcome outcome; // settled as it stands; for a kind found at a tick's start, by its record
    std::optional<ScriptOrigin> record; // beside the working file before
    const char* logSays; // in the last log line; null when nothing is logged
    std::optional<int32_t> answered; // the answer's code; none when no answer is written
    const char* asideAs; // the label of the name it is set aside under; null when it is deleted
    // The outcome's own line, with its answer's code and kind; null for a file whose outcome was told
    // before the program stopped.
    const char* toldAs;
    // What it adds to the tally: runs, failed ones, expired ones, files set aside.
    std::array<qint64, 4> counts;
};

// Settles outcomes directly, with no window and no ticks: a ScriptOutcomes works on the device
// fixture's state, with one folder for scripts and another for answers.
class ScriptOutcomesTest : public DeviceFixture, public testing::WithParamInterface<OutcomeCase> {
protected:
    void SetUp() override
    {
        // programFormats() hands out settings that outlive the test, so they are saved before they
        // are changed and put back in TearDown(). Otherwise later tests would inherit them.
        m_savedFormats = programFormats();
        useTheProgramsFormats();
        state.plukora_filename = kFolderText + QStringLiteral("__plukora.txt");
        // The empty file is there so that the answers folder exists before an answer has to be
        // written to it.
        writeOnDriveC(QStringLiteral("answers/.keep"), {});
        outcomes.setAnswerFolder(QStringLiteral("c:\\answers\\"));
    }
    void TearDown() override { programFormats() = m_savedFormats; }

    QString native(const QString& windowsPath) const { return state.paths.toNative(windowsPath); }
    QString working() const { return native(state.plukora_filename); }
    QStringList folderEntries() const
    {
        // Hidden files are listed too, so a leftover of that sort would also show up when the
        // folder is compared with what should be left.
        return QDir(native(kFolderText)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList answerLines() const
    {
        QFile file(native(QStringLiteral("c:\\answers\\")) + u'/' + answerFileName(QStringLiteral("a.inp")));
        // A missing file gives an empty list, which the test reads as "no answer was written".
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
    }

    // Members are built in the order of their declaration, and the outcomes take the guard in
    // their constructor, so the guard has to come first. Destruction runs the other way, so the
    // guard also outlives them.
    OwnNameGuard ownNames{state};
    ScriptOutcomes outcomes{state, ownNames};

private:
    FormatSettings m_savedFormats;
};

TEST_P(ScriptOutcomesTest, DecidesItsLogLineAnswerSetAsideAndRecord)
{
    const OutcomeCase& c = GetParam();
    // The time goes into the set-aside name down to the millisecond: 14:23:07.250 on 5 March 2018
    // becomes 20180305-142307250.
    desktop.clock = QDateTime(QDate(2018, 3, 5), QTime(14, 23, 7, 250));
    driver.lastError = u"Registration mode error: non-fiscal receipt is opened";
    // An expired script was never moved, so its file still has its own name, a.inp. For the other
    // kinds the file lies under the working name.
    const bool dropped = c.outcome.kind == OutcomeKind::Expired;
    writeOnDriveC(dropped ? QStringLiteral("w/a.inp") : QStringLiteral("w/__plukora.txt"), kScript);
    if (c.record) {
        ASSERT_TRUE(recordScriptOrigin(working(), *c.record));
    }

    // settleLeftover() is given no outcome: it has to tell the kind from the record beside the
    // working file, or from the lack of one. The other kinds are known to the caller and are
    // settled as given.
    if (c.record || c.outcome.kind == OutcomeKind::UnknownOrigin)
        outcomes.settleLeftover();
    else
        EXPECT_TRUE(outcomes.settle(c.outcome));

    QStringList expectedLines;
    for (const char* said : {c.logSays, c.toldAs})
        if (said)
            expectedLines << QString::fromUtf8(said);
    // The search for substrings below would not notice a second answer line, or one for a kind
    // that should have none, so these lines are counted as well.
    EXPECT_EQ(log.lines.filter(u"\": answer "_s).size(), c.toldAs ? 1 : 0) << "one line of its own";
    for (const QString& said : expectedLines)
        EXPECT_THAT(log.lines.join(u'\n').toStdString(), HasSubstr(said.toStdString()));
    const ScriptTally tally = outcomes.tally(desktop.clock.date());
    EXPECT_EQ((std::array<qint64, 4>{tally.run, tally.failed, tally.expired, tally.setAside}), c.counts);
    // The tally is asked for the clock's own date, so the day's runs equal the runs in all.
    EXPECT_EQ(tally.runToday, tally.run);
    // An empty optional does not compare equal to 0, so a kind without an answer is not expected
    // to date a success.
    EXPECT_EQ(tally.lastSuccess.isValid(), c.answered == 0 && c.toldAs) << "a success is dated";
    const QStringList answer = answerLines();
    if (c.answered) {
        // The first line holds the code, the fourth the text that names the set-aside file and the
        // fifth the word for the kind. With fewer than five lines the indexing below would run
        // past the end, so the test stops here.
        ASSERT_THAT(answer, SizeIs(testing::Ge(5)));
        EXPECT_EQ(answer[0].toInt(), *c.answered);
        EXPECT_EQ(answer[4], answerKindWord(answerCodeFor(*c.answered).kind));
    } else {
        EXPECT_THAT(answer, IsEmpty());
    }
    const QString aside
        = c.asideAs ? QStringLiteral("__plukora.%1.20180305-142307250.txt").arg(c.asideAs) : QString();
    const QStringList left = aside.isEmpty() ? QStringList{} : QStringList{aside};
    EXPECT_EQ(folderEntries(), left) << "the working file, or the dropped one, and the record are gone";
    if (!aside.isEmpty()) {
        // The script must come through byte for byte, so that the set-aside file still shows what
        // was sent or would have been sent.
        EXPECT_EQ(bytesOrMissing(native(kFolderText) + u'/' + aside), kScript);
    }
    if (c.answered && !aside.isEmpty()) {
        EXPECT_THAT(answer[3].toStdString(), HasSubstr(aside.toStdString())) << "the answer says where it is";
    }
    // The record is looked up by the working file's path, so one left behind could be taken for
    // that of the next script under this name.
    EXPECT_FALSE(readScriptOrigin(working()));
}

// The two flags in a record tell the leftovers apart: both false is a run that never finished, the
// first one true a failure, the second one true a script that ran. The unfinished run still needs
// its answer and counts {1, 1, 0, 1}; the other two were answered before and add just a file set
// aside, {0, 0, 0, 1}. The titles become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptOutcomesTest,
    testing::Values(
        OutcomeCase{"ran",
                    {.kind = OutcomeKind::Ran, .name = "a.inp"},
                    std::nullopt,
                    nullptr,
                    0,
                    nullptr,
                    "Script \"a.inp\": answer 0 (ok), its run began before this program started",
                    {1, 0, 0, 0}},
        OutcomeCase{"ranButKept",
                    {.kind = OutcomeKind::RanButKept, .name = "a.inp", .why = "held by a scanner"},
                    std::nullopt,
                    "ran; delete failed; do not run again. It was set aside as",
                    0,
                    "ran",
                    "Script \"a.inp\": answer 0 (ok)",
                    {1, 0, 0, 1}},
        OutcomeCase{"refused",
                    {.kind = OutcomeKind::Refused, .name = "a.inp", .code = -111046},
                    std::nullopt,
                    "\"a.inp\" failed and was set aside as",
                    -111046,
                    "failed",
                    "Script \"a.inp\": answer -111046 (refused)",
                    {1, 1, 0, 1}},
        OutcomeCase{"cutShort",
                    {.kind = OutcomeKind::CutShort, .name = "a.inp", .why = "server gone"},
                    std::nullopt,
                    "cut short by an error (server gone)",
                    kInterruptedOutcome,
                    "failed",
                    "Script \"a.inp\": answer -90000 (interrupted)",
                    {1, 1, 0, 1}},
        OutcomeCase{"expired",
                    {.kind = OutcomeKind::Expired,
                     .name = "a.inp",
                     .folderText = kFolderText,
                     .ageSeconds = 30,
                     .maxAgeSeconds = 20},
                    std::nullopt,
                    "was 30 s old, older than ssmaxage (20 s); it was not run",
                    kExpiredOutcome,
                    "expired",
                    "Script \"a.inp\": answer -90001 (expired), not run",
                    {0, 0, 1, 1}},
        OutcomeCase{
            "interrupted",
            {.kind = OutcomeKind::Interrupted},
            ScriptOrigin{"a.inp", false, false},
            "\"a.inp\" was cut short and set aside as",
            kInterruptedOutcome,
            "failed",
            "Script \"a.inp\": answer -90000 (interrupted), its run began before this program started",
            {1, 1, 0, 1}},
        OutcomeCase{"leftoverRan",
                    {.kind = OutcomeKind::LeftoverRan},
                    ScriptOrigin{"a.inp", false, true},
                    "\"a.inp\" ran; delete failed; do not run again",
                    std::nullopt,
                    "ran",
                    nullptr,
                    {0, 0, 0, 1}},
        OutcomeCase{"leftoverFailed",
                    {.kind = OutcomeKind::LeftoverFailed},
                    ScriptOrigin{"a.inp", true, false},
                    "\"a.inp\", which failed, was set aside as",
                    std::nullopt,
                    "failed",
                    nullptr,
                    {0, 0, 0, 1}},
        OutcomeCase{"unknownOrigin",
                    {.kind = OutcomeKind::UnknownOrigin},
                    std::nullopt,
                    "A working script of unknown origin was set aside as",
                    std::nullopt,
                    "failed",
                    nullptr,
                    {0, 0, 0, 1}}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.title); });

// A refusal is also told on the tray, and counts as the last failure until a script runs.
class LastFailure : public DeviceFixture { };

TEST_F(LastFailure, ARefusalIsTheLastFailureUntilAScriptRuns)
{
    OwnNameGuard ownNames{state};
    ScriptOutcomes outcomes{state, ownNames};
    state.plukora_filename = kFolderText + QStringLiteral("__plukora.txt");
    driver.lastError = u"Registration mode error: non-fiscal receipt is opened";
    writeOnDriveC(QStringLiteral("w/__plukora.txt"), kScript);
    outcomes.settle({.kind = OutcomeKind::Refused, .name = "a.inp", .code = -111046});
    EXPECT_TRUE(outcomes.lastRunFailed());
    EXPECT_EQ(outcomes.lastFailure(), "a.inp: Registration mode error: non-fiscal receipt is opened");
    ASSERT_THAT(desktop.trayMessages, SizeIs(1));
    EXPECT_EQ(desktop.trayMessages[0].title, "Script a.inp failed");

    // The refusal has set the first working file aside, so the next script needs a new one under
    // the same name.
    writeOnDriveC(QStringLiteral("w/__plukora.txt"), kScript);
    outcomes.settle({.kind = OutcomeKind::Ran, .name = "b.inp"});
    // A success clears the flag but not the text: the last failure can still be read after later
    // scripts have run.
    EXPECT_FALSE(outcomes.lastRunFailed());
    EXPECT_THAT(outcomes.lastFailure().toStdString(), HasSubstr("a.inp")) << "the tray still names it";
}

// Each run's line tells the time from its start, on the desktop's steady clock; a register that stays
// busy through a command is told apart from one that refuses, until the next script it takes; the day's
// counts start again at midnight.
TEST_F(LastFailure, TheLineTellsTheRunsTimeAndABusyRegisterIsKnownUntilAScriptRuns)
{
    OwnNameGuard ownNames{state};
    ScriptOutcomes outcomes{state, ownNames};
    state.plukora_filename = kFolderText + QStringLiteral("__plukora.txt");
    // Three minutes before midnight. The four runs below take 2.4, 60.1, 0.3 and 1.0 s, 63.8 s
    // together, so the last of them ends at 23:58:03.8, still on 5 March.
    desktop.clock = QDateTime(QDate(2018, 3, 5), QTime(23, 57, 0));
    // Plays one script from start to outcome and returns its answer line. runStarts() has to come
    // before the clock is moved on, since the time told is counted from it. Code 0 is settled as a
    // run, any other as a refusal.
    const auto run = [&](const char* name, int32_t code, int ms) {
        writeOnDriveC(QStringLiteral("w/__plukora.txt"), kScript);
        outcomes.runStarts();
        desktop.pass(std::chrono::milliseconds(ms));
        outcomes.settle({.kind = code == 0 ? OutcomeKind::Ran : OutcomeKind::Refused,
                         .name = QString::fromLatin1(name),
                         .code = code});
        const QStringList told = log.lines.filter(u"\": answer "_s);
        // A log line begins with its time and " = "; taking what follows the first of these drops
        // the time. If there is no line, the empty string fails the comparison, whereas back() on
        // an empty list would be undefined.
        return told.isEmpty() ? std::string() : told.back().section(u" = "_s, 1).toStdString();
    };

    EXPECT_EQ(run("a.inp", 0, 2400), "Script \"a.inp\": answer 0 (ok), in 2.4 s");
    EXPECT_FALSE(outcomes.registerBusy());
    EXPECT_EQ(run("b.inp", backend_failure::kBusyTooLong, 60'100),
              "Script \"b.inp\": answer -9011 (link), in 60.1 s");
    EXPECT_TRUE(outcomes.registerBusy());
    EXPECT_EQ(run("c.inp", -111046, 300), "Script \"c.inp\": answer -111046 (refused), in 0.3 s");
    EXPECT_FALSE(outcomes.registerBusy()) << "the register answered: it is not busy";
    // Sets the busy state once more, so that the success after midnight has something to clear.
    run("d.inp", backend_failure::kBusyTooLong, 1000);
    EXPECT_TRUE(outcomes.registerBusy());

    const QDate nextDay(2018, 3, 6);
    // Asking for 6 March is enough to empty the day's counts, although the clock still stands on 5
    // March and nothing has run since. The totals stay, with b, c and d as the three failures, and
    // the last success is still that of a.inp, 2.4 s after 23:57:00.
    ScriptTally tally = outcomes.tally(nextDay);
    EXPECT_EQ(tally.run, 4);
    EXPECT_EQ(tally.failed, 3);
    EXPECT_EQ(tally.runToday, 0) << "a new day";
    EXPECT_EQ(tally.lastSuccess, QDateTime(QDate(2018, 3, 5), QTime(23, 57, 2, 400)));
    // This takes the clock from 23:58:03.8 to 00:01:03.8 on 6 March. The run of e.inp is therefore
    // the first of the new day, and the three failures of the day before do not show in its count.
    desktop.pass(std::chrono::minutes(3));
    run("e.inp", 0, 100);
    EXPECT_FALSE(outcomes.registerBusy());
    tally = outcomes.tally(nextDay);
    EXPECT_EQ(tally.runToday, 1);
    EXPECT_EQ(tally.failedToday, 0);
    EXPECT_EQ(tally.lastRun, desktop.clock);
}

} // namespace
} // namespace plukora::test
