// The service's operator log: standard error at once, the log file as soon as it can take the lines.
#include "service/service_log.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace plukora {
namespace {

using testing::ElementsAre;

// Returns all the stream has been given so far, and can be called again between writes: the flush
// pushes out what is still buffered before the read starts from the beginning.
QByteArray streamContents(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, stream))
        bytes.append(buffer, static_cast<qsizetype>(got));
    // Back to the end, where the log's next line belongs; C also wants a repositioning between a
    // read and a write on one stream.
    std::fseek(stream, 0, SEEK_END);
    return bytes;
}

TEST(ServiceLog, TellsEveryLineAtOnceAndKeepsThoseTheFileCouldNotTakeForIt)
{
    QTemporaryDir dir;
    const DrivePaths paths(dir.path());
    // A plain file where the log's folder should be.
    const QString folder = paths.toNative(QStringLiteral("c:\\plukora"));
    // Only the parent is made: with a folder already under this name, the plain file could not be
    // opened for writing.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
    ASSERT_NE(stream, nullptr);
    ServiceLog log(paths, stream.get());

    log.appendLine(QStringLiteral("one"));
    log.appendLine(QStringLiteral("two"));
    EXPECT_EQ(streamContents(stream.get()), "one\ntwo\n");

    // With the name free again, nothing here makes the folder, so the log has to.
    ASSERT_TRUE(QFile::remove(folder));
    log.appendLine(QStringLiteral("three"));
    EXPECT_EQ(streamContents(stream.get()), "one\ntwo\nthree\n");
    QStringList lines = test::linesOrMissing(paths.toNative(QStringLiteral("c:\\plukora\\plukora.log")));
    // Only the prefix's length is used, so the clock may move on meanwhile.
    for (QString& line : lines)
        line.remove(0, LogFile::prefix(QDateTime::currentDateTime()).size());
    // The 2 counts "one" and "two"; "three" follows them uncounted.
    EXPECT_THAT(
        lines, ElementsAre("Written late: the next 2 lines, which the log file could not take when they came",
                           "one", "two", "three"));
}

} // namespace
} // namespace plukora
