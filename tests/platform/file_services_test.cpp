/*
 * Runs the reading, moving, deleting and listing services against real files and checks both the
 * reported fault and what is left on disk. Tests on the fixture build files by name in one
 * temporary folder, call a service, then look at the folder again. Conflicts are real ones: a
 * shell child or a raw descriptor holds the file open for writing, and the call is repeated once
 * that holder is gone. The mount test works outside the fixture, under two throwaway accounts, and
 * skips itself where its setting cannot be made.
 */
#include "platform/file_services.h"
#include "tests/support/no_descriptors_left.h"
#include "tests/support/test_files.h"
#include "tests/support/throwaway_account.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plukora {
namespace {

using test::bytesOrMissing;

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder and
// file names can repeat between tests.
class FileServicesTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray contents(const QString& name) const { return bytesOrMissing(path(name)); }
    // Starts a second process that holds the file open for appending until it is killed.
    static void holdOpenForWriting(QProcess& writer, const QString& file)
    {
        // exec keeps one process (no orphaned sleep still holding the descriptor after kill).
        writer.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\"; echo ready; exec sleep 30"),
                      QStringLiteral("sh"), file});
        // The shell prints "ready" only after descriptor 3 is open, so reading that line proves
        // the file is held before the caller goes on. ASSERT macros return from the enclosing
        // function, which is why this helper returns void.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        ASSERT_EQ(writer.readAllStandardOutput(), QByteArray("ready\n"));
    }

    // Opening with WriteOnly truncates, so writing a name again replaces its content. The QFile
    // closes on return, which flushes the bytes and leaves no writer of its own to make a later
    // read or move report InUse.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileServicesTest, ReadsEveryByteAndLetsGoOfTheFile)
{
    // Larger than the first read and not a multiple of any buffer size; every byte value present.
    QByteArray bytes;
    // Since 7 is odd, each full block of 256 bytes holds every value once, and i / 256 shifts each
    // block by one: byte 0 is 0, byte 256 is 1, byte 512 is 2. Neighbouring blocks therefore
    // differ, and a chunk that is repeated or put in the wrong place shows up.
    for (int i = 0; i < 200'003; ++i)
        bytes.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    // The empty file must read as a success with no bytes, so callers have to go by the status and
    // not by empty bytes to spot a failure.
    for (const QByteArray& content : {bytes, QByteArray(), QByteArray("x")}) {
        const QString path = write(QStringLiteral("data.bin"), content);
        const FileContents read = readFileDenyingWriters(path);
        ASSERT_TRUE(read.status.ok()) << read.status.reason().toStdString();
        EXPECT_EQ(read.bytes, content);

        // A lease left behind would make a writer's non-blocking open fail with EWOULDBLOCK.
        const int writer = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(writer, 0) << std::strerror(errno);
        // The descriptor has to be closed before the next pass, whose read would otherwise meet a
        // writer.
        if (writer >= 0)
            close(writer);
    }
}

TEST_F(FileServicesTest, MissingFileIsNotFound)
{
    // The second name lacks its parent folder as well; both must give the same fault.
    for (const QString& name : {QStringLiteral("absent.inp"), QStringLiteral("no_dir/absent.inp")}) {
        const FileContents read = readFileDenyingWriters(m_dir.filePath(name));
        EXPECT_EQ(read.status.fault, FileFault::NotFound) << name.toStdString();
        EXPECT_FALSE(read.status.reason().isEmpty());
        EXPECT_TRUE(read.bytes.isEmpty());
    }
}

TEST_F(FileServicesTest, DirectoryIsNotReadAsAFile)
{
    // Linux lets a directory be opened for reading, so a successful open alone does not show that
    // the path is a file.
    const FileContents read = readFileDenyingWriters(m_dir.path());
    EXPECT_FALSE(read.status.ok());
    EXPECT_NE(read.status.fault, FileFault::InUse);
}

TEST_F(FileServicesTest, RefusedWhileAnotherProcessHasItOpenForWriting)
{
    const QString path = write(QStringLiteral("busy.inp"), "56\r\n");
    QProcess writer;
    // exec keeps one process (no orphaned sleep still holding the descriptor after kill).
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\"; echo ready; exec sleep 30"),
                  QStringLiteral("sh"), path});
    ASSERT_TRUE(writer.waitForReadyRead(5000));
    ASSERT_EQ(writer.readAllStandardOutput(), QByteArray("ready\n"));

    const FileContents busy = readFileDenyingWriters(path);
    EXPECT_EQ(busy.status.fault, FileFault::InUse);
    EXPECT_TRUE(busy.bytes.isEmpty());

    // The kernel closes a process's descriptors when it exits, so waiting for the exit makes sure
    // the next read no longer finds a writer.
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(5000));
    const FileContents free = readFileDenyingWriters(path);
    EXPECT_TRUE(free.status.ok());
    EXPECT_EQ(free.bytes, QByteArray("56\r\n"));
}

