// plukora-service as a shop's server runs it: no display, the simulated register on a pseudo-terminal
// linked as COM 1, the service polling the watched folder every 5 s and ending on SIGTERM.
#include "resident/answer_codes.h"
#include "tests/service/service_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>

#include <csignal>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

TEST_F(ServiceProgram, WithoutADisplayTakesDroppedScriptsAnswersThemAndLogsToStandardErrorAndTheLogFile)
{
    writeSettings(settingsLine("ssanswers", "c:\\zorvawest\\answers\\"));
    startSimulator();
    drop("good.inp", "69,X[\\t]\r\n");
    // Free text needs a non-fiscal receipt, which is not open: the register refuses it.
    drop("refused.inp", "42,Hello[\\t]\r\n");
    startService();

    ASSERT_TRUE(
        waitFor([&] { return !answer("good.ans").isEmpty() && !answer("refused.ans").isEmpty(); }, 60000))
        << stderrText.toStdString();
    EXPECT_EQ(answer("good.ans").value(0), "0");
    EXPECT_EQ(answer("good.ans").value(4), "ok");
    EXPECT_EQ(answer("refused.ans").value(4), "refused");
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok", "42 Hello<TAB> -> refused"));
    ASSERT_TRUE(waitFor([&] { return stderrText.contains(QStringLiteral("refused.inp")); }, 10000));

    // Every line on standard error is a line of the log file too, and the refusal is among them.
    const QStringList lines = stderrText.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_THAT(lines, Not(IsEmpty()));
    const QString file = log();
    for (const QString& line : lines)
        EXPECT_TRUE(file.contains(line)) << line.toStdString() << "\nnot in the log file:\n"
                                         << file.toStdString();
    EXPECT_THAT(stderrText.toStdString(), HasSubstr("serves the folder \"c:\\zorvawest\\datecs\\\""));
    EXPECT_THAT(stderrText.toStdString(), Not(HasSubstr("qt.qpa")));
    EXPECT_EQ(service.state(), QProcess::Running);
}

TEST_F(ServiceProgram, LinksNeitherQtGuiNorQtWidgets)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(PLUKORA_SERVICE_FILE)});
    if (!ldd.waitForStarted(10000))
        GTEST_SKIP() << "no ldd here";
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const std::string libraries = ldd.readAllStandardOutput().toStdString();
    ASSERT_THAT(libraries, HasSubstr("libQt6Core")) << "ldd read the binary";
    EXPECT_THAT(libraries, Not(HasSubstr("libQt6Gui")));
    EXPECT_THAT(libraries, Not(HasSubstr("libQt6Widgets")));
}

// Two scripts waiting, each command keeping the register busy for 1.5 s; SIGTERM during the first.
TEST_F(ServiceProgram, SigtermLetsTheScriptUnderWayFinishTakesNoOtherAndEndsWithCodeZero)
{
    writeSettings(settingsLine("ssanswers", "c:\\zorvawest\\answers\\"));
    sim::SimulatorOptions slow;
    slow.synMs = 1500;
    startSimulator(std::move(slow));
    drop("a.inp", "69,X[\\t]\r\n69,X[\\t]\r\n69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    startService();
    // The status check of the open, then the script's first report.
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(pathOf("__plukora.txt")) && simulator->framesReceived() >= 2; }, 60000))
        << stderrText.toStdString();
    service.terminate();

    ASSERT_TRUE(waitForEnd(30000)) << "ended within the register's deadlines";
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0) << stderrText.toStdString();
    EXPECT_EQ(answer("a.ans").value(0), "0") << "the script under way completed";
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok", "69 X<TAB> -> ok", "69 X<TAB> -> ok"));
    EXPECT_THAT(entries(), ElementsAre("b.inp")) << "the next script waits under its own name";
    EXPECT_THAT(answer("b.ans"), IsEmpty());
    EXPECT_THAT(stderrText.toStdString(), HasSubstr("ends on request"));

    // The next start takes the waiting script; what ran before does not run again.
    startService();
    ASSERT_TRUE(waitFor([&] { return !answer("b.ans").isEmpty(); }, 60000)) << stderrText.toStdString();
    EXPECT_EQ(answer("b.ans").value(0), "0");
    EXPECT_THAT(received(),
                ElementsAre("69 X<TAB> -> ok", "69 X<TAB> -> ok", "69 X<TAB> -> ok", "69 Z<TAB> -> ok"));
    EXPECT_EQ(simulator->zCounter(), 1);
}

