// The window's other jobs run once from plukora-service's command line: START's LAN transfer, the ANAF
// download and the one-shot commands, the last two on the serial link that a running service holds.
#include "base/protocol.h"
#include "driver/error_texts.h"
#include "tests/service/service_fixture.h"
#include "tests/sim/raw_client.h"

#include <QFileInfo>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace plukora::test {
namespace {

using sim::test::RawClient;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::SizeIs;

class ServiceJobs : public ServiceProgram {
protected:
    QString pluFolder() const { return prefix.filePath("drive_c/zorvaerp/datecs"); }
    // The PLU file where START and --program-plu read it.
    void writePlu(const QByteArray& plu)
    {
        ASSERT_TRUE(QDir().mkpath(pluFolder()));
        QFile file(pluFolder() + "/__zorva2datecs.inp");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plu);
    }
};

TEST_F(ServiceJobs, ProgramPluPrintsALinePerTickedSlotAndCountsTheFailedOnes)
{
    // Three registers on loopback, the second refusing every PLU line.
    std::unique_ptr<sim::RegisterSimulator> registers[3];
    uint16_t ports[3] = {};
    QByteArray settings;
    for (int n = 0; n < 3; ++n) {
        sim::SimulatorOptions options;
        if (n == 1)
            options.failures[107] = protocol::error::kReceiptOpen;
        registers[n] = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ports[n] = registers[n]->listenTcp(QStringLiteral("127.0.0.1"), 0);
        ASSERT_NE(ports[n], 0);
        const QByteArray slot = QByteArray::number(n + 1);
        settings += settingsLine("ssip" + slot, "127.0.0.1")
                    + settingsLine("ssport" + slot, QByteArray::number(ports[n]))
                    + settingsLine("ssk" + slot, "D");
    }
    writeSettings(settings + settingsLine("sscaredude", "2"));
    const QByteArray plu = "107,P\\t1\\t1\\t0\\t1\\t0\\t2.50\\t\\t10.000\\t\\t\\t\\t\\tPaine\\t\r\n"
                           "107,P\\t2\\t1\\t0\\t1\\t0\\t1.20\\t\\t10.000\\t\\t\\t\\t\\tLapte\\t\r\n";
    writePlu(plu);
    const auto port = [&](int n) { return QString::number(ports[n]); };

    const Run run = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_THAT(lines, SizeIs(3)) << run.out.toStdString();
    EXPECT_EQ(lines[0], "slot 1 127.0.0.1:" + port(0) + " ok");
    // The driver's own words for the refusal, as it names the line and the register's code.
    EXPECT_EQ(lines[1].toStdString(),
              QStringLiteral("slot 2 127.0.0.1:%1 failed: the register refused the table "
                             "(%2: Line 1, command 107: %3 (code %2); status: command not "
                             "permitted)")
                  .arg(port(1))
                  .arg(protocol::error::kReceiptOpen)
                  .arg(deviceErrorText(protocol::error::kReceiptOpen))
                  .toStdString());
    EXPECT_EQ(lines[2], "slot 3 127.0.0.1:" + port(2) + " ok");
    for (int n : {0, 2})
        EXPECT_EQ(registers[n]->pluTable().size(), 2) << "register " << n + 1;
    EXPECT_TRUE(registers[1]->pluTable().isEmpty());
    // Not every register took it: the PLU file is set aside, not lost.
    const QStringList kept = QDir(pluFolder()).entryList(QDir::Files);
    ASSERT_THAT(kept, SizeIs(1));
    EXPECT_NE(kept[0], "__zorva2datecs.inp");
    EXPECT_EQ(bytesOrMissing(pluFolder() + u'/' + kept[0]), plu);

    // With the refusing register no longer ticked, every slot takes it and the file is deleted.
    writeSettings(settings.replace("ssk2          D", "ssk2          N") + settingsLine("sscaredude", "2"));
    QFile::remove(pluFolder() + u'/' + kept[0]);
    writePlu(plu);
    const Run again = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_THAT(again.out.split(u'\n', Qt::SkipEmptyParts), SizeIs(2)) << again.out.toStdString();
    EXPECT_THAT(QDir(pluFolder()).entryList(QDir::Files), IsEmpty());

    // A port that is no number ends START at that slot, as in the window: the slots after it are never
    // tried, each counts as failed, and the PLU file stays under its name.
    writeSettings(settings.replace("ssport1       " + QByteArray::number(ports[0]), "ssport1       first")
                  + settingsLine("sscaredude", "2"));
    writePlu(plu);
    const Run cut = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(cut.exitCode, 2) << cut.err.toStdString();
    const QStringList cutLines = cut.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_THAT(cutLines, SizeIs(2)) << cut.out.toStdString();
    EXPECT_THAT(cutLines[0].toStdString(), testing::StartsWith("slot 1 127.0.0.1:first failed: "));
    EXPECT_EQ(cutLines[1], "slot 3 127.0.0.1:" + port(2) + " not tried");
    EXPECT_THAT(QDir(pluFolder()).entryList(QDir::Files), ElementsAre("__zorva2datecs.inp"));
}

