// The plukora-register-sim program as the demo and end-to-end tests start it.
#include "tests/sim/raw_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plukora::sim::test::RawClient;

namespace {

struct Started {
    uint16_t port = 0;
    QString pty;
};

Started waitForReady(QProcess& process)
{
    Started started;
    if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
        return started;
    while (!process.canReadLine() && process.waitForReadyRead(2000)) { }
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto tcp = QRegularExpression(QStringLiteral(R"(tcp=127\.0\.0\.1:(\d+))")).match(line);
    if (tcp.hasMatch())
        started.port = static_cast<uint16_t>(tcp.captured(1).toUInt());
    const auto pty = QRegularExpression(QStringLiteral(R"(pty=(\S+))")).match(line);
    if (pty.hasMatch())
        started.pty = pty.captured(1);
    EXPECT_TRUE(line.startsWith(QStringLiteral("ready "))) << line.toStdString();
    return started;
}

} // namespace

TEST(SimProgram, ListensAnswersJournalsAndStopsOnSigterm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("com1"));
    const QString journal = dir.filePath(QStringLiteral("journal.jsonl"));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PLUKORA_REGISTER_SIM),
                  {"--tcp", "127.0.0.1:0", "--pty", link, "--journal", journal, "--fail", "49:-111016",
                   "--fail", "56:-100001"});
    const Started started = waitForReady(process);
    ASSERT_NE(started.port, 0);
    ASSERT_FALSE(started.pty.isEmpty());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), started.pty);

    RawClient tcp = RawClient::tcp(started.port);
    EXPECT_EQ(tcp.command(48, "1\t0001\t1\t").errorCode(), 0);
    EXPECT_EQ(tcp.command(49, "P\xE2ine\t1\t2.00\t").errorCode(), -111016);
    RawClient pty = RawClient::pty(link);
    ASSERT_TRUE(pty.isOpen());
    EXPECT_EQ(pty.command(56).errorCode(), -100001);

    process.terminate(); // SIGTERM
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link is removed on a clean stop";

    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4) << "three lines, each ended by a line break";
    const QJsonObject sale = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(sale.value("transport").toString(), "tcp");
    EXPECT_EQ(sale.value("command").toInt(), 49);
    EXPECT_EQ(sale.value("seq").toInt(), tcp.seq());
    EXPECT_EQ(sale.value("data").toString(), QString::fromUtf8("P\u00e2ine\t1\t2.00\t"));
    EXPECT_EQ(sale.value("error").toInt(), -111016);
    EXPECT_FALSE(sale.value("time").toString().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("transport").toString(), "pty");
}

TEST(SimProgram, StateAndFaultsFromTheCommandLine)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PLUKORA_REGISTER_SIM),
                  {"--tcp", "127.0.0.1:0", "--paper-out", "--paper-low", "--cover-open", "--clock-not-set",
                   "--not-fiscalized", "--time-zone", "Europe/Bucharest", "--lose-reply-every", "4",
                   "--anaf-fault", "endless-listing"});
    const Started started = waitForReady(process);
    ASSERT_NE(started.port, 0);
    RawClient tcp = RawClient::tcp(started.port);
    const auto status = tcp.command(74);
    ASSERT_TRUE(status.reply);
    using plukora::protocol::Status;
    for (auto bit : {Status::EndOfPaper, Status::NearPaperEnd, Status::CoverOpen, Status::ClockNotSet})
        EXPECT_TRUE(status.reply->status->test(bit)) << int(bit);
    EXPECT_FALSE(status.reply->status->test(Status::Fiscalized));
    EXPECT_EQ(tcp.command(48, "1	0001	1	").errorCode(), plukora::protocol::error::kCoverOpen);
    // Bucharest keeps summer time in July.
    EXPECT_EQ(tcp.command(61, "15-07-26 12:00:00 DST\t").errorCode(), 0);
    EXPECT_FALSE(tcp.command(62, {}, 500).reply) << "the fourth reply is lost";
    const auto now = tcp.repeat();
    EXPECT_TRUE(now.fields().value(1).startsWith("15-07-26 12:0")) << now.fields().value(1).constData();
    EXPECT_TRUE(now.fields().value(1).endsWith(" DST")) << now.fields().value(1).constData();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
}

TEST(SimProgram, RefusesAMissingTransportAndBadNumbers)
{
    for (const QStringList& args : {QStringList{}, QStringList{"--tcp", "127.0.0.1:0", "--nak-every", "x"},
                                    QStringList{"--tcp", "127.0.0.1:0", "--fail", "49"},
                                    QStringList{"--tcp", "127.0.0.1:0", "--fail", "49:-1"},
                                    QStringList{"--tcp", "127.0.0.1:0", "--time-zone", "Mars/Olympus"},
                                    QStringList{"--tcp", "127.0.0.1:0", "--wire-baud", "-1"},
                                    QStringList{"--tcp", "127.0.0.1:0", "--anaf-fault", "sometimes"}}) {
        QProcess process;
        process.start(QStringLiteral(PLUKORA_REGISTER_SIM), args);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}