TEST_F(ServiceProgram, SecondSigtermEndsAtOnceAndTheNextStartAnswersTheScriptInterrupted)
{
    writeSettings(settingsLine("ssanswers", "c:\\zorvawest\\answers\\"));
    sim::SimulatorOptions slow;
    slow.synMs = 1500;
    startSimulator(std::move(slow));
    drop("cut.inp", "69,X[\\t]\r\n69,X[\\t]\r\n69,X[\\t]\r\n");
    startService();
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(pathOf("__plukora.txt")) && simulator->framesReceived() >= 2; }, 60000))
        << stderrText.toStdString();
    service.terminate();
    QThread::msleep(100);
    QElapsedTimer clock;
    clock.start();
    service.terminate();
    ASSERT_TRUE(waitForEnd(5000));
    const qint64 endedAfterMs = clock.elapsed();
    EXPECT_LT(endedAfterMs, 1000) << "at once, not after the script";
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 128 + SIGTERM);
    EXPECT_THAT(entries(), ElementsAre("__plukora.txt")) << "the script cut short stays as the working file";
    EXPECT_THAT(answer("cut.ans"), IsEmpty()) << "not before its outcome is known";
    const size_t executedBefore = received().size();
    EXPECT_LT(executedBefore, 3u);

    startService();
    ASSERT_TRUE(waitFor([&] { return !answer("cut.ans").isEmpty(); }, 60000)) << stderrText.toStdString();
    const QStringList cut = answer("cut.ans");
    ASSERT_THAT(cut, SizeIs(5));
    EXPECT_EQ(cut[0], QString::number(kInterruptedOutcome));
    EXPECT_EQ(cut[4], "interrupted");
    // Set aside, never run again: a script dropped now runs at a later tick, and the register gets
    // that one alone.
    EXPECT_THAT(entries(), SizeIs(1));
    EXPECT_THAT(entries().value(0).toStdString(), testing::StartsWith("__plukora.failed."));
    drop("next.inp", "69,Z[\\t]\r\n");
    ASSERT_TRUE(waitFor([&] { return !answer("next.ans").isEmpty(); }, 60000)) << stderrText.toStdString();
    EXPECT_EQ(answer("next.ans").value(4), "ok");
    EXPECT_EQ(received().size(), executedBefore + 1);
    EXPECT_EQ(received().back(), "69 Z<TAB> -> ok");
    EXPECT_THAT(entries(), SizeIs(1));
    EXPECT_THAT(entries().value(0).toStdString(), testing::StartsWith("__plukora.failed."));
}

TEST_F(ServiceProgram, SettingsTheServiceCannotUseAreToldAfterTheFindingsWithCodeTwoWithinASecond)
{
    struct Case {
        const char* name;
        QByteArray settings;
        const char* told;
    };
    const Case cases[] = {
        {"sscom is no number", settingsLine("sscom", "one"), "sscom is \"one\", which is no COM port number"},
        {"ssbaud is no number", settingsLine("ssbaud", "fast"), "ssbaud is \"fast\", which is no baud rate"},
        {"LAN programming mode", settingsLine("sscaredude", "2"), "sscaredude is \"2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(settingsLine("sszzz", "a key nobody knows") + c.settings);
        const Run run = runJob({}, 10000);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_LT(run.elapsedMs, 1000);
        // The findings first, each with its line number, then the refusal in one last line.
        const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 2) << run.err.toStdString();
        EXPECT_THAT(lines.front().toStdString(),
                    HasSubstr("plukora.kvs line 1: the key \"sszzz\" is not known"));
        EXPECT_THAT(lines.back().toStdString(), HasSubstr(c.told));
        for (const QString& finding : lines.mid(0, lines.size() - 1))
            EXPECT_THAT(finding.toStdString(), HasSubstr("plukora.kvs line "));
        EXPECT_TRUE(run.err.endsWith(u'\n'));
        EXPECT_THAT(run.err.toStdString(),
                    HasSubstr(prefix.filePath("drive_c/plukora/plukora.kvs").toStdString()));
        EXPECT_THAT(log().toStdString(), HasSubstr(c.told));
    }
    EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(ServiceProgram, HelpAndVersionAsTheProgramGivesThemAndAWrongLineIsRefused)
{
    const Run version = runJob({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    QProcess window;
    window.start(QStringLiteral(PLUKORA_PROGRAM_FILE), {QStringLiteral("--version")});
    ASSERT_TRUE(window.waitForFinished(30000));
    EXPECT_EQ(version.out, QString::fromUtf8(window.readAllStandardOutput()));
    EXPECT_EQ(version.out, QStringLiteral("plukora " PLUKORA_VERSION "\n"));

    const Run help = runJob({QStringLiteral("--program-plu"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: plukora-service"))) << help.out.toStdString();
    EXPECT_THAT(help.out.toStdString(), HasSubstr("--anaf-dates FROM TO"));

    for (const QStringList& wrongLine :
         {QStringList{"--frobnicate"}, QStringList{"--anaf-z", "3"}, QStringList{"--anaf-z", "1-2"},
          QStringList{"--x-report", "--z-report"}, QStringList{"--x-report", "--parallel"},
          QStringList{"--program-plu", "--parallel", "--one-by-one"},
          QStringList{"--anaf-dates", "31.02.2026", "01.03.2026", "--to", "x"}}) {
        const Run wrong = runJob(wrongLine);
        EXPECT_EQ(wrong.exitCode, 2) << wrongLine.join(' ').toStdString();
        EXPECT_EQ(wrong.err.count(u'\n'), 1) << wrong.err.toStdString();
        EXPECT_TRUE(wrong.out.isEmpty());
    }
}

} // namespace
} // namespace plukora::test
