// ANAF downloads through the built-in driver from the register simulator.
#include "base/protocol.h"
#include "driver/anaf_files.h"
#include "driver/builtin_driver.h"
#include "driver/error_texts.h"
#include "sim/register_simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <map>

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
    EXPECT_EQ(m_driver.download_ANAF_ZRange(), protocol::error::kNoRecords);
    EXPECT_TRUE(error().contains(QLatin1String("Z reports 7 to 9"))) << error().toStdString();

    m_driver.set_DateRange_StartValue(u"01-01-01 00:00:00");
    m_driver.set_DateRange_EndValue(u"02-01-01 00:00:00");
    EXPECT_EQ(m_driver.download_ANAF_DTRange(), protocol::error::kNoRecords);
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

// The download's time, moved by the register's replies instead of passing for real.
class MovedClock final : public Clock {
public:
    QDateTime now() const override { return m_start.addMSecs(m_passedMs); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(m_passedMs);
    }
    void pass(int ms) { m_passedMs += ms; }
    qint64 passedMs() const { return m_passedMs; }

private:
    QDateTime m_start{QDate(2026, 3, 2), QTime(9, 0)};
    qint64 m_passedMs = 0;
};

// A register scripted text by text: what 128 "0" selects, 128 "1" hands out, one text a reply, and
// after the last text the stream's end code. Unknown names are refused as a register refuses them.
class ScriptedRegister {
public:
    struct StreamScript {
        QList<QByteArray> texts;
        int32_t end = protocol::error::kEndOfData;
    };

    StreamScript listing;
    std::map<QByteArray, StreamScript> files;
    int delayMs = 0; // each reply takes this long on `clock`
    int replies = 0;
    MovedClock clock;

    AnafSession::Command command()
    {
        return [this](uint16_t command, const QByteArray& data, QByteArray& reply, QString& reason) {
            ++replies;
            clock.pass(delayMs);
            const QList<QByteArray> f = protocol::splitFields(data);
            if (command != 128)
                return refuse(protocol::error::kInvalidCommand, reason);
            if (f.value(0) == "0" && f.size() >= 3 && !f.value(2).isEmpty()) {
                select(listing);
                return 0;
            }
            if (f.value(0) == "0") {
                const auto file = files.find(f.value(1));
                if (file == files.end())
                    return refuse(protocol::error::kNoRecords, reason);
                select(file->second);
                return 0;
            }
            if (!m_selected)
                return refuse(protocol::error::kEndOfData, reason);
            if (m_next < m_selected->texts.size()) {
                reply = protocol::joinFields({"0", m_selected->texts[m_next++]});
                return 0;
            }
            const int32_t end = m_selected->end;
            m_selected = nullptr;
            return refuse(end, reason);
        };
    }

private:
    void select(const StreamScript& stream)
    {
        m_selected = &stream;
        m_next = 0;
    }
    static int32_t refuse(int32_t code, QString& reason)
    {
        reason = QStringLiteral("refused with %1").arg(code);
        return code;
    }

    const StreamScript* m_selected = nullptr;
    qsizetype m_next = 0;
};

// Base64 of `bytes` cut into parts of the given lengths, the rest in one last part.
QList<QByteArray> base64Parts(const QByteArray& bytes, std::initializer_list<int> lengths = {})
{
    QByteArray text = bytes.toBase64();
    QList<QByteArray> parts;
    for (int length : lengths) {
        parts << text.left(length);
        text.remove(0, length);
    }
    if (!text.isEmpty())
        parts << text;
    return parts;
}

QByteArray listingXml(const QList<std::pair<QByteArray, QByteArray>>& files)
{
    QByteArray xml = "<list><dir>";
    for (const auto& [name, saveAs] : files)
        xml += "<file name=\"" + name + "\""
               + (saveAs.isNull() ? QByteArray() : QByteArray(" saveas=\"" + saveAs + "\"")) + "/>";
    return xml + "</dir></list>";
}

const QByteArray kFirstContent = "<?xml version=\"1.0\"?><Z number=\"1\"/>\n";
const QByteArray kSecondContent = "<?xml version=\"1.0\"?><Z number=\"2\"/>\n";

// Two files as a sound register sends them; each case below spoils one thing.
ScriptedRegister soundRegister()
{
    ScriptedRegister r;
    r.listing.texts
        = QList<QByteArray>{"XML LIST"}
          + base64Parts(listingXml({{"Z0001/one.xml", "one.xml"}, {"Z0002/two.xml", "two.xml"}}), {40});
    r.files["Z0001/one.xml"].texts = QList<QByteArray>{"Z0001/one.xml"} + base64Parts(kFirstContent, {40});
    r.files["Z0002/two.xml"].texts = QList<QByteArray>{"Z0002/two.xml"} + base64Parts(kSecondContent, {40});
    return r;
}

using Files = std::map<QString, QByteArray>;

Files regularFilesIn(const QString& folder)
{
    Files files;
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QFile file(entry.filePath());
        if (entry.isSymLink() || !entry.isFile() || !file.open(QIODevice::ReadOnly))
            files[entry.fileName()] = "(not a plain file)";
        else
            files[entry.fileName()] = file.readAll();
    }
    return files;
}

