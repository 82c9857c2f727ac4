// The writer check where the kernel will not grant a lease: for a file of another account while the
// service runs without root, and on a file system without leases (a check made to take every lease as
// refused, since no such file system can be mounted here). Both must keep a script that is still being
// written where it is, and neither may hold back a script that was closed before the service found it.
#include "platform/file_services.h"
#include "platform/writer_check.h"
#include "tests/support/throwaway_account.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {
namespace {

using namespace std::chrono_literals;

enum class Refusal {
    OtherAccount, // the service runs as one account, the writer as another: the kernel answers EACCES
    NoLeases, // a file system that keeps no leases: EINVAL, which the check is made to take
};

constexpr QFile::Permissions kEveryone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                         | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions kTraverse = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::ExeOther;

// Moves the check's time on at once, where a test would otherwise sleep through an interval: both the
// time it measures intervals by and the wall time it reads the ages of file times against, so that a
// file written before a move looks as old as the move makes it.
class MovableClock : public Clock {
public:
    QDateTime now() const override
    {
        return QDateTime::currentDateTime().addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_ahead).count());
    }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now() + m_ahead;
    }
    void pass(std::chrono::milliseconds by) { m_ahead += by; }

private:
    std::chrono::steady_clock::duration m_ahead{};
};

// A file written after the clock was moved is stamped by the file system with the real time, which the
// moved clock takes for a time long past. Its modification time is set to the clock's own now, as it
// would be had that time really passed; the change time stays older, as a writer's would not be, but
// the check takes a file for old only when both are.
void stampAt(const QString& path, const MovableClock& clock)
{
    const auto since = std::chrono::nanoseconds(std::chrono::milliseconds(clock.now().toMSecsSinceEpoch()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec modified{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::nanoseconds(since - seconds).count())};
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

class WriterCheckTest : public testing::TestWithParam<Refusal> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFile::setPermissions(m_dir.path(), kTraverse));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("drop")));
        ASSERT_TRUE(QFile::setPermissions(folder(), kEveryone));
        if (GetParam() == Refusal::OtherAccount) {
            m_writerAccount.emplace(QStringLiteral("plkw"));
            if (!m_writerAccount->ok())
                GTEST_SKIP() << m_writerAccount->why().toStdString();
            m_serviceAccount.emplace(QStringLiteral("plks"));
            if (!m_serviceAccount->ok())
                GTEST_SKIP() << m_serviceAccount->why().toStdString();
        }
    }
    void TearDown() override
    {
        m_writer.kill();
        m_writer.waitForFinished(10000);
        m_check.reset();
    }

    QString folder() const { return m_dir.filePath(QStringLiteral("drop")); }
    QString path(const QString& name) const { return folder() + u'/' + name; }

    // One step of the service: on a thread with the service's account, or here.
    void asService(const std::function<void()>& step)
    {
        if (m_serviceAccount)
            ASSERT_TRUE(m_serviceAccount->runAs(step)) << "could not take the service's account";
        else
            step();
    }
    void makeCheck(std::chrono::milliseconds quiet)
    {
        const auto leases = GetParam() == Refusal::NoLeases ? WriterCheck::Leases::RefusedAsUnsupported
                                                            : WriterCheck::Leases::Asked;
        asService([&] { m_check.emplace(folder(), quiet, m_clock, leases); });
        ASSERT_TRUE(m_check->followsEvents());
    }
    FileStatus move(const QString& name)
    {
        FileStatus status;
        asService(
            [&] { status = moveFileNoReplace(path(name), path(QStringLiteral("__plukora.txt")), *m_check); });
        return status;
    }
    FileContents read(const QString& name)
    {
        FileContents contents;
        asService([&] { contents = readFileDenyingWriters(path(name), &*m_check); });
        return contents;
    }

    QStringList asWriter(const QStringList& command) const
    {
        return m_writerAccount ? m_writerAccount->wrap(command) : command;
    }
    // The writer writes `first`, keeps the file open until finishWriter, then writes `rest` and closes.
    void startSlowWriter(const QString& name, const QByteArray& first, const QByteArray& rest)
    {
        const QStringList command = asWriter(
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("exec 3>\"$1\"; printf %s \"$2\" >&3; echo ready; read go; printf %s \"$3\" >&3; "
                            "exec 3>&-"),
             QStringLiteral("sh"), path(name), QString::fromLatin1(first), QString::fromLatin1(rest)});
        m_writer.start(command.first(), command.mid(1));
        ASSERT_TRUE(m_writer.waitForReadyRead(10000)) << m_writer.errorString().toStdString();
        ASSERT_EQ(m_writer.readAllStandardOutput(), QByteArray("ready\n"));
    }
    void finishWriter()
    {
        m_writer.write("go\n");
        ASSERT_TRUE(m_writer.waitForFinished(10000));
        ASSERT_EQ(m_writer.exitCode(), 0);
    }
    // The writer runs `script` (with the folder as $1) to its end.
    void runWriter(const QString& script)
    {
        const QStringList command = asWriter(
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), folder()});
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(command.first(), command.mid(1));
        ASSERT_TRUE(writer.waitForFinished(10000));
        ASSERT_EQ(writer.exitCode(), 0);
    }

    QTemporaryDir m_dir;
    MovableClock m_clock;
    std::optional<ThrowawayAccount> m_writerAccount;
    std::optional<ThrowawayAccount> m_serviceAccount;
    std::optional<WriterCheck> m_check;
    QProcess m_writer;
};

