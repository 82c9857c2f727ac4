// The program's own parts end to end: the window's shared state, the script run, the built-in driver
// and a simulated register on loopback TCP and on a pseudo-terminal mapped as COM 1.
#include "base/ansi_codec.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "driver/builtin_backend.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"

#include "app/main_window.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora::test {
namespace {

// The window is built but never shown, so START does not run and each test opens the link itself.
// Members are destroyed in reverse order: the window goes first, while the desktop and the
// register it uses still exist.
class EndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        // Port 0 lets the system pick a free port, and the number it chose comes back for
        // set_TCPIP.
        port = simulator.listenTcp(QStringLiteral("127.0.0.1"), 0);
        ASSERT_NE(port, 0);
        // COM 1 is found as dosdevices/com1 under the prefix, so that folder has to exist before
        // the pseudo-terminal is mapped there.
        simulator.openPty(prefix.filePath("dosdevices/com1"));
        const DrivePaths paths(prefix.path());
        window = std::make_unique<TPlukora>(desktop, paths, builtInDriverBinder(paths));
    }

    void writeScript(const QString& windowsPath, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAtWindowsPath(window->device.paths, windowsPath, bytes))
            << windowsPath.toStdString();
    }

    QTemporaryDir prefix;
    sim::RegisterSimulator simulator;
    uint16_t port = 0;
    FakeDesktop desktop;
    std::unique_ptr<TPlukora> window;
};

TEST_F(EndToEnd, PluFileReachesTheRegisterOverTcpInOrder)
{
    // A shop program's file: ANSI text, LF line ends, the script's own \t escapes.
    QByteArray file;
    // PLU 7 gives 1.07 and PLU 1000 gives 1.00; %1 is filled in both places, the number and the
    // name.
    for (int plu = 1; plu <= 1000; ++plu)
        file += encodeAnsi(
            QStringLiteral(
                "107,P\\t%1\\t1\\t0\\t1\\t0\\t1.%2\\t\\t5.000\\t\\t\\t\\t\\tMere \u015Fi pere %1\\t\n")
                .arg(plu)
                .arg(plu % 100, 2, 10, QLatin1Char('0')));
    writeScript("c:\\zorvaerp\\datecs\\__zorva2datecs.inp", file);

    DeviceState& device = window->device;
    ASSERT_EQ(device.dude->set_TransportType(kTransportTcpIp), 0);
    ASSERT_EQ(device.dude->set_TCPIP(u"127.0.0.1", port), 0);
    ASSERT_EQ(device.dude->open_Connection(), 0);
    EXPECT_EQ(scriptRun(device, "c:\\zorvaerp\\datecs\\__zorva2datecs.inp"), 0);

    const auto table = simulator.pluTable();
    ASSERT_EQ(table.size(), 1000);
    EXPECT_EQ(decodeAnsi(table.value(1000).name), QStringLiteral("Mere \u015Fi pere 1000"));
    // The table is keyed by PLU and cannot show the order, so the journal is walked: the nth
    // command 107 must carry PLU n. Repeated entries are skipped, since a resend is no new line.
    // The final 1001 fails if any are missing.
    int expected = 1;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (entry.command == 107 && !entry.repeated) {
            EXPECT_TRUE(entry.data.startsWith(QStringLiteral("P\t%1\t").arg(expected)));
            ++expected;
        }
    }
    EXPECT_EQ(expected, 1001);
}

TEST_F(EndToEnd, SerialFailureReachesTheOperatorLogAndStopReleasesTheLink)
{
    writeScript("c:\\plukora\\daf_60.inp", "48,1\\t0001\\t1\\t\\t\\t\r\n69,Z\r\n");
    DeviceState& device = window->device;
    ASSERT_EQ(device.dude->set_TransportType(kTransportSerial), 0);
    ASSERT_EQ(device.dude->set_RS232(1, 115200), 0);
    ASSERT_EQ(device.dude->open_Connection(), 0)
        << QStringView(device.dude->lastError_Message()).toString().toStdString();

    // A Z report while a receipt is open: the register refuses the second line.
    EXPECT_NE(scriptRun(device, "c:\\plukora\\daf_60.inp"), 0);
    // The number in this line is 0 although scriptRun returned non-zero, so the refusal has to be
    // read from the text, where 69 must appear.
    appendCodedLogLine(device);
    const QString logged = window->Memo2->toPlainText();
    EXPECT_TRUE(logged.contains(QStringLiteral("05.03.2018 14:23:07 = 0 = "))) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("69"))) << logged.toStdString();
    // The first line took effect and the second did not: the receipt is still open and no Z report
    // was counted.
    EXPECT_TRUE(simulator.fiscalReceiptOpen());
    EXPECT_EQ(simulator.zCounter(), 0);

    window->Button6->click();
    EXPECT_EQ(desktop.endCount, 1);
    EXPECT_FALSE(device.dude.isBound());
    EXPECT_TRUE(desktop.boxes.empty());
}

} // namespace
} // namespace plukora::test