TEST_F(FileServicesTest, RefusedWhileThisProcessHasItOpenForWriting)
{
    const QString path = write(QStringLiteral("mine.inp"), "53,\r\n");
    // A read lease is refused while any descriptor has the file open for writing, the calling
    // process's own included.
    const int writer = open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(readFileDenyingWriters(path).status.fault, FileFault::InUse);
    close(writer);
    EXPECT_TRUE(readFileDenyingWriters(path).status.ok());
}

TEST_F(FileServicesTest, LeaseBreakSignalCannotEndTheProcess)
{
    // A writer that opens the file while the lease is held makes the kernel send SIGIO, whose default
    // action ends the process.
    readFileDenyingWriters(write(QStringLiteral("any.inp"), "56"));
    // Passing a null new action only queries the current one. The read above comes first, so that
    // whatever it sets up for SIGIO is already in place.
    struct sigaction current { };
    ASSERT_EQ(sigaction(SIGIO, nullptr, &current), 0);
    // An ignored signal passes as well as a handled one. The flag is tested too because a handler
    // set with SA_SIGINFO is stored as sa_sigaction, not sa_handler.
    EXPECT_TRUE(current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO));
}

TEST_F(FileServicesTest, MoveTakesTheFileAndNeverReplacesATarget)
{
    write(QStringLiteral("a.inp"), "69,X[\\t]\r\n");
    write(QStringLiteral("b.inp"), "56\r\n");
    const FileStatus moved = moveFileNoReplace(path("a.inp"), path("__plukora.txt"));
    ASSERT_TRUE(moved.ok()) << moved.reason().toStdString();
    EXPECT_FALSE(QFile::exists(path("a.inp")));
    EXPECT_EQ(contents(QStringLiteral("__plukora.txt")), "69,X[\\t]\r\n");

    // Both sides are checked after the refusal: the target keeps the first file's bytes and the
    // source stays where it was.
    const FileStatus taken = moveFileNoReplace(path("b.inp"), path("__plukora.txt"));
    EXPECT_EQ(taken.fault, FileFault::AlreadyExists);
    EXPECT_EQ(contents(QStringLiteral("__plukora.txt")), "69,X[\\t]\r\n");
    EXPECT_EQ(contents(QStringLiteral("b.inp")), "56\r\n");

    EXPECT_EQ(moveFileNoReplace(path("absent.inp"), path("c.txt")).fault, FileFault::NotFound);
    EXPECT_FALSE(moveFileNoReplace(m_dir.path(), path("d.txt")).ok()) << "a folder is not moved";
    // b.inp is still there after the refused move, so the link has a valid target and the refusal
    // is about the link itself.
    ASSERT_TRUE(QFile::link(path("b.inp"), path("link.inp")));
    EXPECT_FALSE(moveFileNoReplace(path("link.inp"), path("e.txt")).ok()) << "a link is not followed";
    EXPECT_FALSE(QFile::exists(path("e.txt")));
}

TEST_F(FileServicesTest, MoveRefusedWhileAnotherProcessHasTheFileOpenForWriting)
{
    write(QStringLiteral("half.inp"), "48,1[\\t]0001[\\t]1[\\t]\r\n");
    QProcess writer;
    holdOpenForWriting(writer, path("half.inp"));

    // A plain rename succeeds on a file that others have open, so this refusal has to come from a
    // check the move makes itself.
    EXPECT_EQ(moveFileNoReplace(path("half.inp"), path("__plukora.txt")).fault, FileFault::InUse);
    EXPECT_TRUE(QFile::exists(path("half.inp")));
    EXPECT_FALSE(QFile::exists(path("__plukora.txt")));

    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_TRUE(moveFileNoReplace(path("half.inp"), path("__plukora.txt")).ok());

    // The lease is let go after the move: a writer's non-blocking open would fail while it is held.
    const int fd
        = open(QFile::encodeName(path("__plukora.txt")).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0)
        close(fd);
}