const QByteArray kFirst = "107,P\\t11\\t1\\t0\\t1\\t0\\t1.50\\t\\t10.000\\t\\t\\t\\t\\tS1-1\\t\r\n";
const QByteArray kRest = "107,P\\t12\\t1\\t0\\t1\\t0\\t2.50\\t\\t10.000\\t\\t\\t\\t\\tS1-2\\t\r\n";

TEST_P(WriterCheckTest, ScriptStillBeingWrittenIsNeitherMovedNorReadUntilItsWriterClosesIt)
{
    ASSERT_NO_FATAL_FAILURE(makeCheck(300ms));
    ASSERT_NO_FATAL_FAILURE(startSlowWriter(QStringLiteral("half.inp"), kFirst, kRest));

    EXPECT_EQ(move(QStringLiteral("half.inp")).fault, FileFault::InUse);
    EXPECT_EQ(read(QStringLiteral("half.inp")).status.fault, FileFault::InUse);
    // The open is seen, so a writer that stays quiet for longer than the quiet interval still holds it.
    m_clock.pass(500ms);
    EXPECT_EQ(move(QStringLiteral("half.inp")).fault, FileFault::InUse);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("half.inp"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("__plukora.txt"))));

    ASSERT_NO_FATAL_FAILURE(finishWriter());
    const FileStatus moved = move(QStringLiteral("half.inp"));
    ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
    const FileContents script = read(QStringLiteral("__plukora.txt"));
    ASSERT_TRUE(script.status.ok()) << script.status.reason().toStdString();
    EXPECT_EQ(script.bytes, kFirst + kRest);
}

