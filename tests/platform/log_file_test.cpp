#include "platform/log_file.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plukora {
namespace {

using test::linesOrMissing;

using testing::ElementsAre;

const QDateTime kWhen{QDate(2018, 3, 5), QTime(14, 23, 7, 45)};

TEST(LogFile, AppendsDatedUtf8LinesOnePerLineOfText)
{
    QTemporaryDir dir;
    LogFile log(dir.filePath("plukora.log"));
    EXPECT_TRUE(log.append(kWhen, u"05.03.2018 14:23:07 = -5 = Portul nu răspunde"));
    EXPECT_TRUE(log.append(kWhen.addMSecs(1), u"two\r\nlines\rand\nmore"));
    EXPECT_TRUE(log.append(QDateTime(QDate(2018, 3, 6), QTime(0, 0)), u""));
    EXPECT_THAT(
        linesOrMissing(log.path()),
        ElementsAre(QString::fromUtf8("2018-03-05 14:23:07.045 | 05.03.2018 14:23:07 = -5 = Portul nu "
                                      "răspunde"),
                    "2018-03-05 14:23:07.046 | two", "2018-03-05 14:23:07.046 | lines",
                    "2018-03-05 14:23:07.046 | and", "2018-03-05 14:23:07.046 | more",
                    "2018-03-06 00:00:00.000 | "));
}

TEST(LogFile, RotatesBeforePassingTheLimitKeepingOneOldFile)
{
    QTemporaryDir dir;
    // Each line is 26 characters of prefix, "line N" and LF: 33 bytes, three to a file of 100.
    LogFile log(dir.filePath("plukora.log"), 100);
    for (int n = 1; n <= 7; ++n) {
        ASSERT_TRUE(log.append(kWhen, QStringLiteral("line %1").arg(n)));
        EXPECT_LE(QFileInfo(log.path()).size(), 100) << "after line " << n;
    }
    const QString stamp = LogFile::prefix(kWhen);
    EXPECT_THAT(linesOrMissing(log.path()), ElementsAre(stamp + "line 7"));
    EXPECT_THAT(linesOrMissing(log.oldPath()),
                ElementsAre(stamp + "line 4", stamp + "line 5", stamp + "line 6"));
    EXPECT_THAT(QDir(dir.path()).entryList(QDir::Files), ElementsAre("plukora.log", "plukora.log.1"));

    // A line longer than the limit still goes in whole, into a file of its own.
    const QString longLine(150, u'x');
    ASSERT_TRUE(log.append(kWhen, longLine));
    ASSERT_TRUE(log.append(kWhen, u"after"));
    EXPECT_THAT(linesOrMissing(log.oldPath()), ElementsAre(stamp + longLine));
    EXPECT_THAT(linesOrMissing(log.path()), ElementsAre(stamp + "after"));
}

// Runs `work` in a child process under the account "nobody", whose writes the permission bits stop (they
// do not stop root). Returns the child's exit code, or -1 when it could not run.
int asNobody(const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(20); // a child stuck on a lock inherited from another thread ends, and the test fails
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(LogFile, UnwritableLogFailsQuietly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plukora.log");

    // A folder where the file should be is no log of ours: it is set aside, and the line goes to a
    // fresh file behind the line that says so.
    ASSERT_TRUE(QDir(dir.path()).mkdir("plukora.log"));
    EXPECT_TRUE(LogFile(path).append(kWhen, u"kept"));
    ASSERT_TRUE(QDir(dir.path()).rmdir("plukora.log.folder.20180305-142307045"));
    const QStringList lines = linesOrMissing(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], LogFile::prefix(kWhen)
                            + "\"plukora.log\" (the log file) was a folder, not a file of this program; it "
                              "was set aside as \"plukora.log.folder.20180305-142307045\"");
    EXPECT_EQ(lines[1], LogFile::prefix(kWhen) + "kept");
    ASSERT_TRUE(QFile::remove(path));

    // A missing folder is made, so that no line is lost for want of it; one that cannot be made fails.
    EXPECT_TRUE(LogFile(dir.filePath("gone/plukora.log")).append(kWhen, u"kept"));
    EXPECT_TRUE(QFileInfo(dir.filePath("gone/plukora.log")).isFile());
    {
        QFile blocker(dir.filePath("file"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(LogFile(dir.filePath("file/sub/plukora.log")).append(kWhen, u"lost"));

    // A read-only file, with a full one in front of the rotation too, written by an account that the
    // permissions hold back.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0444), 0);
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    auto tryBoth = [&path] {
        const bool plain = LogFile(path).append(kWhen, u"lost");
        const bool rotating = LogFile(path, 3).append(kWhen, u"lost");
        return plain || rotating ? 1 : 0;
    };
    const int failed = geteuid() == 0 ? asNobody(tryBoth) : tryBoth();
    EXPECT_EQ(failed, 0) << "both appends report failure";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "kept\n");
}

} // namespace
} // namespace plukora
