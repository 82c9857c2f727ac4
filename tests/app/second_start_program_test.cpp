// One program per prefix, with the real programs: while plukora serves a prefix, a second plukora and a
// plukora-service started on it each say so in one line and end, and the first goes on serving; once
// the first is gone, however it went, the next start runs.
#include "tests/support/shop_prefix.h"
#include "tests/support/wait_for.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::Contains;
using testing::StartsWith;

class SecondStartProgram : public ShopPrefixTest {
protected:
    void TearDown() override
    {
        for (QProcess* program : {&first, &later}) {
            program->kill();
            program->waitForFinished(30000);
        }
        ShopPrefixTest::TearDown();
    }
    void start(QProcess& program, const char* file)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
        program.setProcessEnvironment(environment);
        program.start(QString::fromUtf8(file), QStringList());
        ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
    }
    // Who holds the watched folder's lock now; empty when nobody does.
    QString watchedFolderHolder() const
    {
        FolderLock probe;
        const FolderLockOutcome found = probe.take(folder(), QStringLiteral("the test"));
        return found.state == FolderLockState::HeldByOther ? found.holder : QString();
    }
    // The lines the program wrote on standard error in its own name, leaving out the toolkit's.
    static QStringList ownLines(QProcess& program, const QString& name)
    {
        QStringList lines;
        for (const QString& line : QString::fromLocal8Bit(program.readAllStandardError()).split(u'\n')) {
            if (line.startsWith(name + QStringLiteral(": ")))
                lines << line;
        }
        return lines;
    }
    QProcess first;
    QProcess later;
};

TEST_F(SecondStartProgram, EndsWithOneLineWhileTheFirstGoesOnServing)
{
    startSimulator();
    start(first, PLUKORA_PROGRAM_FILE); // no settings file: the resident mode, which starts minimised
    ASSERT_TRUE(waitForWhileRunning(
        first, [&] { return !watchedFolderHolder().isEmpty(); }, 30000))
        << "the first program did not start serving";
    const QString said
        = QStringLiteral("Plukora is already running from c:\\plukora\\ (%1): plukora (process %2 on ")
              .arg(QDir::cleanPath(prefix.filePath("drive_c/plukora")))
              .arg(first.processId());

    const struct {
        const char* file;
        const char* name;
    } seconds[] = {{PLUKORA_PROGRAM_FILE, "plukora"}, {PLUKORA_SERVICE_FILE, "plukora-service"}};
    for (const auto& second : seconds) {
        SCOPED_TRACE(second.name);
        QProcess program;
        start(program, second.file);
        ASSERT_TRUE(program.waitForFinished(20000)) << "the second start kept running";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 3);
        const QStringList lines = ownLines(program, QString::fromLatin1(second.name));
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_THAT(lines[0].toStdString(), StartsWith(second.name + std::string(": ") + said.toStdString()));
    }
    const QStringList logLines = log().split(u'\n');
    EXPECT_EQ(logLines.filter(said).size(), 2) << "one line in the log for each start that ended";

    // The first is still the one that serves, and it runs what comes.
    drop("1-report.inp", "69,X[\\t]\r\n");
    ASSERT_TRUE(waitForWhileRunning(
        first, [&] { return entries().isEmpty(); }, 30000))
        << "not served";
    EXPECT_THAT(received(), Contains("69 X<TAB> -> ok"));

    // Killed outright, the first leaves nothing in the way of the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));
    start(later, PLUKORA_SERVICE_FILE);
    ASSERT_TRUE(waitForWhileRunning(
        later, [&] { return watchedFolderHolder().startsWith(QLatin1String("plukora-service on COM 1")); },
        30000))
        << ownLines(later, QStringLiteral("plukora-service")).join(u'\n').toStdString();
    later.terminate();
    ASSERT_TRUE(later.waitForFinished(30000));
    EXPECT_EQ(later.exitCode(), 0);
}

} // namespace
} // namespace plukora::test