// On a FUSE mount the kernel refuses renameat2's RENAME_NOREPLACE, and for a file of another account
// protected hard links refuse the link that would stand in for it: the service, running as an account
// of its own, must claim the script all the same, and still never replace a working file.
TEST(MoveOnAMount, ScriptOfAnotherAccountIsClaimedWhereRenameNoReplaceIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system and make accounts";
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty())
        GTEST_SKIP() << "bindfs is not installed";
    test::ThrowawayAccount writer(QStringLiteral("plkmw"));
    test::ThrowawayAccount service(QStringLiteral("plkms"));
    if (!writer.ok() || !service.ok())
        GTEST_SKIP() << writer.why().toStdString() << service.why().toStdString();
    QTemporaryDir dir;
    // QTemporaryDir gives access to its owner only; the other accounts need read and search
    // permission to reach the folders inside.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
    const QString behind = dir.filePath(QStringLiteral("behind"));
    const QString mount = dir.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(behind) && QDir().mkpath(mount));
    // Renaming needs write permission on the folder, not on the file, so the service account can
    // move files that belong to the writer. chmod sets the mode regardless of the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(behind).constData(), 0777), 0);
    if (QProcess::execute(bindfs, {behind, mount}) != 0)
        GTEST_SKIP() << "bindfs cannot mount here";
    // Declared after dir, so it runs first on any return, including a failed ASSERT or a skip: the
    // mount is gone before the temporary folder is removed.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount}); });
    const auto at = [&](const char* name) { return mount + u'/' + QLatin1String(name); };
    // Each file is made behind the mount and holds its own name, so the content found at the
    // target tells which file was moved there.
    for (const char* name : {"a.inp", "b.inp"}) {
        QFile file(behind + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(name) + "\r\n");
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(file.fileName()).constData(), writer.uid(), writer.gid()), 0);
    }
    ASSERT_TRUE(QDir(behind).mkdir(QStringLiteral("sub")));

    int renameError = 0;
    FileStatus claimed, second, folderMoved;
    QStringList afterwards;
    ASSERT_TRUE(service.runAs([&] {
        const QByteArray probe = QFile::encodeName(at("a.inp"));
        // Probes whether the mount refuses the flag. If the rename succeeds, renameError stays 0
        // and a.inp is now called probe, so the moves below prove nothing.
        if (renameat2(AT_FDCWD, probe.constData(), AT_FDCWD, QFile::encodeName(at("probe")).constData(),
                      RENAME_NOREPLACE)
            != 0)
            renameError = errno;
        claimed = moveFileNoReplace(at("a.inp"), at("__plukora.txt"));
        second = moveFileNoReplace(at("b.inp"), at("__plukora.txt"));
        // A failed rename leaves no placeholder behind.
        folderMoved = moveEntryNoReplace(at("sub"), at("__aside.txt"));
    }));
    // This comes before the assertions because a probe that succeeded has taken a.inp away, and
    // the claim would then fail for that reason alone.
    if (renameError != EINVAL)
        GTEST_SKIP() << "this FUSE mount renames without replacing by itself (" << renameError << ")";
    ASSERT_TRUE(claimed.ok()) << claimed.reason().toStdString();
    EXPECT_EQ(test::bytesOrMissing(at("__plukora.txt")), "a.inp\r\n");
    EXPECT_EQ(second.fault, FileFault::AlreadyExists);
    EXPECT_EQ(test::bytesOrMissing(at("__plukora.txt")), "a.inp\r\n");
    EXPECT_EQ(test::bytesOrMissing(at("b.inp")), "b.inp\r\n");
    EXPECT_FALSE(folderMoved.ok());
    // Listing the backing folder, hidden entries included, shows any leftover: __aside.txt must
    // not exist and sub must still be there.
    EXPECT_EQ(QDir(behind).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("__plukora.txt"), QStringLiteral("b.inp"), QStringLiteral("sub")}));
}