TEST_P(WriterCheckTest, ScriptClosedBeforeTheServiceFoundItMovesAtOnceOrAQuietIntervalAfterTheWatchBegan)
{
    constexpr auto kQuiet = 300ms;
    struct Case {
        const char* what;
        bool watchFirst;
        const char* writer;
    } cases[] = {
        {"written while the folder is watched", true, "printf 56 > \"$1/a.inp\""},
        {"written elsewhere in the folder and renamed when whole", true,
         "printf 56 > \"$1/a.tmp\" && mv \"$1/a.tmp\" \"$1/a.inp\""},
        // Its writer may have opened it before the watch and not closed it yet: no event would say.
        {"there before the watch began, and older than the quiet interval", false,
         "printf 56 > \"$1/a.inp\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path(QStringLiteral("__plukora.txt")));
        m_check.reset();
        if (c.watchFirst) {
            ASSERT_NO_FATAL_FAILURE(makeCheck(kQuiet));
        }
        ASSERT_NO_FATAL_FAILURE(runWriter(QString::fromLatin1(c.writer)));
        if (!c.watchFirst) {
            m_clock.pass(kQuiet + 200ms);
            ASSERT_NO_FATAL_FAILURE(makeCheck(kQuiet));
            EXPECT_EQ(move(QStringLiteral("a.inp")).fault, FileFault::InUse);
            m_clock.pass(kQuiet + 50ms);
        }
        // The first question answers: no waiting for a later tick.
        const FileStatus moved = move(QStringLiteral("a.inp"));
        ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
        // The rename gave the moved file a new change time; the read must not take that for a writer.
        const FileContents script = read(QStringLiteral("__plukora.txt"));
        ASSERT_TRUE(script.status.ok()) << script.status.reason().toStdString();
        EXPECT_EQ(script.bytes, QByteArray("56"));
    }
}

TEST_P(WriterCheckTest, ScriptTheEventsCannotVouchForMovesOnlyOnceItHasBeenQuiet)
{
    // Open for writing before the watch began, and already quiet for longer than the interval when it
    // began: no event tells when it is closed, so only a quiet interval from the watch's start counts.
    constexpr auto kQuiet = 400ms;
    ASSERT_NO_FATAL_FAILURE(startSlowWriter(QStringLiteral("early.inp"), kFirst, kRest));
    m_clock.pass(kQuiet + 200ms);
    ASSERT_NO_FATAL_FAILURE(makeCheck(kQuiet));
    EXPECT_EQ(move(QStringLiteral("early.inp")).fault, FileFault::InUse);
    m_clock.pass(kQuiet / 2);
    EXPECT_EQ(move(QStringLiteral("early.inp")).fault, FileFault::InUse);

    ASSERT_NO_FATAL_FAILURE(finishWriter()); // it grows once more
    ASSERT_NO_FATAL_FAILURE(stampAt(path(QStringLiteral("early.inp")), m_clock));
    EXPECT_EQ(move(QStringLiteral("early.inp")).fault, FileFault::InUse);
    m_clock.pass(kQuiet / 2);
    EXPECT_EQ(move(QStringLiteral("early.inp")).fault, FileFault::InUse);
    m_clock.pass(kQuiet);
    const FileStatus moved = move(QStringLiteral("early.inp"));
    ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
    const FileContents script = read(QStringLiteral("__plukora.txt"));
    ASSERT_TRUE(script.status.ok()) << script.status.reason().toStdString();
    EXPECT_EQ(script.bytes, kFirst + kRest);
}

// A real overflow of the event queue: more events than the queue holds, made while the check is not
// asked. The opens it followed are forgotten then, and nothing it knew may vouch for a file any more.
TEST_P(WriterCheckTest, AfterTheEventQueueOverflowedScriptsWaitAQuietIntervalFromThen)
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    if (limit <= 0 || limit > 1'000'000)
        GTEST_SKIP() << "max_queued_events is " << limit;
    constexpr auto kQuiet = 600ms;
    ASSERT_NO_FATAL_FAILURE(makeCheck(kQuiet));
    ASSERT_NO_FATAL_FAILURE(runWriter(QStringLiteral("printf 56 > \"$1/closed.inp\"")));
    ASSERT_NO_FATAL_FAILURE(startSlowWriter(QStringLiteral("slow.inp"), kFirst, kRest));
    // Both files look old by their times by now; the events alone say which one is still open.
    m_clock.pass(kQuiet + 200ms);
    EXPECT_EQ(move(QStringLiteral("slow.inp")).fault, FileFault::InUse);

    // Each file made is at least a create and a close: more than the queue holds.
    for (int n = 0; n < limit / 2 + 64; ++n) {
        const int fd = ::open(QFile::encodeName(path(QStringLiteral(".f%1.tmp").arg(n))).constData(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Even the script that was seen closed waits now: the events no longer cover every open.
    EXPECT_EQ(move(QStringLiteral("closed.inp")).fault, FileFault::InUse);
    EXPECT_EQ(move(QStringLiteral("slow.inp")).fault, FileFault::InUse);
    m_clock.pass(kQuiet / 2);
    EXPECT_EQ(move(QStringLiteral("slow.inp")).fault, FileFault::InUse);
    ASSERT_NO_FATAL_FAILURE(finishWriter()); // it grows once more
    ASSERT_NO_FATAL_FAILURE(stampAt(path(QStringLiteral("slow.inp")), m_clock));
    m_clock.pass(kQuiet / 2 + 100ms);
    // A quiet interval has passed since the overflow, but not since the last write.
    EXPECT_EQ(move(QStringLiteral("slow.inp")).fault, FileFault::InUse);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("__plukora.txt"))));

    m_clock.pass(kQuiet);
    FileStatus moved = move(QStringLiteral("slow.inp"));
    ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
    const FileContents script = read(QStringLiteral("__plukora.txt"));
    ASSERT_TRUE(script.status.ok()) << script.status.reason().toStdString();
    EXPECT_EQ(script.bytes, kFirst + kRest);
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("__plukora.txt"))));
    moved = move(QStringLiteral("closed.inp"));
    EXPECT_TRUE(moved.ok()) << moved.reason().toStdString();
}

