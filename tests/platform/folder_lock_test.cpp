#include "platform/folder_lock.h"
#include "tests/support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
// cut short nor emptied.
TEST(FolderLock, ADescriptionThatCannotBeWrittenWholeLeavesTheLastOne)
{
    QTemporaryDir dir;
    const QString lockPath = QDir(dir.path()).filePath(QLatin1String(kFolderLockName));
    const QByteArray last = "the last holder\n";
    writeFile(lockPath, last);

    const int failed = test::inChildProcess([&] {
        if (!test::limitFileSize(24)) // room for the last holder's text and a little of ours
            return 100;
        FolderLock lock;
        if (lock.take(dir.path(), QString(100, u'x')).state != FolderLockState::Held)
            return 101;
        return contentsOf(lockPath) == last ? 0 : 102;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(contentsOf(lockPath), last);
}

// A lock made on a disk with no room left for its text: the holder writes it at a later claim of the
// same folder, once there is room, so that it is never left empty for good.
TEST(FolderLock, ADescriptionThatCouldNotGoInIsWrittenAtTheNextClaimOfTheFolder)
{
    QTemporaryDir dir;
    const QString lockPath = QDir(dir.path()).filePath(QLatin1String(kFolderLockName));
    const int failed = test::inChildProcess([&] {
        if (!test::limitFileSize(0))
            return 100;
        FolderLock lock;
        if (lock.take(dir.path(), "plukora on COM 3").state != FolderLockState::Held)
            return 101;
        if (!contentsOf(lockPath).isEmpty())
            return 102;
        if (!test::limitFileSize(1024))
            return 103;
        if (lock.take(dir.path(), "plukora on COM 3").state != FolderLockState::Held)
            return 104;
        return contentsOf(lockPath) == "plukora on COM 3\n" ? 0 : 105;
    });
    EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace plukora