TEST_F(FileServicesTest, DeleteRemovesTheFileAndSaysWhenThereWasNone)
{
    write(QStringLiteral("done.txt"), "x");
    EXPECT_TRUE(deleteFile(path("done.txt")).ok());
    EXPECT_FALSE(QFile::exists(path("done.txt")));
    EXPECT_EQ(deleteFile(path("done.txt")).fault, FileFault::NotFound);
}

TEST_F(FileServicesTest, FindFilesListsPlainMatchingFilesByNameWithoutRegardToCase)
{
    for (const char* name : {"b.inp", "A.INP", "c.Inp", "a.inp", ".hidden.inp", "x.inpx", "notes.txt", "y.in",
                             "z1.inp", "z22.inp"})
        write(QString::fromLatin1(name), "60\r\n");
    // The folder and the link match *.inp by name, yet appear in no expected list, because only
    // plain files count. The hidden file is likewise left out, even for "*".
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.inp")));
    ASSERT_TRUE(QFile::link(path("b.inp"), path("link.inp")));
    write(QStringLiteral("readonly.inp"), "60\r\n");
    ASSERT_TRUE(QFile::setPermissions(path("readonly.inp"), QFile::ReadOwner));

    // A question mark stands for exactly one character: "z?.inp" takes z1.inp but not z22.inp, and
    // "*.in?" takes neither y.in nor x.inpx. "a*b.inp" finds nothing, since no single name starts
    // with a and ends in b.inp.
    struct Case {
        const char* pattern;
        QStringList names;
    } cases[] = {
        {"*.inp", {"A.INP", "a.inp", "b.inp", "c.Inp", "readonly.inp", "z1.inp", "z22.inp"}},
        {"*.INP", {"A.INP", "a.inp", "b.inp", "c.Inp", "readonly.inp", "z1.inp", "z22.inp"}},
        {"z?.inp", {"z1.inp"}},
        {"z*", {"z1.inp", "z22.inp"}},
        {"*.in?", {"A.INP", "a.inp", "b.inp", "c.Inp", "readonly.inp", "z1.inp", "z22.inp"}},
        {"*",
         {"A.INP", "a.inp", "b.inp", "c.Inp", "notes.txt", "readonly.inp", "x.inpx", "y.in", "z1.inp",
          "z22.inp"}},
        {"a*b.inp", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findFiles(m_dir.path(), QString::fromLatin1(c.pattern)), c.names) << c.pattern;
    // findFiles returns names alone, so a missing folder looks like an empty one here; listFiles
    // also carries a status that tells them apart.
    EXPECT_TRUE(findFiles(path("no_such_folder"), QStringLiteral("*.inp")).isEmpty());
}

TEST_F(FileServicesTest, AFolderThatCannotBeListedIsAFailureNotAnEmptyFolder)
{
    write(QStringLiteral("a.inp"), "56\r\n");
    FoundFiles outOfDescriptors;
    {
        // The inner scope ends this guard before listFiles is called again below, where a normal
        // listing is expected.
        const test::NoDescriptorsLeft none;
        ASSERT_TRUE(none.lowered());
        outOfDescriptors = listFiles(m_dir.path(), QStringLiteral("*.inp"));
    }
    EXPECT_EQ(outOfDescriptors.status.fault, FileFault::Other);
    // EMFILE means the process has reached its own descriptor limit. The folder exists, so the
    // fault must not be NotFound.
    EXPECT_EQ(outOfDescriptors.status.systemError, EMFILE);
    EXPECT_TRUE(outOfDescriptors.names.isEmpty());

    const FoundFiles again = listFiles(m_dir.path(), QStringLiteral("*.inp"));
    EXPECT_TRUE(again.status.ok());
    EXPECT_EQ(again.names, QStringList{QStringLiteral("a.inp")});
    // The second path exists but is a plain file; asked for as a folder, it counts as not found
    // too.
    for (const QString& absent : {path("no_such_folder"), path("a.inp")}) {
        const FoundFiles none = listFiles(absent, QStringLiteral("*.inp"));
        EXPECT_EQ(none.status.fault, FileFault::NotFound) << absent.toStdString();
        EXPECT_TRUE(none.names.isEmpty());
    }
}

} // namespace
} // namespace plukora
