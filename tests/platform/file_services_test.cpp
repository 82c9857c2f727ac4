#include "platform/file_services.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plukora {
namespace {

class FileServicesTest : public ::testing::Test {
protected:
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
    for (int i = 0; i < 200'003; ++i)
        bytes.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    for (const QByteArray& content : {bytes, QByteArray(), QByteArray("x")}) {
        const QString path = write(QStringLiteral("data.bin"), content);
        const FileContents read = readFileDenyingWriters(path);
        ASSERT_TRUE(read.status.ok()) << read.status.reason().toStdString();
        EXPECT_EQ(read.bytes, content);

        // A lease left behind would make a writer's non-blocking open fail with EWOULDBLOCK.
        const int writer = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(writer, 0) << std::strerror(errno);
        if (writer >= 0)
            close(writer);
    }
}

TEST_F(FileServicesTest, MissingFileIsNotFound)
{
    for (const QString& name : {QStringLiteral("absent.inp"), QStringLiteral("no_dir/absent.inp")}) {
        const FileContents read = readFileDenyingWriters(m_dir.filePath(name));
        EXPECT_EQ(read.status.fault, FileFault::NotFound) << name.toStdString();
        EXPECT_FALSE(read.status.reason().isEmpty());
        EXPECT_TRUE(read.bytes.isEmpty());
    }
}

TEST_F(FileServicesTest, DirectoryIsNotReadAsAFile)
{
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

    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(5000));
    const FileContents free = readFileDenyingWriters(path);
    EXPECT_TRUE(free.status.ok());
    EXPECT_EQ(free.bytes, QByteArray("56\r\n"));
}

TEST_F(FileServicesTest, RefusedWhileThisProcessHasItOpenForWriting)
{
    const QString path = write(QStringLiteral("mine.inp"), "53,\r\n");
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
    struct sigaction current { };
    ASSERT_EQ(sigaction(SIGIO, nullptr, &current), 0);
    EXPECT_TRUE(current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO));
}

} // namespace
} // namespace plukora
