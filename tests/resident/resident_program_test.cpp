// The resident service in the real program: started without a settings file (resident mode, the
// default watched folder and COM 1), with the built-in driver and a simulated register on a
// pseudo-terminal linked as COM 1 in the prefix. The program polls every 5 s, so each test takes a
// few ticks; the rules about minutes and ages are checked on a moved clock in process instead.
#include "tests/support/program_process.h"
#include "tests/support/shop_prefix.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <functional>
#include <sys/stat.h>
#include <utility>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

class ResidentProgram : public ShopPrefixTest {
protected:
    void TearDown() override
    {
        stopProgram();
        ShopPrefixTest::TearDown();
    }

    void startProgram()
    {
        ASSERT_TRUE(startProgramOn(program, QStringLiteral(PLUKORA_PROGRAM_FILE), prefix.path()))
            << program.errorString().toStdString();
    }
    // Kills the program, as a power cut or the task manager would.
    void stopProgram()
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(30000);
    }

    // The register switched off without a word: its pseudo-terminal is gone, and the link to it stays,
    // leading nowhere, as a killed simulator leaves it.
    // The register's adapter unplugged: COM 1's link is left pointing at a terminal that is gone. Not
    // at the dead terminal's own name, which the kernel hands to the next terminal opened, perhaps by
    // another test's simulator.
    void killSimulator()
    {
        simulator->stop();
        ASSERT_TRUE(QFile::link(prefix.filePath("unplugged-tty"), prefix.filePath("dosdevices/com1")));
    }
    QStringList setAside() const
    {
        return QDir(folder()).entryList({QStringLiteral("__plukora.failed.*.txt")}, QDir::Files, QDir::Name);
    }
    // Every answer file anywhere in the prefix.
    QStringList answerFiles() const
    {
        QStringList found;
        QDirIterator it(prefix.path(), {QStringLiteral("*.ans")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    QByteArray contents(const QString& name) const { return bytesOrMissing(pathOf(name)); }
    // Polls until `done` holds or the time is up, failing early when the program has ended.
    bool waitFor(const std::function<bool()>& done, int ms) { return waitForWhileRunning(program, done, ms); }
    QProcess program;
};

TEST_F(ResidentProgram, DroppedScriptsReachTheRegisterOnceInOrderAndARefusedOneIsKeptAside)
{
    startSimulator();
    drop("1-receipt.inp",
         "48,1[\\t]0001[\\t]1[\\t]\r\n49,Paine[\\t]1[\\t]2.50[\\t]\r\n53,0[\\t][\\t]\r\n56\r\n");
    // Free text needs a non-fiscal receipt, which is not open: the register refuses it.
    drop("2-refused.inp", "42,Hello[\\t]\r\n");
    drop("3-report.inp", "69,X[\\t]\r\n");
    startProgram();

    // One tick runs the receipt, sets the refused script aside at once and runs the report.
    ASSERT_TRUE(waitFor([&] { return entries() == setAside() && setAside().size() == 1; }, 60000))
        << entries().join(u' ').toStdString();
    EXPECT_EQ(contents(setAside()[0]), "42,Hello[\\t]\r\n");
    EXPECT_THAT(received(), ElementsAre("48 1<TAB>0001<TAB>1<TAB> -> ok",
                                        "49 Paine<TAB>1<TAB>2.50<TAB> -> ok", "53 0<TAB><TAB> -> ok",
                                        "56  -> ok", "42 Hello<TAB> -> refused", "69 X<TAB> -> ok"));

    // A script dropped later is taken by a later tick; nothing that ran before runs again.
    drop("4-report.inp", "69,X[\\t]\r\n");
    ASSERT_TRUE(
        waitFor([&] { return !QFile::exists(pathOf("4-report.inp")) && entries().size() == 1; }, 30000));
    ASSERT_THAT(received(), SizeIs(7));
    EXPECT_EQ(received().back(), "69 X<TAB> -> ok");
    EXPECT_FALSE(simulator->fiscalReceiptOpen());
    EXPECT_THAT(answerFiles(), IsEmpty()) << "no answer files without the key";
}

TEST_F(ResidentProgram, ScriptCutShortByACrashIsSetAsideNotRunAgain)
{
    // Every command keeps the register busy for a while, so the program can be killed in the middle.
    sim::SimulatorOptions options;
    options.synMs = 1500;
    startSimulator(std::move(options));
    drop("a.inp", "69,X[\\t]\r\n");
    startProgram();

    // The status check of the open is the first frame; the report is the second.
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(pathOf("__plukora.txt")) && simulator->framesReceived() >= 2; }, 60000));
    stopProgram();
    EXPECT_THAT(entries(), ElementsAre("__plukora.txt"));
    EXPECT_EQ(contents("__plukora.txt"), "69,X[\\t]\r\n");
    // The register finishes what it got, with nobody left to hear the answer.
    test::waitFor([&] { return simulator->executedCount() >= 2; }, 10000);
    ASSERT_EQ(simulator->zCounter(), 0);

    drop("b.inp", "69,Z[\\t]\r\n");
    startProgram();
    ASSERT_TRUE(waitFor([&] { return entries() == setAside() && setAside().size() == 1; }, 60000))
        << entries().join(u' ').toStdString();
    EXPECT_EQ(contents(setAside()[0]), "69,X[\\t]\r\n") << "not lost";
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok", "69 Z<TAB> -> ok"))
        << "the report did not run twice";
    EXPECT_EQ(simulator->zCounter(), 1);
    // The log file, kept across the crash, names the script that was cut short.
    EXPECT_THAT(log().toStdString(),
                HasSubstr(QStringLiteral("Script \"a.inp\" was cut short and set aside as \"%1\"")
                              .arg(setAside()[0])
                              .toStdString()));
}