TEST_F(ServiceJobs, ProgramPluWithoutThePluFileTellsEachSlotTheFilesOwnError)
{
    // Two registers that answer; the shop program has written no PLU file.
    std::unique_ptr<sim::RegisterSimulator> registers[2];
    QString ports[2];
    QByteArray settings = settingsLine("sscaredude", "2");
    for (int n = 0; n < 2; ++n) {
        registers[n] = std::make_unique<sim::RegisterSimulator>(sim::SimulatorOptions{});
        const uint16_t port = registers[n]->listenTcp(QStringLiteral("127.0.0.1"), 0);
        ASSERT_NE(port, 0);
        ports[n] = QString::number(port);
        const QByteArray slot = QByteArray::number(n + 1);
        settings += settingsLine("ssip" + slot, "127.0.0.1")
                    + settingsLine("ssport" + slot, ports[n].toLatin1()) + settingsLine("ssk" + slot, "D");
    }
    writeSettings(settings);

    const Run run = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_THAT(lines, SizeIs(2)) << run.out.toStdString();
    // The reason is the load's own words, the same for both slots, naming the file.
    const QString prefixOfLine = QStringLiteral("slot 1 127.0.0.1:%1 failed: ").arg(ports[0]);
    ASSERT_TRUE(lines[0].startsWith(prefixOfLine)) << lines[0].toStdString();
    const QString why = lines[0].mid(prefixOfLine.size());
    EXPECT_THAT(why.toStdString(), HasSubstr("__zorva2datecs.inp"));
    EXPECT_EQ(lines[1], QStringLiteral("slot 2 127.0.0.1:%1 failed: %2").arg(ports[1], why));
}

