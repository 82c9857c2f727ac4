// ANAF downloads through the built-in driver from the register simulator.
#include "driver/anaf_files.h"
#include "driver/builtin_driver.h"
#include "driver/error_texts.h"
#include "driver/protocol.h"
#include "sim/register_simulator.h"

#include <QDir>
#include <QElapsedTimer>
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

// A register that misbehaves in the file conversation ends the download with a clear error within
// seconds, not after minutes or never, and leaves no file behind.
TEST_F(DriverAnafTest, MisbehavingRegisterEndsTheDownloadWithoutFiles)
{
    struct Case {
        sim::AnafFault fault;
        const char* says;
    };
    const Case cases[] = {
        {sim::AnafFault::EmptyPart, "empty part"},
        {sim::AnafFault::RepeatedPart, "kept sending"},
        {sim::AnafFault::EndlessListing, "kept sending the list"},
    };
    for (const Case& c : cases) {
        SimulatorOptions options;
        options.anafFault = c.fault;
        start(options);
        ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
        m_driver.set_zRange_StartValue(1);
        m_driver.set_zRange_EndValue(3);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(m_driver.download_ANAF_ZRange(), driver_error::kBadReply) << c.says;
        EXPECT_LT(clock.elapsed(), 30'000) << c.says;
        EXPECT_TRUE(error().contains(QLatin1String(c.says))) << error().toStdString();
        EXPECT_TRUE(downloaded().isEmpty()) << c.says;
        EXPECT_TRUE(m_driver.connected_ToDevice()) << "the link stays usable";
    }
}

// Two names of one download that clean to one name or differ in case only are both kept; the next
// download of the same range replaces its own files instead of adding more.
TEST_F(DriverAnafTest, NamesThatCollideAreKeptApartWithinOneDownload)
{
    SimulatorOptions options;
    options.anafCollidingNames = true;
    start(options);
    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    m_driver.set_zRange_StartValue(1);
    m_driver.set_zRange_EndValue(2);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(m_driver.download_ANAF_ZRange(), 0) << error().toStdString();
        const QStringList files = downloaded();
        ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
        EXPECT_EQ(files[0].compare(files[1], Qt::CaseInsensitive) == 0, false);
        QStringList numbers;
        for (const QString& name : files) {
            QFile file(QDir(m_folder).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            const qsizetype at = content.indexOf("number=\"");
            numbers << QString::fromLatin1(content.mid(at + 8, 1));
        }
        numbers.sort();
        EXPECT_EQ(numbers, QStringList({QStringLiteral("1"), QStringLiteral("2")})) << "both Z reports kept";
    }
}

// The conversation as the register sees it: the date search, the two journal documents, then the
// listing and each file, every stream read to its end code and no further.
TEST_F(DriverAnafTest, DateRangeConversationAsTheRegisterSeesIt)
{
    start();
    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    m_driver.set_DateRange_StartValue(u"01-01-20 00:00:00");
    m_driver.set_DateRange_EndValue(u"31-12-99 23:59:59 DST");
    const qsizetype before = m_sim->journal().size();
    ASSERT_EQ(m_driver.download_ANAF_DTRange(), 0) << error().toStdString();

    QStringList asked;
    const QList<sim::JournalEntry> journal = m_sim->journal();
    for (qsizetype i = before; i < journal.size(); ++i) {
        const QString line = QStringLiteral("%1 %2").arg(journal[i].command).arg(journal[i].data);
        // Repeated "hand out" requests collapse into one line with their count.
        if (!asked.isEmpty() && asked.last().startsWith(line + QStringLiteral(" x")))
            asked.last() = QStringLiteral("%1 x%2").arg(line).arg(asked.last().section(u'x', -1).toInt() + 1);
        else if (!asked.isEmpty() && asked.last() == line)
            asked.last() = line + QStringLiteral(" x2");
        else
            asked << line;
    }
    ASSERT_GE(asked.size(), 9) << asked.join(u'|').toStdString();
    EXPECT_EQ(asked[0], QStringLiteral("124 01-01-20 00:00:00\t31-12-99 23:59:59\t2\t"));
    EXPECT_TRUE(asked[1].startsWith(QStringLiteral("125 20\t"))) << asked[1].toStdString();
    EXPECT_TRUE(asked[2].startsWith(QStringLiteral("125 21\t\t\t"))) << asked[2].toStdString();
    EXPECT_TRUE(asked[3].startsWith(QStringLiteral("125 20\t"))) << asked[3].toStdString();
    EXPECT_TRUE(asked[4].startsWith(QStringLiteral("125 21\t\t\t"))) << asked[4].toStdString();
    EXPECT_EQ(asked[5], QStringLiteral("128 0\t1\t3\t"));
    EXPECT_TRUE(asked[6].startsWith(QStringLiteral("128 1\t"))) << asked[6].toStdString();
    EXPECT_TRUE(asked[7].startsWith(QStringLiteral("128 0\tZ0001/"))) << asked[7].toStdString();
    EXPECT_EQ(downloaded().size(), 3);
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