TEST_F(ResidentProgram, AnswerFilesTellTheShopProgramEachOutcome)
{
    writeSettings("ssanswers     c:\\zorvawest\\answers\\\r\n");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/zorvawest/answers")));
    startSimulator();
    drop("good.inp", "69,X[\\t]\r\n");
    drop("refused.inp", "42,Hello[\\t]\r\n"); // no non-fiscal receipt is open
    startProgram();
    ASSERT_TRUE(waitFor([&] { return answerFiles().size() == 2; }, 60000))
        << answerFiles().join(u' ').toStdString() << " | " << entries().join(u' ').toStdString() << " | "
        << log().toStdString();

    const QStringList good = answer("good.ans");
    ASSERT_THAT(good, SizeIs(5));
    EXPECT_EQ(good[0], "0");
    EXPECT_EQ(good[1], "");
    EXPECT_TRUE(QDateTime::fromString(good[2], QStringLiteral("dd.MM.yyyy hh:mm:ss:zzz")).isValid())
        << good[2].toStdString();
    EXPECT_EQ(good[3], "") << "it ran and was deleted";
    EXPECT_EQ(good[4], "ok");

    const QStringList refused = answer("refused.ans");
    ASSERT_THAT(refused, SizeIs(5));
    ASSERT_THAT(setAside(), SizeIs(1));
    EXPECT_LT(refused[0].toInt(), 0) << refused[0].toStdString();
    EXPECT_FALSE(refused[1].isEmpty());
    EXPECT_EQ(refused[3], "c:\\zorvawest\\datecs\\" + setAside()[0]);
    EXPECT_EQ(refused[4], "refused");

    // A script cut short by the end of the program is answered at its next start.
    stopProgram();
    simulator->stop();
    sim::SimulatorOptions slow;
    slow.synMs = 1500;
    startSimulator(std::move(slow));
    drop("cut.inp", "69,X[\\t]\r\n");
    startProgram();
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(pathOf("__plukora.txt")) && simulator->framesReceived() >= 2; }, 60000));
    stopProgram();
    EXPECT_THAT(answer("cut.ans"), IsEmpty()) << "not before the outcome is known";
    startProgram();
    ASSERT_TRUE(waitFor([&] { return answerFiles().size() == 3; }, 60000));
    const QStringList cut = answer("cut.ans");
    ASSERT_THAT(cut, SizeIs(5));
    EXPECT_EQ(cut[0], "-90000");
    EXPECT_EQ(cut[4], "interrupted");
    ASSERT_THAT(setAside(), SizeIs(2));
    EXPECT_EQ(cut[3], "c:\\zorvawest\\datecs\\" + setAside()[1]);
}

