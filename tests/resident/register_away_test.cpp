// The resident service on the real window while the register cannot be reached: the log, the tray and
// "Open connection" say so, each waiting script is told once, scripts too old to print are answered
// expired, and the scripts that waited run once when the register answers again. The recording driver
// stands for the register and the recording desktop's clock for the time.
#include "driver/driver_codes.h"
#include "resident/answer_codes.h"
#include "tests/resident/resident_fixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

const std::u16string kCannotOpen = u"Cannot open the link: COM 1: the link /p/dosdevices/com1 leads to "
                                   u"/dev/pts/9, which does not exist";

class RegisterAway : public ResidentTest {
protected:
    TPlukora& startResident(std::vector<std::pair<QByteArray, QByteArray>> extra = {})
    {
        std::vector<std::pair<QByteArray, QByteArray>> settings{{"sscom", "1"}, {"sscaredude", "4"}};
        settings.insert(settings.end(), extra.begin(), extra.end());
        writeSettings(settings);
        TPlukora& w = start();
        driver.calls.clear();
        m_logBefore = w.Memo2->toPlainText();
        return w;
    }
    // The register switched off: the link is gone and cannot be opened again.
    void switchOff()
    {
        driver.connected = false;
        driver.setResult("open_Connection", driver_error::kCannotOpen);
        driver.lastError = kCannotOpen;
    }
    void switchOn()
    {
        driver.setResult("open_Connection", 0);
        driver.lastError.clear();
    }
    QStringList logSinceStart() const
    {
        const QString added = window->Memo2->toPlainText().mid(m_logBefore.size()).trimmed();
        return added.isEmpty() ? QStringList{} : withoutOutcomeLines(added.split(u'\n'));
    }
    // Only the lines after the date and time.
    QStringList logTexts() const
    {
        QStringList texts;
        for (const QString& line : logSinceStart())
            texts << line.section(QStringLiteral(" = "), 1);
        return texts;
    }
    void later(int seconds) { desktop.pass(std::chrono::seconds(seconds)); }
    // Drops a script whose file was last written `secondsAgo` before the fake clock's now.
    void dropAged(const QString& name, const QByteArray& bytes, int secondsAgo)
    {
        drop(name, bytes);
        QFile file(pathOf(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(desktop.clock.addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
    QString answersFolder() const { return paths().toNative(QStringLiteral("c:\\")) + "/zorvawest/answers"; }
    QStringList answerLines(const QString& name) const
    {
        QFile file(answersFolder() + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromLatin1(file.readAll());
        if (text.endsWith(QStringLiteral("\r\n")))
            text.chop(2);
        return text.isEmpty() ? QStringList{} : text.split(QStringLiteral("\r\n"));
    }
    QStringList expired() const
    {
        return QDir(folder()).entryList({QStringLiteral("__plukora.expired.*.txt")}, QDir::Files, QDir::Name);
    }

private:
    QString m_logBefore;
};

TEST_F(RegisterAway, EachWaitingScriptIsToldOnceAfterAMinuteAndRunsOnceWhenTheRegisterAnswers)
{
    TPlukora& w = startResident();
    ASSERT_EQ(desktop.trayState, TrayState::Serving);
    ASSERT_FALSE(w.btn_OpenConnection->isEnabled());
    switchOff();
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");

    tick();
    const QString linkReason = QStringLiteral("the link to the register on COM 1 cannot be opened: ")
                               + QString::fromStdU16String(kCannotOpen);
    EXPECT_THAT(logTexts(), ElementsAre("The link to the register on COM 1 was lost: "
                                        + QString::fromStdU16String(kCannotOpen)));
    EXPECT_TRUE(w.btn_OpenConnection->isEnabled()) << "the operator may try it by hand";
    EXPECT_EQ(desktop.trayState, TrayState::LinkClosed);
    // The driver's reason is long: the tooltip keeps its start and its end, and the log has it whole.
    EXPECT_THAT(desktop.trayStatus.toStdString(),
                AllOf(HasSubstr("link closed on COM 1"), HasSubstr("does not exist")));
    EXPECT_LE(desktop.trayStatus.size(), 127);
    EXPECT_TRUE(w.Timer1->enabled());

    later(59);
    tick();
    EXPECT_THAT(logSinceStart(), SizeIs(1)) << "not yet a minute";
    later(2);
    tick();
    EXPECT_THAT(logTexts(),
                ElementsAre(testing::_,
                            "Script \"a.inp\" has waited in the folder for over a minute: " + linkReason,
                            "Script \"b.inp\" has waited in the folder for over a minute: " + linkReason));
    for (int n = 0; n < 3; ++n) {
        later(61);
        tick();
    }
    EXPECT_THAT(logSinceStart(), SizeIs(3)) << "once until the reason changes";
    EXPECT_THAT(driver.scripts, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("a.inp", "b.inp"));

    switchOn();
    tick();
    EXPECT_THAT(logTexts(), SizeIs(4));
    EXPECT_EQ(logTexts().value(3), "The register on COM 1 answers again");
    ASSERT_THAT(driver.scripts, SizeIs(2));
    EXPECT_EQ(QString::fromStdU16String(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_EQ(QString::fromStdU16String(driver.scripts[1]), "69,Z[\\t]\r\n");
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_EQ(desktop.trayState, TrayState::Serving);
    EXPECT_THAT(desktop.trayStatus.toStdString(), HasSubstr("link open on COM 1"));
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled());

    tick();
    EXPECT_THAT(driver.scripts, SizeIs(2)) << "each ran once";
    EXPECT_THAT(logSinceStart(), SizeIs(4));
}

// The register switched off between the tick's look at the link and a script's run: the driver sends
// nothing, and the script is not set aside as failed but waits under its own name. What the run
// returns then is the backend's own code: the built-in driver's "not connected", or any other.
class LinkClosedBeforeTheRun : public RegisterAway, public testing::WithParamInterface<int32_t> { };

TEST_P(LinkClosedBeforeTheRun, TheScriptIsPutBackAndRunsLater)
{
    startResident({{"ssanswers", "c:\\zorvawest\\answers\\"}});
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    int looks = 0;
    driver.onCall = [&](const std::string& operation) {
        if (operation == "connected_ToDevice" && ++looks == 2)
            driver.connected = false; // after the tick's own look
    };
    driver.queueResult("execute_Script_V1", GetParam());
    tick();
    driver.onCall = nullptr;
    EXPECT_THAT(driver.scripts, SizeIs(1)) << "the pass ends there";
    EXPECT_THAT(entries(), ElementsAre("a.inp", "b.inp"));
    EXPECT_THAT(logSinceStart(), IsEmpty());
    EXPECT_THAT(answerLines("a.ans"), IsEmpty());

    tick();
    EXPECT_THAT(driver.scripts, SizeIs(3));
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_EQ(answerLines("a.ans").value(4), "ok");
}

INSTANTIATE_TEST_SUITE_P(BuiltInAndOther, LinkClosedBeforeTheRun,
                         testing::Values(driver_error::kNotConnected, int32_t(-1)));

TEST_F(RegisterAway, ANewReasonIsToldAgainAfterItsOwnMinute)
{
    startResident();
    switchOff();
    drop("a.inp", "69,X[\\t]\r\n");
    tick();
    later(61);
    tick();
    ASSERT_THAT(logSinceStart(), SizeIs(2));

    driver.lastError
        = u"Cannot open the link: COM 1 (/dev/ttyUSB0): /dev/ttyUSB0 is in use by minicom pid 77";
    tick();
    later(30);
    tick();
    EXPECT_THAT(logSinceStart(), SizeIs(2));
    later(31);
    tick();
    ASSERT_THAT(logSinceStart(), SizeIs(3));
    EXPECT_THAT(logTexts().value(2).toStdString(),
                AllOf(HasSubstr("\"a.inp\""), HasSubstr("minicom pid 77")));
}

// A link whose trouble reads differently at every tick (a line that picks up noise, a tty that comes
// and goes behind the link) keeps its scripts waiting all the same: each gets its line after a minute,
// with the reason of that tick.
TEST_F(RegisterAway, ReasonsThatChangeAtEveryTickStillGetTheLineAfterAMinute)
{
    startResident();
    switchOff();
    drop("a.inp", "69,X[\\t]\r\n");
    const std::u16string reasons[] = {
        kCannotOpen,
        u"No register answers: the register on COM 1 (/dev/ttyS0, taken for it as there is no link "
        u"/p/dosdevices/com1) refused the command 3 times (bad frame)",
    };
    for (int n = 0; n < 4; ++n) {
        driver.lastError = reasons[n % 2];
        tick();
        later(20);
    }
    driver.lastError = reasons[0];
    tick();
    ASSERT_THAT(logTexts(), SizeIs(2)) << "80 s waited";
    EXPECT_EQ(logTexts().value(1), "Script \"a.inp\" has waited in the folder for over a minute: the link to "
                                   "the register on COM 1 cannot be opened: "
                                       + QString::fromStdU16String(kCannotOpen));
    for (int n = 1; n < 4; ++n) {
        driver.lastError = reasons[n % 2];
        later(20);
        tick();
    }
    EXPECT_THAT(logTexts(), SizeIs(2)) << "a reason told again only once it has held for a minute";
}

// A script to which nothing came back ends the pass and lets the link go: the next tick's open asks
// the register first. Over a line that was only noisy it answers, and the scripts behind run; a register
// that is away is found away, and they wait for it (the real programs show that end to end).
TEST_F(RegisterAway, AScriptNobodyAnsweredEndsThePassAndTheLinkIsOpenedAfreshBeforeTheNext)
{
    startResident();
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    driver.queueResult("execute_Script_V1", driver_error::kNoAnswer);
    tick();
    EXPECT_THAT(driver.scripts, SizeIs(1));
    ASSERT_THAT(entries(), SizeIs(2));
    EXPECT_TRUE(entries()[0].startsWith(QStringLiteral("__plukora.failed."))) << entries()[0].toStdString();
    EXPECT_EQ(entries()[1], "b.inp") << "not sent to a register that answered nothing";
    EXPECT_FALSE(driver.connected);

    driver.calls.clear();
    tick();
    EXPECT_THAT(driver.scripts, SizeIs(2));
    EXPECT_THAT(entries(), SizeIs(1)) << "b.inp ran";
    EXPECT_THAT(driver.calls, testing::Contains("open_Connection()"));
}

TEST_F(RegisterAway, TrayShowsAFailedScriptUntilOneSucceeds)
{
    startResident();
    drop("a.inp", "42,Text[\\t]\r\n");
    driver.queueResult("execute_Script_V1", -111046);
    driver.lastError = u"Registration mode error: non-fiscal receipt is opened";
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::LastFailed);
    EXPECT_THAT(desktop.trayStatus.toStdString(), HasSubstr("Last failure: a.inp"));

    switchOff();
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::LinkClosed) << "a closed link outweighs a failed script";

    switchOn();
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::LastFailed) << "nothing has succeeded since";
    drop("b.inp", "69,X[\\t]\r\n");
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::Serving);
}

TEST_F(RegisterAway, WithMaxAgeAScriptIsAnsweredExpiredWhileTheLinkIsClosedAndNeverRuns)
{
    startResident({{"ssmaxage", "20"}, {"ssanswers", "c:\\zorvawest\\answers\\"}});
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    switchOff();
    dropAged("a.inp", "69,X[\\t]\r\n", 0);
    tick();
    later(15);
    tick();
    EXPECT_THAT(answerLines("a.ans"), IsEmpty()) << "15 s old";
    later(6);
    tick();
    ASSERT_THAT(expired(), SizeIs(1));
    EXPECT_EQ(bytesOrMissing(pathOf(expired()[0])), "69,X[\\t]\r\n") << "kept, untouched";
    EXPECT_THAT(entries(), ElementsAre(expired()[0]));
    const QStringList answer = answerLines("a.ans");
    ASSERT_THAT(answer, SizeIs(5));
    EXPECT_EQ(answer[0], "-90001");
    EXPECT_EQ(answer[1], "Not run: the script was 21 s old, older than ssmaxage (20 s)");
    EXPECT_EQ(answer[3], "c:\\zorvawest\\datecs\\" + expired()[0]);
    EXPECT_EQ(answer[4], "expired");
    EXPECT_THAT(logTexts().last().toStdString(),
                AllOf(StartsWith("Script \"a.inp\" was 21 s old, older than ssmaxage (20 s)"),
                      EndsWith(expired()[0].toStdString() + "\"")));

    switchOn();
    tick();
    tick();
    EXPECT_THAT(driver.scripts, IsEmpty()) << "nothing of it reaches the register";
}

TEST_F(RegisterAway, WithMaxAgeAndTheRegisterOnABackDatedScriptIsExpiredAndAFreshOneRuns)
{
    startResident({{"ssmaxage", "20"}, {"ssanswers", "c:\\zorvawest\\answers\\"}});
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    dropAged("old.inp", "69,Z[\\t]\r\n", 30);
    dropAged("new.inp", "69,X[\\t]\r\n", 1);
    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(QString::fromStdU16String(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_EQ(answerLines("old.ans").value(4), "expired");
    EXPECT_EQ(answerLines("new.ans").value(4), "ok");
    EXPECT_THAT(entries(), ElementsAre(expired().value(0)));
}

TEST_F(RegisterAway, MaxAgeThatIsNoWholeNumberOfSecondsIsToldAndMeansNoLimit)
{
    for (const char* value : {"20s", "0", "-5"}) {
        SCOPED_TRACE(value);
        driver = {};
        startResident({{"ssmaxage", value}});
        EXPECT_THAT(logTexts(), IsEmpty());
        EXPECT_THAT(window->Memo2->toPlainText().toStdString(),
                    HasSubstr(QStringLiteral("The setting ssmaxage \"%1\" is not a whole number of seconds")
                                  .arg(QLatin1String(value))
                                  .toStdString()));
        dropAged("a.inp", "69,X[\\t]\r\n", 3600);
        tick();
        EXPECT_THAT(driver.scripts, SizeIs(1));
    }
}

// Every failure the service can meet, each answered with a code of the table and that code's kind.
TEST_F(RegisterAway, EveryAnswerCarriesACodeOfTheTableAndItsKind)
{
    startResident({{"ssmaxage", "20"}, {"ssanswers", "c:\\zorvawest\\answers\\"}});
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    const struct {
        const char* script;
        int32_t result; // what the driver returns for it
        const char* code; // line 1 of its answer
        const char* kind; // line 5
    } cases[] = {
        {"1-ok.inp", 0, "0", "ok"},
        {"2-no-answer.inp", driver_error::kNoAnswer, "-9002", "link"},
        {"3-busy.inp", driver_error::kBusyTooLong, "-9011", "link"},
        {"4-syntax.inp", driver_error::kScriptSyntax, "-9004", "script"},
        {"5-register.inp", -111046, "-111046", "refused"},
        {"6-journal.inp", -100005, "-100005", "refused"},
        {"7-unknown.inp", -4242, "-90002", "refused"},
    };
    for (const auto& c : cases) {
        dropAged(QString::fromLatin1(c.script), "69,X[\\t]\r\n", 0);
        driver.queueResult("execute_Script_V1", c.result);
    }
    dropAged("0-expired.inp", "69,X[\\t]\r\n", 60);
    driver.lastError = u"as the driver says";
    tick();
    tick(); // the script nobody answered ended the first pass, the link to be opened afresh
    // Last, as it ends the pass: a run that raises.
    dropAged("8-raises.inp", "69,X[\\t]\r\n", 0);
    driver.raiseOn("execute_Script_V1", "Link gone");
    tick();

    std::vector<std::pair<QString, QString>> written;
    for (const QString& name :
         QDir(answersFolder()).entryList({QStringLiteral("*.ans")}, QDir::Files, QDir::Name)) {
        const QStringList lines = answerLines(name);
        ASSERT_THAT(lines, SizeIs(5)) << name.toStdString();
        bool inTable = false;
        for (const AnswerCode& row : answerCodes()) {
            if (QString::number(row.code) == lines[0]) {
                inTable = true;
                EXPECT_EQ(lines[4], answerKindWord(row.kind)) << name.toStdString();
            }
        }
        EXPECT_TRUE(inTable) << name.toStdString() << " " << lines[0].toStdString();
        written.emplace_back(lines[0], lines[4]);
    }
    std::vector<std::pair<QString, QString>> expected{{"-90001", "expired"}};
    for (const auto& c : cases)
        expected.emplace_back(QString::fromLatin1(c.code), QString::fromLatin1(c.kind));
    expected.emplace_back("-90000", "interrupted");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(answerLines("7-unknown.ans").value(1), "code -4242: as the driver says");
}

} // namespace
} // namespace plukora::test