TEST_F(ServiceJobs, AnafDownloadWritesTheRegistersFilesAndPrintsThem)
{
    startSimulator();
    const uint16_t tcpPort = simulator->listenTcp(QStringLiteral("127.0.0.1"));
    ASSERT_NE(tcpPort, 0);
    {
        // The register's clock on a known day, and two Z reports, over a link of their own.
        RawClient client = RawClient::tcp(tcpPort);
        ASSERT_EQ(client.command(61, "01-01-26 10:00:00\t").errorCode(), 0);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        client.command(74);
    }
    const QString byZ = prefix.filePath("anaf/by-z");
    const Run run = runJob({"--anaf-z", "1-2", "--to", byZ});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_THAT(run.out.split(u'\n', Qt::SkipEmptyParts),
                ElementsAre(byZ + "/DT000001_Z0001_20260101.xml", byZ + "/DT000001_Z0002_20260101.xml"));
    for (const QString& name : QDir(byZ).entryList(QDir::Files))
        EXPECT_THAT(bytesOrMissing(byZ + u'/' + name).toStdString(), HasSubstr("<Z serial=\"DT000001\""));

    const QString byDate = prefix.filePath("anaf/by-date");
    const Run dates = runJob({"--anaf-dates", "01.01.2026", "01.01.2026 23:59", "--to", byDate});
    ASSERT_EQ(dates.exitCode, 0) << dates.err.toStdString();
    EXPECT_THAT(dates.out.split(u'\n', Qt::SkipEmptyParts), SizeIs(2));
    for (const QString& name : QDir(byZ).entryList(QDir::Files))
        EXPECT_EQ(bytesOrMissing(byDate + u'/' + name), bytesOrMissing(byZ + u'/' + name));

    // A range with nothing in it: the register's own words for it, with its code.
    const QString empty = prefix.filePath("anaf/empty");
    const Run nothing = runJob({"--anaf-z", "5-6", "--to", empty});
    EXPECT_EQ(nothing.exitCode, 1);
    const QStringList told = nothing.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(
        told.back().toStdString(),
        QStringLiteral("plukora-service: the ANAF download failed: Selecting the ANAF files of Z reports 5 "
                       "to 6 (command 128): %1 (code %2); status: command not permitted (code %2)")
            .arg(deviceErrorText(protocol::error::kNoRecords))
            .arg(protocol::error::kNoRecords)
            .toStdString());
    EXPECT_TRUE(nothing.out.isEmpty());

    // No link: the driver's error on standard error, code 1, nothing written.
    simulator->stop();
    const QString none = prefix.filePath("anaf/none");
    const Run failed = runJob({"--anaf-z", "1-2", "--to", none});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_THAT(failed.err.toStdString(), HasSubstr("could not be opened"));
    EXPECT_TRUE(failed.out.isEmpty());
}

TEST_F(ServiceJobs, SerialJobIsRefusedWhileTheServiceHoldsTheLinkAndRunsOnceItEnds)
{
    startSimulator();
    drop("first.inp", "69,X[\\t]\r\n");
    startService();
    // The service holds the folder once its first tick has run a script.
    ASSERT_TRUE(waitFor([&] { return entries().isEmpty() && received().size() == 1; }, 60000))
        << stderrText.toStdString();

    const Run refused = runJob({QStringLiteral("--x-report")});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_THAT(
        refused.err.toStdString(),
        HasSubstr(
            QStringLiteral("plukora-service on COM 1 (process %1").arg(service.processId()).toStdString()));
    EXPECT_EQ(refused.err.count(u'\n'), 1) << refused.err.toStdString();
    EXPECT_THAT(received(), SizeIs(1)) << "the job took nothing from the service's link";

    service.terminate();
    ASSERT_TRUE(waitForEnd(30000));
    const Run ran = runJob({QStringLiteral("--x-report")});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    EXPECT_THAT(received(), ElementsAre("69 X<TAB> -> ok", "69 X<TAB> -> ok"));
}

