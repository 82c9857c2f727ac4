// Each kind of script outcome, settled on real files in a temporary folder with the fake driver: its
// log line, its answer, where its file is set aside and what is left of the record of its name.
#include "resident/script_outcomes.h"

#include "platform/format_settings.h"
#include "resident/answer_codes.h"
#include "resident/answer_file.h"
#include "resident/script_origin.h"
#include "tests/core/device_fixture.h"
#include "tests/support/test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace plukora::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

const QString kFolderText = QStringLiteral("c:\\w\\");
const QByteArray kScript = "69,X[\\t]\r\n";

struct OutcomeCase {
    const char* title;
    ScriptOutcome outcome; // settled as it stands; for a kind found at a tick's start, by its record
    std::optional<ScriptOrigin> record; // beside the working file before
    const char* logSays; // in the last log line; null when nothing is logged
    std::optional<int32_t> answered; // the answer's code; none when no answer is written
    const char* asideAs; // the label of the name it is set aside under; null when it is deleted
};

class ScriptOutcomesTest : public DeviceFixture, public testing::WithParamInterface<OutcomeCase> {
protected:
    void SetUp() override
    {
        m_savedFormats = programFormats();
        useTheProgramsFormats();
        state.plukora_filename = kFolderText + QStringLiteral("__plukora.txt");
        writeOnDriveC(QStringLiteral("answers/.keep"), {});
        outcomes.setAnswerFolder(QStringLiteral("c:\\answers\\"));
    }
    void TearDown() override { programFormats() = m_savedFormats; }

    QString native(const QString& windowsPath) const { return state.paths.toNative(windowsPath); }
    QString working() const { return native(state.plukora_filename); }
    QStringList folderEntries() const
    {
        return QDir(native(kFolderText)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList answerLines() const
    {
        QFile file(native(QStringLiteral("c:\\answers\\")) + u'/' + answerFileName(QStringLiteral("a.inp")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
    }

    OwnNameGuard ownNames{state};
    ScriptOutcomes outcomes{state, ownNames};

private:
    FormatSettings m_savedFormats;
};

TEST_P(ScriptOutcomesTest, DecidesItsLogLineAnswerSetAsideAndRecord)
{
    const OutcomeCase& c = GetParam();
    desktop.clock = QDateTime(QDate(2018, 3, 5), QTime(14, 23, 7, 250));
    driver.lastError = u"Registration mode error: non-fiscal receipt is opened";
    const bool dropped = c.outcome.kind == OutcomeKind::Expired;
    writeOnDriveC(dropped ? QStringLiteral("w/a.inp") : QStringLiteral("w/__plukora.txt"), kScript);
    if (c.record) {
        ASSERT_TRUE(recordScriptOrigin(working(), *c.record));
    }

    if (c.record || c.outcome.kind == OutcomeKind::UnknownOrigin)
        outcomes.settleLeftover();
    else
        EXPECT_TRUE(outcomes.settle(c.outcome));

    if (c.logSays) {
        ASSERT_THAT(log.lines, testing::Not(IsEmpty()));
        EXPECT_THAT(log.lines.back().toStdString(), HasSubstr(c.logSays));
    } else {
        EXPECT_THAT(log.lines, IsEmpty());
    }
    const QStringList answer = answerLines();
    if (c.answered) {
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
        EXPECT_EQ(bytesOrMissing(native(kFolderText) + u'/' + aside), kScript);
    }
    if (c.answered && !aside.isEmpty()) {
        EXPECT_THAT(answer[3].toStdString(), HasSubstr(aside.toStdString())) << "the answer says where it is";
    }
    EXPECT_FALSE(readScriptOrigin(working()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptOutcomesTest,
    testing::Values(
        OutcomeCase{"ran", {.kind = OutcomeKind::Ran, .name = "a.inp"}, std::nullopt, nullptr, 0, nullptr},
        OutcomeCase{"ranButKept",
                    {.kind = OutcomeKind::RanButKept, .name = "a.inp", .why = "held by a scanner"},
                    std::nullopt,
                    "ran; delete failed; do not run again. It was set aside as",
                    0,
                    "ran"},
        OutcomeCase{"refused",
                    {.kind = OutcomeKind::Refused, .name = "a.inp", .code = -111046},
                    std::nullopt,
                    "\"a.inp\" failed and was set aside as",
                    -111046,
                    "failed"},
        OutcomeCase{"cutShort",
                    {.kind = OutcomeKind::CutShort, .name = "a.inp", .why = "server gone"},
                    std::nullopt,
                    "cut short by an error (server gone)",
                    kInterruptedOutcome,
                    "failed"},
        OutcomeCase{"expired",
                    {.kind = OutcomeKind::Expired,
                     .name = "a.inp",
                     .folderText = kFolderText,
                     .ageSeconds = 30,
                     .maxAgeSeconds = 20},
                    std::nullopt,
                    "was 30 s old, older than ssmaxage (20 s); it was not run",
                    kExpiredOutcome,
                    "expired"},
        OutcomeCase{"interrupted",
                    {.kind = OutcomeKind::Interrupted},
                    ScriptOrigin{"a.inp", false, false},
                    "\"a.inp\" was cut short and set aside as",
                    kInterruptedOutcome,
                    "failed"},
        OutcomeCase{"leftoverRan",
                    {.kind = OutcomeKind::LeftoverRan},
                    ScriptOrigin{"a.inp", false, true},
                    "\"a.inp\" ran; delete failed; do not run again",
                    std::nullopt,
                    "ran"},
        OutcomeCase{"leftoverFailed",
                    {.kind = OutcomeKind::LeftoverFailed},
                    ScriptOrigin{"a.inp", true, false},
                    "\"a.inp\", which failed, was set aside as",
                    std::nullopt,
                    "failed"},
        OutcomeCase{"unknownOrigin",
                    {.kind = OutcomeKind::UnknownOrigin},
                    std::nullopt,
                    "A working script of unknown origin was set aside as",
                    std::nullopt,
                    "failed"}),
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

    writeOnDriveC(QStringLiteral("w/__plukora.txt"), kScript);
    outcomes.settle({.kind = OutcomeKind::Ran, .name = "b.inp"});
    EXPECT_FALSE(outcomes.lastRunFailed());
    EXPECT_THAT(outcomes.lastFailure().toStdString(), HasSubstr("a.inp")) << "the tray still names it";
}

} // namespace
} // namespace plukora::test
