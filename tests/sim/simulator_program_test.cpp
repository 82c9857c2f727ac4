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

using plukora::sim::test::Exchange;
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
    // In a prefix that does not exist yet: the simulator makes the folders its link goes into.
    const QString link = dir.filePath(QStringLiteral("new-prefix/dosdevices/com1"));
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

// A file where the link's folder belongs: no pseudo-terminal is offered, and the reason names it.
TEST(SimProgram, APtyLinkWhoseFolderCannotBeMadeStopsTheStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile inTheWay(dir.filePath(QStringLiteral("prefix")));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    QProcess process;
    process.start(QStringLiteral(PLUKORA_REGISTER_SIM),
                  {"--pty", dir.filePath(QStringLiteral("prefix/dosdevices/com1"))});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no ready line";
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("cannot make the folder %1/prefix/dosdevices").arg(dir.path())))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Not a directory"))) << error.toStdString();
}

namespace {

// The executed commands of a journal (repeats left out), each as its number and command.
QList<std::pair<qint64, int>> executedCommands(const QString& journal)
{
    QFile file(journal);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<std::pair<qint64, int>> out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty() && !entry.value("repeated").toBool())
            out.append({entry.value("n").toInteger(), entry.value("command").toInt()});
    }
    return out;
}

// One register on a state file and a journal, started and killed as a power cut would.
struct KilledRegister {
    QTemporaryDir dir;
    QProcess process;

    QString link() const { return dir.filePath("com1"); }
    QString journal() const { return dir.filePath("journal.jsonl"); }

    Started start(const QStringList& extra = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PLUKORA_REGISTER_SIM),
                      QStringList{"--tcp", "127.0.0.1:0", "--pty", link(), "--state",
                                  dir.filePath("register.state"), "--journal", journal()}
                          + extra);
        return waitForReady(process);
    }

    void kill()
    {
        process.kill(); // SIGKILL: nothing of the simulator runs after it
        process.waitForFinished(5000);
    }
};

} // namespace

TEST(SimProgram, KilledInTheMiddleOfAReceiptItComesBackWithTheReceiptOpen)
{
    KilledRegister reg;
    ASSERT_FALSE(reg.start().pty.isEmpty());
    {
        RawClient pty = RawClient::pty(reg.link());
        ASSERT_TRUE(pty.isOpen());
        EXPECT_EQ(pty.command(48, "1\t0001\t1\t").fields(), (QList<QByteArray>{"0", "1"}));
        EXPECT_EQ(pty.command(49, "Tea\t1\t2.50\t2.000\t").errorCode(), 0);
        EXPECT_EQ(pty.command(49, "Jam\t2\t7.00\t").errorCode(), 0);
        EXPECT_EQ(pty.command(53, "1\t10.00\t").fields(), (QList<QByteArray>{"0", "D", "2.00"}));
    }
    reg.kill();

    const Started again = reg.start();
    ASSERT_FALSE(again.pty.isEmpty());
    RawClient pty = RawClient::pty(reg.link());
    ASSERT_TRUE(pty.isOpen());
    // IsOpen 1 (fiscal), slip 1, two sales, 12.00 due, 10.00 paid.
    const Exchange status = pty.command(76);
    EXPECT_EQ(status.fields(), (QList<QByteArray>{"0", "1", "1", "2", "12.00", "10.00"}));
    EXPECT_TRUE(status.reply && status.reply->status->test(plukora::protocol::Status::FiscalReceiptOpen));
    EXPECT_EQ(pty.command(53, "0\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}));
    EXPECT_EQ(pty.command(56).fields(), (QList<QByteArray>{"0", "1"}));
    RawClient tcp = RawClient::tcp(again.port);
    EXPECT_EQ(tcp.command(255, "nFBon\t\t\t").fields(), (QList<QByteArray>{"0", "1"}));
    reg.process.terminate();
    ASSERT_TRUE(reg.process.waitForFinished(5000));

    // One journal over both runs, every command in it once and numbered on.
    const QList<std::pair<qint64, int>> expected{{1, 48}, {2, 49}, {3, 49}, {4, 53},
                                                 {5, 76}, {6, 53}, {7, 56}, {8, 255}};
    EXPECT_EQ(executedCommands(reg.journal()), expected);
}

// The reply to a close never left before the kill: the restarted register answers the host's repeat of
// that frame with the stored reply, and does not run it again (a second 56 would be refused).
TEST(SimProgram, TheRepeatOfTheLastFrameAfterARestartGetsItsStoredReply)
{
    KilledRegister reg;
    const Started first = reg.start({"--lose-reply-every", "4"});
    ASSERT_NE(first.port, 0);
    uint8_t closeSeq = 0;
    {
        RawClient tcp = RawClient::tcp(first.port);
        EXPECT_EQ(tcp.command(48, "1\t0001\t1\t").errorCode(), 0);
        EXPECT_EQ(tcp.command(49, "Tea\t1\t2.50\t").errorCode(), 0);
        EXPECT_EQ(tcp.command(53, "0\t\t").errorCode(), 0);
        EXPECT_FALSE(tcp.command(56, {}, 300).reply) << "the fourth reply is lost";
        closeSeq = tcp.seq();
    }
    reg.kill();

    const Started again = reg.start();
    ASSERT_NE(again.port, 0);
    RawClient tcp = RawClient::tcp(again.port);
    tcp.sendRaw(plukora::protocol::encodeRequest(closeSeq, 56, {}));
    const Exchange repeated = tcp.await();
    ASSERT_TRUE(repeated.reply);
    EXPECT_EQ(repeated.reply->seq, closeSeq);
    EXPECT_EQ(repeated.fields(), (QList<QByteArray>{"0", "1"}));
    EXPECT_EQ(tcp.command(76).fields().value(1), "0") << "no receipt open";
    EXPECT_EQ(tcp.command(255, "nFBon\t\t\t").fields(), (QList<QByteArray>{"0", "1"})) << "closed once";
    reg.process.terminate();
    ASSERT_TRUE(reg.process.waitForFinished(5000));

    QList<int> closes;
    for (const auto& [n, command] : executedCommands(reg.journal()))
        if (command == 56)
            closes.append(int(n));
    EXPECT_EQ(closes, QList<int>{4});
}

TEST(SimProgram, RefusesToStartOnAStateOfAnotherRegisterOrAFileThatIsNoState)
{
    KilledRegister reg;
    const Started started = reg.start();
    ASSERT_NE(started.port, 0);
    EXPECT_EQ(RawClient::tcp(started.port).command(45).errorCode(), 0);
    reg.process.terminate();
    ASSERT_TRUE(reg.process.waitForFinished(5000));
    QFile garbage(reg.dir.filePath("garbage.state"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("{\"register\": ");
    garbage.close();

    const QStringList runs[] = {{"--state", reg.dir.filePath("register.state"), "--serial", "DT000099"},
                                {"--state", garbage.fileName()}};
    for (const QStringList& args : runs) {
        QProcess process;
        process.start(QStringLiteral(PLUKORA_REGISTER_SIM), QStringList{"--tcp", "127.0.0.1:0"} + args);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitCode(), 1) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "never ready";
        EXPECT_TRUE(process.readAllStandardError().contains(QFile::encodeName(args[1])));
    }
}