// A register whose clock is not synchronised says so in every reply, and still carries out what it
// is sent. The sale counts as done: answered ok with the warning, never run twice, and the warning is
// logged once, not once a script.
TEST_F(ResidentProgram, ARegisterThatWarnsRunsEachScriptOnceAndAnswersOkWithTheWarning)
{
    writeSettings("ssanswers     c:\\zorvawest\\answers\\\r\n");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/zorvawest/answers")));
    sim::SimulatorOptions options;
    options.clockNotSet = true;
    startSimulator(std::move(options));
    drop("1-receipt.inp",
         "48,1[\\t]0001[\\t]1[\\t]\r\n49,Paine[\\t]1[\\t]2.50[\\t]\r\n53,0[\\t][\\t]\r\n56\r\n");
    drop("2-report.inp", "69,X[\\t]\r\n");
    startProgram();
    ASSERT_TRUE(waitFor([&] { return answerFiles().size() == 2; }, 60000))
        << entries().join(u' ').toStdString() << " | " << log().toStdString();

    EXPECT_THAT(received(),
                ElementsAre("48 1<TAB>0001<TAB>1<TAB> -> ok", "49 Paine<TAB>1<TAB>2.50<TAB> -> ok",
                            "53 0<TAB><TAB> -> ok", "56  -> ok", "69 X<TAB> -> ok"));
    EXPECT_FALSE(simulator->fiscalReceiptOpen());
    for (const char* name : {"1-receipt.ans", "2-report.ans"}) {
        const QStringList lines = answer(QString::fromLatin1(name));
        ASSERT_THAT(lines, SizeIs(5)) << name;
        EXPECT_EQ(lines[0], "0") << name;
        EXPECT_EQ(lines[1], "register warning: clock not synchronised") << name;
        EXPECT_EQ(lines[3], "") << name << ": it ran and was deleted";
        EXPECT_EQ(lines[4], "ok") << name;
    }
    EXPECT_THAT(setAside(), IsEmpty());
    const QString logText = log();
    EXPECT_EQ(logText.count(QStringLiteral("Register warning: clock not synchronised")), 1)
        << logText.toStdString();
}

TEST_F(ResidentProgram, WorkingFilePlantedAsAPipeOrALinkIsSetAsideAndTheServiceGoesOn)
{
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath("ledger.txt");
    {
        QFile file(outsideFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not the service's");
    }
    auto aside = [&] {
        return QDir(folder()).entryList({QStringLiteral("__plukora.txt.*")}, QDir::Files | QDir::System,
                                        QDir::Name);
    };
    startSimulator();
    ASSERT_EQ(mkfifo(QFile::encodeName(pathOf("__plukora.txt")).constData(), 0600), 0);
    drop("a.inp", "69,X[\\t]\r\n");
    startProgram();
    // The register has the command before the service deletes its working file: wait for both, so
    // that the link below is not planted beside a working file still there.
    ASSERT_TRUE(waitFor(
        [&] {
            return !QFile::exists(pathOf("a.inp")) && received().size() == 1
                   && !QFileInfo(pathOf("__plukora.txt")).exists();
        },
        60000));
    ASSERT_THAT(aside(), SizeIs(1));
    EXPECT_FALSE(QFileInfo(pathOf(aside()[0])).isFile()) << "the pipe itself, moved aside";

    // A link planted while the service runs goes the same way at its next tick; its target is not touched.
    ASSERT_TRUE(QFile::link(outsideFile, pathOf("__plukora.txt")));
    drop("b.inp", "69,X[\\t]\r\n");
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(pathOf("b.inp")) && received().size() == 2; }, 60000))
        << entries().join(u' ').toStdString();
    ASSERT_THAT(aside(), SizeIs(2));
    EXPECT_EQ(program.state(), QProcess::Running);
    QFile file(outsideFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not the service's");
}