INSTANTIATE_TEST_SUITE_P(LeaseRefused, WriterCheckTest,
                         testing::Values(Refusal::OtherAccount, Refusal::NoLeases),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return info.param == Refusal::OtherAccount ? "FileOfAnotherAccount" : "NoLeases";
                         });

TEST(UndecodableNames, AreNamedWithTheirBytesThoughTheSearchCannotSeeThem)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray names[] = {"bad\xff\xfe.inp", "ctl\x01\xc3.INP", "caf\xc3\xa9.inp",
                                "good.inp",        ".hid\xff.inp",    "other\xff.txt"};
    // QTemporaryDir cannot remove what it cannot name.
    const auto cleanUp = qScopeGuard([&] {
        for (const QByteArray& name : names)
            ::unlink((folder + '/' + name).constData());
        ::rmdir((folder + "/dir\xff.inp").constData());
    });
    for (const QByteArray& name : names) {
        // QFile cannot make a name that does not decode; the system call can.
        const int fd = ::open((folder + '/' + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name.toStdString();
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((folder + "/dir\xff.inp").constData(), 0755), 0);

    EXPECT_EQ(findUndecodableNames(dir.path(), QStringLiteral("*.inp")),
              (QStringList{QStringLiteral("bad\\xFF\\xFE.inp"), QStringLiteral("ctl\\x01\\xC3.INP")}));
    EXPECT_TRUE(findUndecodableNames(dir.path(), QStringLiteral("good*")).isEmpty());
    EXPECT_TRUE(findUndecodableNames(dir.filePath(QStringLiteral("absent")), QStringLiteral("*")).isEmpty());

    // Why the service must say so: the search does not see them at all, so they would stay for ever.
    EXPECT_EQ(findFiles(dir.path(), QStringLiteral("*.inp")),
              (QStringList{QString::fromUtf8("caf\xc3\xa9.inp"), QStringLiteral("good.inp")}));
}

// A FUSE mount stands in for a network share: the folder it shows is written behind it as well, and
// those writes make no events. The kernel grants leases on a FUSE mount, since it sees no other
// opener there; a network file system that keeps none refuses them (a check that takes them as
// refused). It runs on real time: the kernel keeps a FUSE file's attributes cached for a while, as a
// network client does, and only time that really passes lets a cached look go stale.
TEST(WriterCheckOnAMount, ScriptOnAMountMovesOnlyOnceItHasBeenQuiet)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty())
        GTEST_SKIP() << "bindfs is not installed";
    QTemporaryDir dir;
    const QString behind = dir.filePath(QStringLiteral("behind"));
    const QString mount = dir.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(behind) && QDir().mkpath(mount));
    if (QProcess::execute(bindfs, {behind, mount}) != 0)
        GTEST_SKIP() << "bindfs cannot mount here";
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount}); });

    constexpr auto kQuiet = 1500ms;
    for (const auto leases : {WriterCheck::Leases::Asked, WriterCheck::Leases::RefusedAsUnsupported}) {
        SCOPED_TRACE(leases == WriterCheck::Leases::Asked ? "leases granted" : "leases refused");
        QFile::remove(behind + QStringLiteral("/__plukora.txt"));
        WriterCheck check(mount, kQuiet, systemClock(), leases);
        EXPECT_TRUE(check.othersWriteUnseen());
        const QString target = mount + QStringLiteral("/__plukora.txt");
        const auto append = [](const QString& file, const QByteArray& bytes) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::Append));
            out.write(bytes);
        };
        // Written and closed through the mount: the events show it closed, but a writer behind the
        // mount could still hold it, so it waits like any file there.
        append(mount + QStringLiteral("/a.inp"), "56\r\n");
        EXPECT_EQ(moveFileNoReplace(mount + QStringLiteral("/a.inp"), target, check).fault, FileFault::InUse);
        EXPECT_EQ(readFileDenyingWriters(mount + QStringLiteral("/a.inp"), &check).status.fault,
                  FileFault::InUse);
        // A writer behind the mount goes on writing: each change starts the interval anew.
        for (int i = 0; i < 3; ++i) {
            QThread::msleep(kQuiet.count() / 3);
            append(behind + QStringLiteral("/a.inp"), "53,\r\n");
            EXPECT_EQ(moveFileNoReplace(mount + QStringLiteral("/a.inp"), target, check).fault,
                      FileFault::InUse)
                << "change " << i;
        }
        QThread::msleep(kQuiet.count() + 300);
        const FileStatus moved = moveFileNoReplace(mount + QStringLiteral("/a.inp"), target, check);
        ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
        const FileContents script = readFileDenyingWriters(target, &check);
        ASSERT_TRUE(script.status.ok()) << script.status.reason().toStdString();
        EXPECT_EQ(script.bytes, QByteArray("56\r\n53,\r\n53,\r\n53,\r\n"));
    }
}

