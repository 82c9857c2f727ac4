#include "platform/log_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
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

TEST(LogFile, LinesTheFileCouldNotTakeGoInLateInOrderBehindTheLineThatCountsThem)
{
    QTemporaryDir dir;
    // A plain file where the log's folder should be: no account can write under it, root neither.
    const QString folder = dir.filePath("plukora");
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    LogFile log(folder + "/plukora.log");
    const QDateTime cleared = kWhen.addSecs(60);
    EXPECT_FALSE(log.append(kWhen, u"one"));
    EXPECT_FALSE(log.append(kWhen.addMSecs(1), u"two\nthree"));
    EXPECT_EQ(log.lateLines(), 2);

    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(log.append(cleared, u"four"));
    EXPECT_TRUE(log.append(cleared.addMSecs(1), u"five"));
    EXPECT_EQ(log.lateLines(), 0);
    EXPECT_THAT(linesOrMissing(log.path()),
                ElementsAre(LogFile::prefix(cleared)
                                + "Written late: the next 2 lines, which the log file could not take when "
                                  "they came",
                            LogFile::prefix(kWhen) + "one", LogFile::prefix(kWhen.addMSecs(1)) + "two",
                            LogFile::prefix(kWhen.addMSecs(1)) + "three", LogFile::prefix(cleared) + "four",
                            LogFile::prefix(cleared.addMSecs(1)) + "five"));
}

TEST(LogFile, KeepsOnlyTheLastLinesItMayKeepAndCountsTheOnesItDropped)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("plukora");
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    LogFile log(folder + "/plukora.log", LogFile::kDefaultRotationLimit, 3);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FALSE(log.append(kWhen, QStringLiteral("line %1").arg(n)));
    EXPECT_EQ(log.lateLines(), 3);

    ASSERT_TRUE(QFile::remove(folder));
    const QDateTime cleared = kWhen.addSecs(60);
    EXPECT_TRUE(log.append(cleared, u"new"));
    const QString stamp = LogFile::prefix(kWhen);
    EXPECT_THAT(linesOrMissing(log.path()),
                ElementsAre(LogFile::prefix(cleared)
                                + "Written late: the next 3 lines, which the log file could not take when "
                                  "they came; 2 lines before them dropped, for want of room to keep them",
                            stamp + "line 3", stamp + "line 4", stamp + "line 5",
                            LogFile::prefix(cleared) + "new"));
}

// A write cut partway (a disk that fills up mid-line) leaves the start of the line in the file; the
// rest goes first next time, so that the line ends whole and nothing is written twice.
TEST(LogFile, ALineCutPartwayIsEndedWholeAndNothingIsWrittenTwice)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plukora.log");
    const QString stamp = LogFile::prefix(kWhen);
    const int failed = test::inChildProcess([&] {
        LogFile log(path);
        if (!log.append(kWhen, u"a"))
            return 100;
        if (!test::limitFileSize(40)) // "a"'s 28 bytes and 12 of the next line's
            return 101;
        if (log.append(kWhen, u"bbbbbbbbbbbbbbbbbbbb") || log.append(kWhen, u"c"))
            return 102;
        if (!test::limitFileSize(-1))
            return 103;
        return log.append(kWhen, u"d") ? 0 : 104;
    });
    ASSERT_EQ(failed, 0);
    EXPECT_THAT(linesOrMissing(path),
                ElementsAre(stamp + "a", stamp + "bbbbbbbbbbbbbbbbbbbb",
                            stamp
                                + "Written late: the next line, which the log file could not take when it "
                                  "came",
                            stamp + "c", stamp + "d"));
}

// What waits goes in without a line of its own once the file takes it again: a program that tells
// nothing for hours does not keep it in memory all that while.
TEST(LogFile, WhatWaitsGoesInWithoutANewLineOnceTheFileTakesItAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plukora.log");
    const QString stamp = LogFile::prefix(kWhen);
    const QDateTime cleared = kWhen.addSecs(60);
    const int failed = test::inChildProcess([&] {
        LogFile log(path);
        if (!log.writeWaiting(kWhen) || QFileInfo::exists(path))
            return 100; // nothing waits, and no file is made for nothing
        if (!log.append(kWhen, u"a") || !test::limitFileSize(40))
            return 101;
        if (log.append(kWhen, u"bbbbbbbbbbbbbbbbbbbb") || log.append(kWhen, u"c") || !log.waiting())
            return 102;
        if (log.writeWaiting(kWhen))
            return 103; // the file still takes nothing
        if (!test::limitFileSize(-1) || !log.writeWaiting(cleared) || log.waiting())
            return 104;
        return log.writeWaiting(cleared.addSecs(1)) ? 0 : 105;
    });
    ASSERT_EQ(failed, 0);
    EXPECT_THAT(linesOrMissing(path),
                ElementsAre(stamp + "a", stamp + "bbbbbbbbbbbbbbbbbbbb",
                            LogFile::prefix(cleared)
                                + "Written late: the next line, which the log file could not take when it "
                                  "came",
                            stamp + "c"));
}

} // namespace
} // namespace plukora