// The minute a waiting script is told after, told once until its reason changes, and the link's
// loss and return each told once, are checked on a moved clock by
// RegisterAway.EachWaitingScriptIsToldOnceAfterAMinuteAndRunsOnceWhenTheRegisterAnswers. Here the real
// program finds the register gone, keeps the scripts, and runs each once when it answers again.
TEST_F(ResidentProgram, RegisterSwitchedOffTheScriptsWaitAndEachRunsOnceWhenItAnswersAgain)
{
    startSimulator();
    startProgram();
    // The first tick served the folder with the link open.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(pathOf(QLatin1String(kFolderLockName))); }, 30000));
    killSimulator();
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    const QString lost = QStringLiteral("The link to the register on COM 1 was lost: ");
    ASSERT_TRUE(waitFor([&] { return log().contains(lost); }, 30000)) << log().toStdString();
    EXPECT_THAT(log().toStdString(), HasSubstr((lost + "Cannot open the link: COM 1").toStdString()))
        << "the built-in driver's own reason";
    EXPECT_THAT(entries(), ElementsAre("a.inp", "b.inp"));

    QFile::remove(prefix.filePath("dosdevices/com1"));
    startSimulator(); // the register comes back
    ASSERT_TRUE(waitFor([&] { return entries().isEmpty() && received().size() == 2; }, 30000))
        << log().toStdString();
    // A script dropped now runs at a later tick; had either of the first two run again by then, the
    // register would have it.
    drop("c.inp", "69,X[\\t]\r\n");
    ASSERT_TRUE(waitFor([&] { return entries().isEmpty() && received().size() == 3; }, 30000))
        << log().toStdString();
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok", "69 Z<TAB> -> ok", "69 X<TAB> -> ok"))
        << "each ran once";
    EXPECT_EQ(simulator->zCounter(), 1);
    EXPECT_EQ(log().count(lost), 1) << log().toStdString();
    EXPECT_EQ(log().count(QStringLiteral("The register on COM 1 answers again")), 1) << log().toStdString();
}

// That a script is answered expired as soon as it has waited longer than ssmaxage, and not before, is
// checked on a moved clock by
// RegisterAway.WithMaxAgeAScriptIsAnsweredExpiredWhileTheLinkIsClosedAndNeverRuns. Here the real program
// reads the setting and answers scripts already older than it.
TEST_F(ResidentProgram, WithMaxAgeAnOldScriptIsAnsweredExpiredWithTheRegisterOffAndNeverReachesIt)
{
    writeSettings("ssmaxage      20\r\nssanswers     c:\\zorvawest\\answers\\\r\n");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/zorvawest/answers")));
    startSimulator();
    killSimulator();
    startProgram();
    drop("a.inp", "69,Z[\\t]\r\n", 30);
    ASSERT_TRUE(waitFor([&] { return answerFiles().size() == 1; }, 30000)) << log().toStdString();
    const QStringList expired = answer("a.ans");
    ASSERT_THAT(expired, SizeIs(5));
    EXPECT_EQ(expired[0], "-90001");
    EXPECT_EQ(expired[4], "expired");
    ASSERT_THAT(entries(), SizeIs(1));
    EXPECT_TRUE(entries()[0].startsWith(QStringLiteral("__plukora.expired."))) << entries()[0].toStdString();

    // The register comes back: the expired script never reaches it. One dropped 30 s ago is expired
    // as well, and a fresh one runs.
    QFile::remove(prefix.filePath("dosdevices/com1"));
    startSimulator();
    drop("new.inp", "69,X[\\t]\r\n");
    drop("old.inp", "69,Z[\\t]\r\n", 30);
    ASSERT_TRUE(waitFor([&] { return answerFiles().size() == 3; }, 30000)) << log().toStdString();
    EXPECT_EQ(answer("new.ans").value(4), "ok");
    EXPECT_EQ(answer("old.ans").value(4), "expired");
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok"));
    EXPECT_EQ(simulator->zCounter(), 0);
}

} // namespace
} // namespace plukora::test