// A read given the check of a watched folder asks it only about files of that folder, by whatever path
// they are named; the check knows nothing of any other folder's files, which are read as they are.
TEST(WriterCheckRead, JudgesOnlyTheFilesOfItsOwnFolder)
{
    QTemporaryDir dir;
    const QString watched = dir.filePath(QStringLiteral("watched"));
    const QString other = dir.filePath(QStringLiteral("other"));
    const QString alias = dir.filePath(QStringLiteral("alias"));
    ASSERT_TRUE(QDir().mkpath(watched) && QDir().mkpath(other));
    ASSERT_TRUE(QFile::link(watched, alias));
    const auto write = [](const QString& file) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("56");
    };
    // Written before the watch began and just now: no event vouches for it, and it is not quiet yet.
    ASSERT_NO_FATAL_FAILURE(write(watched + QStringLiteral("/a.inp")));
    ASSERT_NO_FATAL_FAILURE(write(other + QStringLiteral("/a.inp")));
    WriterCheck check(watched, 60s, systemClock(), WriterCheck::Leases::RefusedAsUnsupported);

    EXPECT_EQ(readFileDenyingWriters(watched + QStringLiteral("/a.inp"), &check).status.fault,
              FileFault::InUse);
    EXPECT_EQ(readFileDenyingWriters(alias + QStringLiteral("/a.inp"), &check).status.fault,
              FileFault::InUse);
    const FileContents elsewhere = readFileDenyingWriters(other + QStringLiteral("/a.inp"), &check);
    ASSERT_TRUE(elsewhere.status.ok()) << elsewhere.status.reason().toStdString();
    EXPECT_EQ(elsewhere.bytes, QByteArray("56"));
}

// The check tells the service when a program closes a file of the folder after writing it, as the
// close happens, so that a script held back until then is taken at once.
TEST(WriterCheckWake, ClosesAfterWritingAreToldOnTheEventLoop)
{
    QTemporaryDir dir;
    QFile reader(dir.filePath(QStringLiteral("b.inp")));
    ASSERT_TRUE(reader.open(QIODevice::WriteOnly));
    reader.close();
    WriterCheck check(dir.path(), 300ms);
    QStringList told;
    check.onWrittenAndClosed([&](const QString& name) { told.append(name); });
    QFile writer(dir.filePath(QStringLiteral("a.inp")));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("56");
    writer.flush();
    const auto spin = [](int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    spin(200);
    EXPECT_TRUE(told.isEmpty()) << "nothing was closed yet";
    writer.close();
    QDeadlineTimer deadline(2000);
    while (told.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(told, QStringList{QStringLiteral("a.inp")});

    // A close the service's own question read off the queue is told all the same.
    ASSERT_TRUE(writer.open(QIODevice::Append));
    writer.close();
    check.readEvents();
    // A reader's close is no sign of a finished script.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    reader.close();
    spin(300);
    EXPECT_EQ(told, (QStringList{QStringLiteral("a.inp"), QStringLiteral("a.inp")}));
}

} // namespace
} // namespace plukora::test
