#include "platform/folder_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plukora {
namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(FolderLock, WritesItsHolderWholeOverALongerOneAndIsReadBackWhole)
{
    QTemporaryDir dir;
    const QString lockPath = QDir(dir.path()).filePath(QLatin1String(kFolderLockName));
    writeFile(lockPath, "a holder before us, with a description far longer than ours\n");

    FolderLock lock;
    ASSERT_EQ(lock.take(dir.path(), "plukora on COM 3").state, FolderLockState::Held);
    EXPECT_EQ(contentsOf(lockPath), "plukora on COM 3\n");

    FolderLock second;
    const FolderLockOutcome found = second.take(dir.path(), "another on COM 4");
    EXPECT_EQ(found.state, FolderLockState::HeldByOther);
    EXPECT_EQ(found.holder, "plukora on COM 3");
    EXPECT_EQ(contentsOf(lockPath), "plukora on COM 3\n") << "the one that found it held wrote nothing";
}

// A write that stops partway (a full disk) leaves the last holder's description as it was, neither
// cut short nor emptied. The limit on a file's size stands in for the full disk, for root too; a
// child bears it alone.
TEST(FolderLock, ADescriptionThatCannotBeWrittenWholeLeavesTheLastOne)
{
    QTemporaryDir dir;
    const QString lockPath = QDir(dir.path()).filePath(QLatin1String(kFolderLockName));
    const QByteArray last = "the last holder\n";
    writeFile(lockPath, last);

    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(100);
        limit.rlim_cur = 24; // room for the last holder's text and a little of ours
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(101);
        FolderLock lock;
        if (lock.take(dir.path(), QString(100, u'x')).state != FolderLockState::Held)
            _exit(102);
        _exit(contentsOf(lockPath) == last ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contentsOf(lockPath), last);
}

} // namespace
} // namespace plukora
