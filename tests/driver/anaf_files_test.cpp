// ANAF downloads through the built-in driver from the register simulator.
#include "driver/anaf_files.h"
#include "driver/builtin_driver.h"
#include "driver/error_texts.h"
#include "driver/protocol.h"
#include "sim/register_simulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora {
namespace {

using sim::RegisterSimulator;
using sim::SimulatorOptions;

class DriverAnafTest : public ::testing::Test {
protected:
    void start(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(options);
        m_driver.set_TCPIP(u"127.0.0.1", m_sim->listenTcp(QStringLiteral("127.0.0.1")));
        ASSERT_EQ(m_driver.open_Connection(), 0);
        // Three days' closing reports.
        ASSERT_EQ(m_driver.execute_Script_V1(0, u"69,Z\\t\r\n69,Z\\t\r\n69,Z\\t\r\n"), 0);
    }

    QString error() { return QStringView(m_driver.lastError_Message()).toString(); }

    QStringList downloaded() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir m_prefix;
    // The program hands the folder over as a Windows path; it lives under the prefix's drive C.
    QString m_folder = m_prefix.path() + QStringLiteral("/drive_c/zorva4anaf");
    std::unique_ptr<RegisterSimulator> m_sim;
    BuiltInDriver m_driver{DrivePaths(m_prefix.path())};
};

TEST_F(DriverAnafTest, ZRangeWritesTheFilesOfThoseReports)
{
    start();
    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    m_driver.set_zRange_StartValue(2);
    m_driver.set_zRange_EndValue(3);
    ASSERT_EQ(m_driver.download_ANAF_ZRange(), 0) << error().toStdString();
    EXPECT_TRUE(error().isEmpty());

    const QStringList files = downloaded();
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    EXPECT_TRUE(files[0].startsWith(QLatin1String("DT000001_Z0002_")));
    EXPECT_TRUE(files[1].startsWith(QLatin1String("DT000001_Z0003_")));
    QFile second(QDir(m_folder).filePath(files[1]));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    const QByteArray content = second.readAll();
    EXPECT_TRUE(content.startsWith("<?xml"));
    EXPECT_TRUE(content.contains("number=\"3\""));
    EXPECT_TRUE(content.endsWith("</Z>\n"));
}

TEST_F(DriverAnafTest, DateRangeFindsItsZReports)
{
    start();
    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    // The daylight-saving mark that the program may add does not disturb the search.
    m_driver.set_DateRange_StartValue(u"01-01-20 00:00:00 DST");
    m_driver.set_DateRange_EndValue(u"31-12-99 23:59:59 DST");
    ASSERT_EQ(m_driver.download_ANAF_DTRange(), 0) << error().toStdString();
    const QStringList files = downloaded();
    ASSERT_EQ(files.size(), 3);
    EXPECT_TRUE(files[0].startsWith(QLatin1String("DT000001_Z0001_")));
    EXPECT_TRUE(files[2].startsWith(QLatin1String("DT000001_Z0003_")));
}

TEST_F(DriverAnafTest, EmptyRangeFailsWithReason)
{
    start();
    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    m_driver.set_zRange_StartValue(7);
    m_driver.set_zRange_EndValue(9);
    EXPECT_EQ(m_driver.download_ANAF_ZRange(), protocol::error::kJournalNotFound);
    EXPECT_TRUE(error().contains(QLatin1String("Z reports 7 to 9"))) << error().toStdString();

    m_driver.set_DateRange_StartValue(u"01-01-01 00:00:00");
    m_driver.set_DateRange_EndValue(u"02-01-01 00:00:00");
    EXPECT_EQ(m_driver.download_ANAF_DTRange(), protocol::error::kJournalNotFound);
    EXPECT_TRUE(downloaded().isEmpty());
}

TEST_F(DriverAnafTest, DeviceNamesCannotLeaveTheFolder)
{
    SimulatorOptions options;
    options.serialNumber = "../../escaped";
    start(options);
    const QString folder = m_prefix.path() + QStringLiteral("/deep/down");
    ASSERT_EQ(m_driver.set_Download_Path(folder.toStdU16String()), 0);
    m_folder = folder;
    m_driver.set_zRange_StartValue(1);
    m_driver.set_zRange_EndValue(1);
    ASSERT_EQ(m_driver.download_ANAF_ZRange(), 0) << error().toStdString();
    const QStringList files = downloaded();
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files[0].startsWith(u'.'));
    EXPECT_TRUE(files[0].contains(QLatin1String("escaped_Z0001_")));
    EXPECT_EQ(QDir(m_prefix.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(m_prefix.path() + QStringLiteral("/deep")).entryList(QDir::Files | QDir::Hidden),
              QStringList());
}

TEST(DriverAnafNames, OnlyPlainNamesRemain)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("DT000001_Z0001_20260101.xml"), QStringLiteral("DT000001_Z0001_20260101.xml")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QStringLiteral("/abs/path.xml"), QStringLiteral("_abs_path.xml")},
        {QStringLiteral("C:\\Windows\\x.xml"), QStringLiteral("C__Windows_x.xml")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a\nb\x01.xml"), QStringLiteral("a_b_.xml")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral(" . "), QString()},
        {QString(), QString()},
    };
    for (const auto& [device, expected] : cases)
        EXPECT_EQ(safeAnafFileName(device), expected) << device.toStdString();
    EXPECT_EQ(safeAnafFileName(QString(300, u'a')).size(), 200);
}

} // namespace
} // namespace plukora
