// Two real programs, each with its own simulated register on its own COM port, both set to serve one
// watched folder: one serves it, the other takes nothing and says so in its log, and takes over once
// the first has gone, however it went. Every script runs exactly once across both registers.
#include "sim/register_simulator.h"
#include "tests/support/executed_articles.h"
#include "tests/support/program_process.h"
#include "tests/support/wait_for.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>

#include <map>

namespace plukora::test {
namespace {

using testing::HasSubstr;

// One program with its own prefix, settings file and register.
struct Instance {
    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    QProcess program;

    void start(int comPort, const QString& watched)
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        QFile settings(prefix.filePath("drive_c/plukora/plukora.kvs"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("sscom         %1\r\nssfiledir     %2\r\nsscaredude    4\r\nsswake        D\r\n")
                .arg(comPort)
                .arg(watched)
                .toLatin1());
        settings.close();
        simulator = std::make_unique<sim::RegisterSimulator>();
        ASSERT_FALSE(
            simulator->openPty(prefix.filePath(QStringLiteral("dosdevices/com%1").arg(comPort))).isEmpty());
        ASSERT_TRUE(startProgramOn(program, QStringLiteral(PLUKORA_PROGRAM_FILE), prefix.path()));
    }
    void kill()
    {
        if (program.state() == QProcess::NotRunning)
            return;
        program.kill();
        program.waitForFinished(30000);
    }
    QString log() const
    {
        QFile file(prefix.filePath("drive_c/plukora/plukora.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::map<int, int> programmed() const { return executedArticles(*simulator); }
    ~Instance()
    {
        kill();
        if (simulator)
            simulator->stop();
    }
};

class SharedFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // A folder without a drive letter is used as it stands; short enough for the setting's 30
        // characters.
        ASSERT_TRUE(shared.isValid());
        watched = shared.path() + u'/';
        ASSERT_LE(watched.size(), 30);
    }
    void drop(int id)
    {
        const QString name = QStringLiteral("%1/%2.inp").arg(shared.path()).arg(id, 3, 10, QLatin1Char('0'));
        QFile file(shared.path() + QStringLiteral("/.writing"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t1.50\\t\\t10.000\\t\\t\\t\\t\\tS%1\\t\r\n")
                       .arg(id)
                       .toLatin1());
        file.close();
        ASSERT_TRUE(QFile::rename(file.fileName(), name));
    }
    bool folderEmpty() const
    {
        return QDir(shared.path())
            .entryList({QStringLiteral("*.inp"), QStringLiteral("__plukora*")}, QDir::Files)
            .isEmpty();
    }
    QTemporaryDir shared{QStringLiteral("/tmp/pk-XXXXXX")};
    QString watched;
};

TEST_F(SharedFolder, OneProgramServesItAndTheOtherTakesOverWhenItGoes)
{
    Instance first;
    first.start(1, watched);
    // The first program claims the folder at its first tick.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(shared.filePath(".plukora.lock")); }, 30000));
    Instance second;
    second.start(2, watched);
    ASSERT_TRUE(waitFor([&] { return second.log().contains(QLatin1String("is served by")); }, 30000))
        << second.log().toStdString();

    for (int id = 1; id <= 100; ++id)
        drop(id);
    ASSERT_TRUE(waitFor([&] { return folderEmpty(); }, 120000));
    const std::map<int, int> byFirst = first.programmed();
    EXPECT_TRUE(second.programmed().empty()) << "the second program took nothing";
    ASSERT_EQ(byFirst.size(), 100u);
    for (const auto& [plu, times] : byFirst)
        EXPECT_EQ(times, 1) << "PLU " << plu;
    EXPECT_EQ(byFirst.begin()->first, 1);
    EXPECT_EQ(byFirst.rbegin()->first, 100);

    // The second program's log names the first as the folder's server, once.
    const QString secondLog = second.log();
    EXPECT_EQ(secondLog.count(QLatin1String("is served by")), 1) << secondLog.toStdString();
    EXPECT_THAT(
        secondLog.toStdString(),
        HasSubstr(QStringLiteral("on COM 1 (process %1 on ").arg(first.program.processId()).toStdString()));

    // The first program is killed: nothing to clean up by hand, the second takes the next scripts.
    first.kill();
    for (int id = 101; id <= 110; ++id)
        drop(id);
    ASSERT_TRUE(waitFor([&] { return folderEmpty(); }, 60000));
    const std::map<int, int> bySecond = second.programmed();
    ASSERT_EQ(bySecond.size(), 10u);
    EXPECT_EQ(bySecond.begin()->first, 101);
    for (const auto& [plu, times] : bySecond)
        EXPECT_EQ(times, 1) << "PLU " << plu;
    EXPECT_THAT(second.log().toStdString(), HasSubstr("is free again; this program serves it now"));
}

} // namespace
} // namespace plukora::test