// --parallel programs the registers side by side whatever the settings say: the lines per slot come in
// slot order as before. Standard error gets no progress unless it is a terminal; on one it gets a single
// line rewritten in place, cleared before the job ends. About 2 s.
TEST_F(ServiceJobs, ProgramPluSideBySideShowsItsProgressOnATerminalOnly)
{
    constexpr int kLines = 150;
    std::unique_ptr<sim::RegisterSimulator> registers[3];
    QByteArray settings = settingsLine("sscaredude", "2");
    for (int n = 0; n < 3; ++n) {
        sim::SimulatorOptions options;
        options.latencyMs = 2; // about half a second a register: the progress line is shown meanwhile
        if (n == 1)
            options.failures[107] = protocol::error::kReceiptOpen;
        registers[n] = std::make_unique<sim::RegisterSimulator>(std::move(options));
        const uint16_t port = registers[n]->listenTcp(QStringLiteral("127.0.0.1"), 0);
        ASSERT_NE(port, 0);
        const QByteArray slot = QByteArray::number(n + 1);
        settings += settingsLine("ssip" + slot, "127.0.0.1")
                    + settingsLine("ssport" + slot, QByteArray::number(port))
                    + settingsLine("ssk" + slot, "D");
    }
    writeSettings(settings);
    QByteArray plu;
    for (int code = 1; code <= kLines; ++code)
        plu += "107,P\\t" + QByteArray::number(code)
               + "\\t1\\t0\\t1\\t0\\t2.50\\t\\t10.000\\t\\t\\t\\t\\tPaine\\t\r\n";

    writePlu(plu);
    const Run piped = runJob({QStringLiteral("--program-plu"), QStringLiteral("--parallel")});
    EXPECT_EQ(piped.exitCode, 1) << piped.err.toStdString();
    const QStringList lines = piped.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_THAT(lines, SizeIs(3)) << piped.out.toStdString();
    EXPECT_THAT(lines[0].toStdString(), MatchesRegex("slot 1 127\\.0\\.0\\.1:[0-9]+ ok"));
    EXPECT_THAT(lines[1].toStdString(), HasSubstr(" failed: the register refused the table"));
    EXPECT_THAT(lines[2].toStdString(), MatchesRegex("slot 3 127\\.0\\.0\\.1:[0-9]+ ok"));
    EXPECT_FALSE(piped.err.contains(u'\r')) << piped.err.toStdString();
    for (int n : {0, 2})
        EXPECT_EQ(registers[n]->pluTable().size(), kLines) << "register " << n + 1;

    // The same with standard error on a pseudo-terminal.
    for (const QString& name : QDir(pluFolder()).entryList(QDir::Files))
        QFile::remove(pluFolder() + u'/' + name);
    writePlu(plu);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    mode.c_oflag &= ~tcflag_t(OPOST); // the bytes as written, without a CR put before each LF
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    const QByteArray side = ptsname(terminal);
    QProcess job;
    job.setProcessEnvironment(serverEnvironment());
    job.setChildProcessModifier([side] {
        const int fd = open(side.constData(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            dup2(fd, 2);
    });
    job.start(QStringLiteral(PLUKORA_SERVICE_FILE),
              {QStringLiteral("--program-plu"), QStringLiteral("--parallel")});
    ASSERT_TRUE(job.waitForStarted(30000));
    QByteArray shown;
    const auto drain = [&] {
        char buffer[4096];
        pollfd ready{terminal, POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            shown.append(buffer, got);
        }
    };
    while (!job.waitForFinished(50))
        drain();
    drain();
    close(terminal);
    EXPECT_EQ(job.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(job.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), lines);
    EXPECT_TRUE(shown.startsWith("\rslot 1 ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(", time left ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("slot 1 " + QByteArray::number(kLines) + "/" + QByteArray::number(kLines)))
        << shown.toStdString();
    // The log's own lines (register 2's refusal) each start on a line the progress has left blank.
    const QList<QByteArray> rows = shown.split('\n');
    int logLines = 0;
    for (const QByteArray& row : rows.first(rows.size() - 1)) {
        const QList<QByteArray> writes = row.split('\r');
        if (writes.size() >= 2) {
            EXPECT_TRUE(writes[writes.size() - 2].trimmed().isEmpty()) << row.toStdString();
        }
        EXPECT_TRUE(writes.last().contains(" = ")) << row.toStdString();
        ++logLines;
    }
    EXPECT_GE(logLines, 1) << shown.toStdString();
    // The progress line is cleared before the job ends: what it wrote last is blank.
    const QList<QByteArray> lastWrites = rows.last().split('\r');
    EXPECT_TRUE(lastWrites.size() < 2 || lastWrites[lastWrites.size() - 2].trimmed().isEmpty())
        << rows.last().toStdString();
    EXPECT_TRUE(lastWrites.last().trimmed().isEmpty()) << rows.last().toStdString();
}

} // namespace
} // namespace plukora::test
