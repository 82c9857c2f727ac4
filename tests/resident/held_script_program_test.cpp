// Scripts that their writer holds open, in the real program with a simulated register on a
// pseudo-terminal: on a FUSE mount written behind it, where no lease and no event shows the writer,
// nothing of the script runs before it has been quiet for the quiet interval; and with early pick-up,
// the writer's close starts a tick at once instead of the next beat of the timer.
#include "platform/writer_check.h"
#include "sim/register_simulator.h"
#include "tests/support/program_process.h"
#include "tests/support/wait_for.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <unistd.h>

namespace plukora::test {
namespace {

// A script line that programs PLU `id`; each line is one command 107 at the register.
QByteArray pluLine(int id)
{
    return QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t1.50\\t\\t10.000\\t\\t\\t\\t\\tS%1\\t\r\n")
        .arg(id)
        .toLatin1();
}

class HeldScript : public testing::Test {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(30000);
        }
        if (simulator)
            simulator->stop();
    }

    // The program in resident mode on COM 1, watching `watched` (at most 30 characters, ending in '/').
    void start(const QString& watched, bool wake)
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
        ASSERT_LE(watched.size(), 30);
        QFile settings(prefix.filePath("drive_c/plukora/plukora.kvs"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral("sscom         1\r\nssfiledir     %1\r\nsscaredude    4\r\nsswake        %2\r\n")
                .arg(watched, wake ? QStringLiteral("D") : QStringLiteral("N"))
                .toLatin1());
        settings.close();
        simulator = std::make_unique<sim::RegisterSimulator>();
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
        ASSERT_TRUE(startProgramOn(program, QStringLiteral(PLUKORA_PROGRAM_FILE), prefix.path()));
        // Serving from its first tick on.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(watched + QStringLiteral(".plukora.lock")); }, 30000));
    }

    // The PLUs programmed at the register, each with how often it was executed, and when the first was.
    struct Programmed {
        std::map<int, int> times;
        std::optional<QDateTime> first;
    };
    Programmed programmed() const
    {
        Programmed result;
        for (const sim::JournalEntry& entry : simulator->journal()) {
            if (entry.command != 107 || entry.repeated)
                continue;
            ++result.times[entry.data.section(u'\t', 1, 1).toInt()];
            if (!result.first || entry.time < *result.first)
                result.first = entry.time;
        }
        return result;
    }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    QProcess program;
};

// As another machine writes a script on a share: behind the mount, a line a second for 8 s. The kernel
// grants the service its lease on the mount, and the mount shows no event of that writer. On real time,
// as only real time lets the kernel's cached attributes of a FUSE file go stale; the quiet interval
// itself is checked on a moved clock by
// ResidentTest.AScriptHeldUnseenIsTakenOnceItHasLookedTheSameForTheQuietIntervalOfTheDesktopsClock.
TEST_F(HeldScript, OnAMountWrittenBehindItNothingRunsBeforeTheCloseAndTheQuietInterval)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty())
        GTEST_SKIP() << "bindfs is not installed";
    QTemporaryDir dir(QStringLiteral("/tmp/pk-XXXXXX"));
    const QString behind = dir.filePath(QStringLiteral("b"));
    const QString mount = dir.filePath(QStringLiteral("m"));
    ASSERT_TRUE(QDir().mkpath(behind) && QDir().mkpath(mount));
    if (QProcess::execute(bindfs, {behind, mount}) != 0)
        GTEST_SKIP() << "bindfs cannot mount here";
    const auto unmount = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(30000);
        }
        QProcess::execute(QStringLiteral("umount"), {mount});
    });
    ASSERT_NO_FATAL_FAILURE(start(mount + u'/', false));

    constexpr int kLines = 8;
    QFile script(behind + QStringLiteral("/held.inp"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QDateTime lastWrite;
    for (int id = 1; id <= kLines; ++id) {
        ASSERT_EQ(script.write(pluLine(id)), pluLine(id).size());
        lastWrite = QDateTime::currentDateTime();
        QThread::msleep(1000);
        EXPECT_TRUE(programmed().times.empty()) << "a line ran while its script was held, after line " << id;
    }
    script.close();

    ASSERT_TRUE(waitFor([&] { return programmed().times.size() == kLines; }, 30000))
        << programmed().times.size() << " lines ran";
    const Programmed ran = programmed();
    for (const auto& [plu, times] : ran.times)
        EXPECT_EQ(times, 1) << "PLU " << plu;
    const qint64 afterLastWrite = lastWrite.msecsTo(*ran.first);
    std::cout << "first line ran " << afterLastWrite << " ms after the last write\n";
    EXPECT_GE(afterLastWrite, WriterCheck::kDefaultQuiet.count());
    EXPECT_FALSE(QFile::exists(behind + QStringLiteral("/held.inp")));
}

// The writer keeps its script open past the tick that the script's creation woke; its close alone
// changes nothing in the folder's listing, yet must wake the service.
TEST_F(HeldScript, WithEarlyPickUpTheWritersCloseStartsATickAtOnce)
{
    QTemporaryDir dir(QStringLiteral("/tmp/pk-XXXXXX"));
    ASSERT_NO_FATAL_FAILURE(start(dir.path() + u'/', true));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        QFile script(dir.filePath(QStringLiteral("held%1.inp").arg(round)));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(script.write(pluLine(round)), pluLine(round).size());
        QThread::msleep(1500);
        EXPECT_EQ(programmed().times.size(), size_t(round - 1)) << "held, so not taken";
        script.close();
        const QDateTime closed = QDateTime::currentDateTime();
        ASSERT_TRUE(waitFor([&] { return programmed().times.count(round) == 1; }, 15000));
        QDateTime first;
        for (const sim::JournalEntry& entry : simulator->journal()) {
            if (entry.command == 107 && !entry.repeated && entry.data.section(u'\t', 1, 1).toInt() == round)
                first = entry.time;
        }
        const qint64 ms = closed.msecsTo(first);
        std::cout << "round " << round << ": first frame " << ms << " ms after the close\n";
        EXPECT_LT(ms, 1000);
    }
}

} // namespace
} // namespace plukora::test
