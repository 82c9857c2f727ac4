// plukora-service --anaf-z shows its progress on one line, rewritten in place, only when standard error
// is a terminal: a pseudo-terminal here, read on its master side.
#include "tests/service/service_fixture.h"
#include "tests/sim/raw_client.h"

#include <QFile>
#include <QThread>
#include <gmock/gmock.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace plukora::test {
namespace {

using sim::test::RawClient;

class AnafProgressLine : public ServiceProgram {
protected:
    void SetUp() override
    {
        ServiceProgram::SetUp();
        startSimulator();
        const uint16_t tcpPort = simulator->listenTcp(QStringLiteral("127.0.0.1"));
        ASSERT_NE(tcpPort, 0);
        RawClient client = RawClient::tcp(tcpPort);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        client.command(74);
    }
};

TEST_F(AnafProgressLine, OneLineRewrittenOnATerminalAndNoneElsewhere)
{
    const Run piped = runJob({"--anaf-z", "1-2", "--to", prefix.filePath("anaf/piped")});
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    // The log's lines alone, as ever.
    EXPECT_FALSE(piped.err.contains(u'\r')) << piped.err.toStdString();
    EXPECT_FALSE(piped.err.contains(QStringLiteral("Files:"))) << piped.err.toStdString();

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    QProcess job;
    job.setStandardErrorFile(QString::fromLocal8Bit(ptsname(master)));
    startService(job, {"--anaf-z", "1-2", "--to", prefix.filePath("anaf/terminal")});
    // The master is read while the job runs, so that a full terminal never holds it up.
    QByteArray shown;
    while (true) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                shown.append(buffer, n);
                continue;
            }
        }
        if (job.state() == QProcess::NotRunning || job.waitForFinished(0))
            break;
        if (ready > 0 && !(p.revents & POLLIN))
            QThread::msleep(20); // the slave side is closed until the child opens it
    }
    if (job.state() != QProcess::NotRunning) {
        ASSERT_TRUE(job.waitForFinished(30000));
    }
    close(master);
    EXPECT_EQ(job.exitCode(), 0);
    const QStringList written
        = QString::fromUtf8(job.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(written.size(), 2) << "the final lines as without a terminal";

    // Every state of the line starts with a carriage return, none with a new line; the last one wipes
    // it before the log's line, which stands on a line of its own.
    ASSERT_TRUE(shown.startsWith('\r')) << shown.toStdString();
    const qsizetype logLine = shown.indexOf(" = ANAF download: 2 files written to ");
    ASSERT_GT(logLine, 0) << shown.toStdString();
    shown.truncate(shown.lastIndexOf('\r', logLine) + 1);
    EXPECT_FALSE(shown.contains('\n')) << shown.toStdString();
    const QList<QByteArray> states = shown.mid(1).split('\r');
    ASSERT_GE(states.size(), 3) << shown.toStdString();
    EXPECT_EQ(states.first().trimmed(), "ANAF download: Asking the register for its files");
    EXPECT_TRUE(shown.contains("ANAF download: Files: 0 of 2, Received: 0 bytes, Time left: estimating"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("ANAF download: Files: 2 of 2, Received: ")) << shown.toStdString();
    EXPECT_TRUE(states.back().isEmpty()) << "the wipe ends with a carriage return";
    const QByteArray wipe = states[states.size() - 2];
    EXPECT_EQ(wipe.trimmed(), QByteArray()) << "spaces over the longest line";
    EXPECT_GE(wipe.size(), states.first().size());
}

} // namespace
} // namespace plukora::test
