// The window's other jobs run once from plukora-service's command line: START's LAN transfer, the ANAF
// download and the one-shot commands, the last two on the serial link that a running service holds.
#include "base/protocol.h"
#include "tests/service/service_fixture.h"
#include "tests/sim/raw_client.h"

#include <QFileInfo>
#include <gmock/gmock.h>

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
    const auto writePlu = [&] {
        ASSERT_TRUE(QDir().mkpath(pluFolder()));
        QFile file(pluFolder() + "/__zorva2datecs.inp");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plu);
    };
    writePlu();
    const auto port = [&](int n) { return QString::number(ports[n]); };

    const Run run = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_THAT(lines, SizeIs(3)) << run.out.toStdString();
    EXPECT_EQ(lines[0], "slot 1 127.0.0.1:" + port(0) + " ok");
    EXPECT_TRUE(lines[1].startsWith("slot 2 127.0.0.1:" + port(1) + " failed")) << lines[1].toStdString();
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
    writePlu();
    const Run again = runJob({QStringLiteral("--program-plu")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_THAT(again.out.split(u'\n', Qt::SkipEmptyParts), SizeIs(2)) << again.out.toStdString();
    EXPECT_THAT(QDir(pluFolder()).entryList(QDir::Files), IsEmpty());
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

} // namespace
} // namespace plukora::test