// Each case runs one download of Z 1 to 2 through the session from a scripted register, and says
// what the folder holds afterwards, or how the download fails with nothing written.
TEST(DriverAnafSession, WhatARegisterSendsAndWhatTheFolderGets)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedRegister&, AnafLimits&)> spoil;
        Files written; // when the download succeeds
        int32_t code = 0; // when it fails
        const char* says = nullptr;
    };
    using R = ScriptedRegister;
    using L = AnafLimits;
    const QByteArray evenXml = QByteArray::fromBase64("PD94bWwgxmlAPD4K"); // its base64 holds "xml"
    const Files both = {{"one.xml", kFirstContent}, {"two.xml", kSecondContent}};
    const int32_t bad = driver_error::kBadReply;
    const Case cases[] = {
        {"sound", [](R&, L&) {}, both},
        // Labels and data.
        {"bare XML headers",
         [](R& r, L&) {
             r.listing.texts[0] = "XML";
             r.files["Z0001/one.xml"].texts[0] = "XML";
         },
         both},
        {"a header that names no file", [](R& r, L&) { r.files["Z0002/two.xml"].texts[0] = "XML FILE"; },
         both},
        {"base64 that spells xml",
         [&](R& r, L&) {
             r.files["Z0001/one.xml"].texts = {"Z0001/one.xml", "xmlA", "PD94bWwgxmlAPD4K"};
         },
         {{"one.xml", QByteArray::fromBase64("xmlA") + evenXml}, {"two.xml", kSecondContent}}},
        {"uneven parts, padding only at the end",
         [](R& r, L&) {
             r.listing.texts
                 = QList<QByteArray>{"XML LIST"}
                   + base64Parts(listingXml({{"Z0001/one.xml", "one.xml"}, {"Z0002/two.xml", "two.xml"}}),
                                 {1, 7, 10, 3});
             r.files["Z0001/one.xml"].texts
                 = QList<QByteArray>{"XML"} + base64Parts(kFirstContent, {3, 2, 9, 5});
         },
         both},
        {"a label of another file",
         [](R& r, L&) { r.files["Z0002/two.xml"].texts[0] = "Z0009/nine.xml"; },
         {},
         bad,
         "which the list does not name"},
        // Damage.
        {"damaged base64",
         [](R& r, L&) { r.files["Z0002/two.xml"].texts.insert(2, "PD9!"); },
         {},
         bad,
         "the ANAF file Z0002/two.xml damaged (not base64)"},
        {"padding in the middle",
         [](R& r, L&) { r.files["Z0002/two.xml"].texts.insert(2, "PD9="); },
         {},
         bad,
         "damaged (not base64)"},
        {"malformed XML",
         [](R& r, L&) {
             r.listing.texts = QList<QByteArray>{"XML LIST"} + base64Parts("<list><dir><file name=\"a\"");
         },
         {},
         bad,
         "the list of ANAF files damaged"},
        {"a file without a name",
         [](R& r, L&) {
             r.listing.texts = QList<QByteArray>{"XML LIST"} + base64Parts(listingXml({{"", "x.xml"}}));
         },
         {},
         bad,
         "without a name"},
        {"a name too long for one frame",
         [](R& r, L&) {
             const QByteArray longName = QByteArray(250, 'n') + ".xml";
             r.listing.texts
                 = QList<QByteArray>{"XML LIST"}
                   + base64Parts(listingXml({{"Z0001/one.xml", "one.xml"}, {longName, "long.xml"}}));
         },
         {},
         bad,
         "too long to ask for in one frame"},
        // Empty files and refusals.
        {"a file that ends after its header",
         [](R& r, L&) { r.files["Z0002/two.xml"].texts.resize(1); },
         {},
         bad,
         "listed the ANAF file Z0002/two.xml but sent it empty"},
        {"a receipt open before any data",
         [](R& r, L&) {
             r.files["Z0002/two.xml"].texts.resize(1);
             r.files["Z0002/two.xml"].end = protocol::error::kReceiptOpen;
         },
         {},
         protocol::error::kReceiptOpen,
         "Reading the ANAF file Z0002/two.xml"},
        {"no receipt open before any data",
         [](R& r, L&) {
             r.listing.texts.resize(1);
             r.listing.end = protocol::error::kReceiptClosed;
         },
         {},
         protocol::error::kReceiptClosed,
         "Reading the list of ANAF files"},
        {"a receipt code after the data",
         [](R& r, L&) { r.files["Z0001/one.xml"].end = protocol::error::kReceiptOpen; }, both},
        // Names: judged before anything is written, with and without a suggested name.
        {"a name that cleans to nothing, second",
         [](R& r, L&) {
             r.listing.texts
                 = QList<QByteArray>{"XML LIST"}
                   + base64Parts(listingXml({{"Z0001/one.xml", "one.xml"}, {"Z0002/two.xml", " .. "}}));
         },
         {},
         bad,
         "that cannot be written"},
        {"folders in names, suggested or not",
         [](R& r, L&) {
             r.listing.texts
                 = QList<QByteArray>{"XML LIST"}
                   + base64Parts(listingXml({{"Z0001/one.xml", "a/b.xml"}, {"Z0002/two.xml", {}}}));
         },
         {{"a_b.xml", kFirstContent}, {"Z0002_two.xml", kSecondContent}}},
        {"device names and long names",
         [](R& r, L&) {
             r.listing.texts
                 = QList<QByteArray>{"XML LIST"}
                   + base64Parts(listingXml({{"Z0001/one.xml", "CON"},
                                             {"Z0002/two.xml", QString(300, u'\u0219').toUtf8() + ".xml"}}));
         },
         {{"_CON", kFirstContent}, {QString(98, u'\u0219') + QStringLiteral(".xml"), kSecondContent}}},
        // Limits, each small.
        {"listing bytes",
         [](R&, L& l) { l.listingBytes = 20; },
         {},
         bad,
         "kept sending the list of ANAF files"},
        {"file bytes",
         [](R&, L& l) { l.fileBytes = 20; },
         {},
         bad,
         "kept sending the ANAF file Z0001/one.xml"},
        {"total bytes", [](R&, L& l) { l.totalBytes = 150; }, {}, bad, "grew past 150 bytes"},
        {"files", [](R&, L& l) { l.files = 1; }, {}, bad, "more than 1 ANAF files"},
        {"parts of one stream", [](R&, L& l) { l.callsPerStream = 2; }, {}, bad, "did not finish the list"},
        {"replies of the whole download", [](R&, L& l) { l.replies = 9; }, {}, bad, "asked 9 times"},
        {"time of the whole download",
         [](R& r, L& l) {
             r.delayMs = 20;
             l.timeMs = 100;
         },
         {},
         bad,
         "took longer than 0.1 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRegister r = soundRegister();
        AnafLimits limits;
        c.spoil(r, limits);
        QTemporaryDir folder;
        AnafSession session(r.command(), limits, r.clock);
        const bool ok = session.downloadZRange(1, 2, folder.path());
        if (!c.says) {
            EXPECT_TRUE(ok) << session.message().toStdString();
            EXPECT_EQ(regularFilesIn(folder.path()), c.written);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(session.code(), c.code);
        EXPECT_THAT(session.message().toStdString(), testing::HasSubstr(c.says));
        EXPECT_EQ(regularFilesIn(folder.path()), Files()) << "nothing written";
    }
}

// A register that sends one byte a part stays within every byte limit; the bound on replies ends it,
// and so does the bound on time, within a few replies of each.
TEST(DriverAnafSession, TinyEndlessPartsMeetTheBoundsOfTheWholeDownload)
{
    struct Tiny {
        MovedClock* clock = nullptr; // each reply takes a millisecond on it
        int replies = 0;
        int32_t operator()(uint16_t, const QByteArray& data, QByteArray& reply, QString&)
        {
            ++replies;
            if (clock)
                clock->pass(1);
            if (protocol::splitFields(data).value(0) == "1")
                reply = protocol::joinFields({"0", replies == 2 ? "XML" : "A"});
            return 0;
        }
    };
    {
        Tiny tiny;
        AnafLimits limits;
        limits.replies = 500;
        AnafSession session(std::ref(tiny), limits);
        QTemporaryDir folder;
        EXPECT_FALSE(session.downloadZRange(1, 1, folder.path()));
        EXPECT_EQ(tiny.replies, 500);
        EXPECT_THAT(session.message().toStdString(), testing::HasSubstr("asked 500 times"));
    }
    {
        MovedClock clock;
        Tiny tiny;
        tiny.clock = &clock;
        AnafLimits limits;
        limits.timeMs = 300;
        AnafSession session(std::ref(tiny), limits, clock);
        QTemporaryDir folder;
        EXPECT_FALSE(session.downloadZRange(1, 1, folder.path()));
        EXPECT_GE(clock.passedMs(), 300);
        EXPECT_LE(clock.passedMs(), 302);
        EXPECT_THAT(session.message().toStdString(), testing::HasSubstr("took longer than 0.3 seconds"));
    }
}

// Symbolic links planted in the folder under the names the register gives, one to a file outside
// the folder and one dangling: each is replaced by the downloaded file, and neither target is
// written or created.
TEST(DriverAnafSession, PlantedLinksAreReplacedNotFollowed)
{
    QTemporaryDir outside;
    QTemporaryDir folder;
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    const QString dangling = outside.filePath(QStringLiteral("created.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    ASSERT_TRUE(QFile::link(victim, folder.filePath(QStringLiteral("one.xml"))));
    ASSERT_TRUE(QFile::link(dangling, folder.filePath(QStringLiteral("two.xml"))));

    ScriptedRegister r = soundRegister();
    AnafSession session(r.command());
    ASSERT_TRUE(session.downloadZRange(1, 2, folder.path())) << session.message().toStdString();

    EXPECT_EQ(regularFilesIn(folder.path()),
              (Files{{"one.xml", kFirstContent}, {"two.xml", kSecondContent}}));
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    EXPECT_FALSE(QFileInfo::exists(dangling));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"victim.txt"});
}

} // namespace
} // namespace plukora
