// Two real programs, each with its own simulated register, set to serve one watched folder in which
// something other than a lock was planted under the lock's name before either started: a link, a
// dangling link, a pipe, a folder, or (for a service of its own account) a file of another account
// that it may not read. Neither serves the folder without holding the lock: every script runs exactly
// once across both registers, and every answer says 0.
#include "sim/register_simulator.h"
#include "tests/support/executed_articles.h"
#include "tests/support/program_process.h"
#include "tests/support/throwaway_account.h"
#include "tests/support/wait_for.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {
namespace {

constexpr int kScripts = 30;

bool chownTo(const QString& path, const ThrowawayAccount* account)
{
    return !account || chown(QFile::encodeName(path).constData(), account->uid(), account->gid()) == 0;
}

// One program with its own prefix, settings file and register, run as `account` when there is one.
struct Instance {
    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    QProcess program;

    void start(int comPort, const QString& watched, const QString& answers, const ThrowawayAccount* account)
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        QFile settings(prefix.filePath("drive_c/plukora/plukora.kvs"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("sscom         %1\r\nssfiledir     %2\r\nsscaredude    4\r\nsswake        "
                           "D\r\nssanswers     %3\r\n")
                .arg(comPort)
                .arg(watched, answers)
                .toLatin1());
        settings.close();
        simulator = std::make_unique<sim::RegisterSimulator>();
        const QString pty
            = simulator->openPty(prefix.filePath(QStringLiteral("dosdevices/com%1").arg(comPort)));
        ASSERT_FALSE(pty.isEmpty());
        QStringList command{QStringLiteral(PLUKORA_PROGRAM_FILE)};
        if (account) {
            ASSERT_EQ(chmod(QFile::encodeName(prefix.path()).constData(), 0755), 0);
            ASSERT_TRUE(chownTo(prefix.filePath("drive_c/plukora"), account));
            ASSERT_TRUE(chownTo(pty, account));
            command = account->wrap(command);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(command.first(), command.mid(1));
        ASSERT_TRUE(program.waitForStarted(30000));
    }
    QString log() const
    {
        QFile file(prefix.filePath("drive_c/plukora/plukora.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::map<int, int> programmed() const { return executedArticles(*simulator); }
    ~Instance()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(30000);
        }
        if (simulator)
            simulator->stop();
    }
};

enum class Planted { Link, DanglingLink, Pipe, Folder, OtherAccountsFile };

struct Case {
    const char* what;
    Planted planted;
    bool asAccount; // the service runs as an account of its own
};

class PlantedLock : public testing::TestWithParam<Case> { };

TEST_P(PlantedLock, TwoProgramsNeverServeTheFolderTogetherAndEveryScriptRunsOnce)
{
    const Case c = GetParam();
    std::optional<ThrowawayAccount> account;
    if (c.asAccount) {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the programs as an account of their own";
        account.emplace(QStringLiteral("plkpl"));
        ASSERT_TRUE(account->ok()) << account->why().toStdString();
    }
    const ThrowawayAccount* const runAs = account ? &*account : nullptr;

    QTemporaryDir shared(QStringLiteral("/tmp/pk-XXXXXX"));
    QTemporaryDir outside;
    ASSERT_TRUE(shared.isValid());
    const QString watched = shared.path() + u'/';
    const QString answers = shared.path() + QStringLiteral("/ans/");
    ASSERT_LE(answers.size(), 30);
    ASSERT_TRUE(QDir().mkpath(answers));
    if (runAs) {
        ASSERT_TRUE(chownTo(shared.path(), runAs));
        ASSERT_TRUE(chownTo(answers, runAs));
    }
    const QString victim = outside.filePath("ledger");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not the service's");
    }

    const QString lock = shared.filePath(".plukora.lock");
    switch (c.planted) {
    case Planted::Link: ASSERT_TRUE(QFile::link(victim, lock)); break;
    case Planted::DanglingLink: ASSERT_TRUE(QFile::link(outside.filePath("absent"), lock)); break;
    case Planted::Pipe: ASSERT_EQ(mkfifo(QFile::encodeName(lock).constData(), 0666), 0); break;
    case Planted::Folder: ASSERT_TRUE(QDir().mkdir(lock)); break;
    case Planted::OtherAccountsFile: {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("root's, not a lock\n");
        file.close();
        ASSERT_EQ(chmod(QFile::encodeName(lock).constData(), 0600), 0);
        break;
    }
    }

    // Each run on COM ports of its own, so that no serial lock of an earlier run is in the way.
    const int port = 40 + 2 * static_cast<int>(c.planted) + (c.asAccount ? 20 : 0);
    Instance first;
    Instance second;
    first.start(port, watched, answers, runAs);
    second.start(port + 1, watched, answers, runAs);

    for (int id = 1; id <= kScripts; ++id) {
        // Written under a name the services ignore, owned by their account, then renamed into place.
        const QString staged = shared.filePath(QStringLiteral(".writing"));
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t1.50\\t\\t10.000\\t\\t\\t\\t\\tS%1\\t\r\n")
                       .arg(id)
                       .toLatin1());
        file.close();
        ASSERT_TRUE(chownTo(staged, runAs));
        ASSERT_TRUE(
            QFile::rename(staged, shared.filePath(QStringLiteral("%1.inp").arg(id, 3, 10, QChar(u'0')))));
    }
    const auto answerFiles = [&] { return QDir(answers).entryList({QStringLiteral("*.ans")}, QDir::Files); };
    const bool done = waitFor(
        [&] {
            return answerFiles().size() == kScripts
                   && QDir(shared.path())
                          .entryList({QStringLiteral("*.inp"), QStringLiteral("__plukora*")}, QDir::Files)
                          .isEmpty();
        },
        90000);
    EXPECT_TRUE(done) << "first log:\n"
                      << first.log().toStdString() << "second log:\n"
                      << second.log().toStdString();

    std::map<int, int> runs = first.programmed();
    for (const auto& [plu, times] : second.programmed())
        runs[plu] += times;
    EXPECT_EQ(runs.size(), static_cast<size_t>(kScripts));
    for (const auto& [plu, times] : runs)
        EXPECT_EQ(times, 1) << "PLU " << plu;
    for (const QString& name : answerFiles()) {
        QFile file(answers + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readLine(), "0\r\n") << name.toStdString();
    }
    EXPECT_EQ(first.program.state(), QProcess::Running);
    EXPECT_EQ(second.program.state(), QProcess::Running);

    // What was planted went aside once, by one of the two, and the outside file is untouched.
    const QStringList aside = QDir(shared.path())
                                  .entryList({QStringLiteral(".plukora.lock.*")},
                                             QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    EXPECT_THAT(aside, testing::SizeIs(1));
    EXPECT_EQ((first.log() + second.log()).count(QLatin1String("not a lock of this program")), 1);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not the service's");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedLock,
    testing::Values(Case{"link", Planted::Link, false}, Case{"danglingLink", Planted::DanglingLink, false},
                    Case{"pipe", Planted::Pipe, false}, Case{"folder", Planted::Folder, false},
                    Case{"otherAccountsFile", Planted::OtherAccountsFile, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

} // namespace
} // namespace plukora::test
