// The serial screen's buttons on the real window, with the built-in driver and a simulated register on
// a pseudo-terminal mapped as COM 1.
#include "app/main_window.h"
#include "base/protocol.h"
#include "core/script_run.h"
#include "driver/builtin_backend.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include "platform/enabled_timer.h"
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <utility>

namespace plukora::test {
namespace {

using testing::ElementsAre;

class SerialEndToEnd : public testing::Test {
protected:
    void start(sim::SimulatorOptions options = {}, const char* screenMode = "1")
    {
        simulator = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
        writeFile("c:\\plukora\\plukora.kvs",
                  QByteArray("sscom         1\r\nssbaud        115200\r\nsscaredude    ") + screenMode
                      + "\r\n");
        const DrivePaths paths(prefix.path());
        window = std::make_unique<TPlukora>(desktop, paths, builtInDriverBinder(paths));
        window->show();
    }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices"))); }
    void TearDown() override
    {
        window.reset();
        if (simulator)
            simulator->stop();
    }

    QString nativePath(const QString& windowsPath) const
    {
        return DrivePaths(prefix.path()).toNative(windowsPath);
    }
    void writeFile(const QString& windowsPath, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAtWindowsPath(DrivePaths(prefix.path()), windowsPath, bytes))
            << windowsPath.toStdString();
    }
    // Opens a receipt with one sale through the link the buttons left open.
    void openReceiptWithASale()
    {
        writeFile("c:\\plukora\\sale.inp", "48,1[\\t]0001[\\t]1[\\t]\r\n49,Paine[\\t]1[\\t]2.50[\\t]\r\n");
        ASSERT_EQ(scriptRun(window->device, "c:\\plukora\\sale.inp"), 0);
        ASSERT_TRUE(simulator->fiscalReceiptOpen());
    }
    // What the buttons sent: the register's journal without the driver's own status checks and the
    // receipts that the test opened.
    std::vector<std::pair<int, QString>> commandsSent() const
    {
        std::vector<std::pair<int, QString>> sent;
        for (const sim::JournalEntry& entry : simulator->journal())
            if (entry.command != 74 && entry.command != 48 && entry.command != 49 && !entry.repeated)
                sent.emplace_back(entry.command, entry.data);
        return sent;
    }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    FakeDesktop desktop;
    std::unique_ptr<TPlukora> window;
};

TEST_F(SerialEndToEnd, EachButtonSendsItsLinesOnceAndLeavesNoFile)
{
    start();
    TPlukora& w = *window;
    const QString logBefore = w.Memo2->toPlainText();

    w.Button11->click();
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_TRUE(w.device.dude->connected_ToDevice());
    w.Button10->click();
    EXPECT_EQ(simulator->zCounter(), 1);
    openReceiptWithASale();
    w.Button12->click();
    EXPECT_FALSE(simulator->fiscalReceiptOpen());
    openReceiptWithASale();
    w.Button13->click();
    EXPECT_FALSE(simulator->fiscalReceiptOpen());

    EXPECT_THAT(commandsSent(), ElementsAre(std::pair(69, QString("X\t")), std::pair(69, QString("Z\t")),
                                            std::pair(60, QString()), std::pair(53, QString("0\t\t")),
                                            std::pair(56, QString())));
    for (const char* file : {"daf_x.inp", "daf_z.inp", "daf_60.inp", "daf_totalcash.inp"})
        EXPECT_FALSE(QFile::exists(nativePath(QString("c:\\plukora\\") + file))) << file;
    EXPECT_EQ(w.Memo2->toPlainText(), logBefore);
    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_TRUE(w.device.dude->connected_ToDevice());
}

TEST_F(SerialEndToEnd, RefusedZReportKeepsItsFileAndLogsOneCodedLine)
{
    sim::SimulatorOptions options;
    options.failures[69] = protocol::error::kNotPermitted;
    start(std::move(options));
    TPlukora& w = *window;
    const QString logBefore = w.Memo2->toPlainText();

    w.Button10->click();
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_EQ(simulator->zCounter(), 0);
    EXPECT_EQ(commandsSent().size(), 1);

    QFile file(nativePath("c:\\plukora\\daf_z.inp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "69,Z[\\t]\r\n");

    QString added = w.Memo2->toPlainText().mid(logBefore.size());
    if (added.startsWith(u'\n'))
        added.remove(0, 1);
    const QStringList lines = added.split(u'\n');
    ASSERT_EQ(lines.size(), 1) << added.toStdString();
    EXPECT_TRUE(lines[0].startsWith("05.03.2018 14:23:07 = 0 = ")) << lines[0].toStdString();
    EXPECT_GT(lines[0].size(), QString("05.03.2018 14:23:07 = 0 = ").size()); // the driver's reason
    EXPECT_TRUE(desktop.boxes.empty());
}

// The link's state as it is, with the real driver: once the register is gone, the resident service's
// tick finds the link closed, enables "Open connection" and shows it in the tray.
TEST_F(SerialEndToEnd, ResidentServiceShowsTheLinkClosedOnceTheRegisterIsKilled)
{
    start({}, "4");
    TPlukora& w = *window;
    ASSERT_TRUE(w.device.dude->connected_ToDevice()) << "START opened it";
    emit w.Timer1->timeout();
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
    EXPECT_EQ(desktop.trayState, TrayState::Serving);
    const QString servingStatus = desktop.trayStatus;

    // Killed: its pseudo-terminal is gone and its link leads nowhere (not to the dead terminal's name,
    // which the kernel gives to the next terminal opened, perhaps by another test's simulator).
    const QString pty = prefix.filePath("unplugged-tty");
    simulator->stop();
    ASSERT_TRUE(QFile::link(pty, prefix.filePath("dosdevices/com1")));
    emit w.Timer1->timeout();

    EXPECT_TRUE(w.btn_OpenConnection->isEnabled());
    EXPECT_EQ(desktop.trayState, TrayState::LinkClosed);
    EXPECT_NE(desktop.trayStatus, servingStatus);
    // The reason names two paths of the test's prefix, longer than a tooltip holds: its start and its
    // end are there, and the log has it whole.
    const QString reason
        = QStringLiteral("Cannot open the link: COM 1: the link %1 leads to %2, which does not exist")
              .arg(prefix.filePath("dosdevices/com1"), pty);
    EXPECT_TRUE(
        desktop.trayStatus.contains(QStringLiteral("link closed on COM 1, no scripts are run: Cannot open")))
        << desktop.trayStatus.toStdString();
    EXPECT_TRUE(desktop.trayStatus.section(u'\n', 0, 0).endsWith(QStringLiteral(" which does not exist")))
        << desktop.trayStatus.toStdString();
    EXPECT_LE(desktop.trayStatus.size(), 127);
    EXPECT_TRUE(w.Memo2->toPlainText().contains(QStringLiteral("The link to the register on COM 1 was lost: ")
                                                + reason));
}

} // namespace
} // namespace plukora::test
