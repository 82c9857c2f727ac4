// The ANAF download on the real window, with the built-in driver and a simulated register on a
// pseudo-terminal mapped as COM 1; the folder picker is the real one, answered with the keyboard.
#include "anaf/anaf_download.h"
#include "app/main_window.h"
#include "base/protocol.h"
#include "desktop/folder_picker.h"
#include "desktop/qt_desktop.h"
#include "driver/builtin_backend.h"
#include "sim/register_simulator.h"
#include "tests/sim/raw_client.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/modal_keys.h"
#include "tests/support/qt_printing.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QXmlStreamReader>
#include <gmock/gmock.h>

#include <map>

namespace plukora::test {
namespace {

using sim::test::Exchange;
using sim::test::RawClient;
using Files = FilesByName;

class AnafEndToEnd : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices"))); }
    void TearDown() override
    {
        window.reset();
        if (simulator)
            simulator->stop();
    }

    void start(sim::SimulatorOptions options = {})
    {
        simulator = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
        tcpPort = simulator->listenTcp(QStringLiteral("127.0.0.1"));
        ASSERT_NE(tcpPort, 0);
        // The register's clock on a known day, so that the files' names and the date range are known.
        RawClient client = RawClient::tcp(tcpPort);
        ASSERT_EQ(client.command(61, "01-01-26 10:00:00\t").errorCode(), 0);
        client.command(74);

        const DrivePaths paths(prefix.path());
        ASSERT_TRUE(test::writeAtWindowsPath(
            paths, QStringLiteral("c:\\plukora\\plukora.kvs"),
            test::settingsText({{"sscom", "1"}, {"ssbaud", "115200"}, {"sscaredude", "1"}})));
        window = std::make_unique<TPlukora>(desktop, paths, builtInDriverBinder(paths));
        window->show();
    }

    // Two Z reports run from the window, then the ANAF screen shown; returns what the register holds
    // for them.
    Files startWithTwoZReportsOnTheAnafScreen()
    {
        start();
        window->Button10->click();
        window->Button10->click();
        window->Button14->click();
        return heldAnafFiles(1, 2);
    }

    // What the register holds for Z reports first..last, read over a link of its own: the listing's
    // names to save under, each with its decoded content.
    Files heldAnafFiles(int first, int last)
    {
        Files files;
        RawClient client = RawClient::tcp(tcpPort);
        // The register ignores a command that carries the SEQ of the last one it ran, from any link;
        // a harmless first command moves this link's SEQ past the driver's.
        client.command(74);
        EXPECT_EQ(
            client.command(128, "0\t" + QByteArray::number(first) + '\t' + QByteArray::number(last) + '\t')
                .errorCode(),
            0);
        QList<QByteArray> listing = handOut(client);
        EXPECT_EQ(listing.value(0), "XML LIST");
        QXmlStreamReader xml(decoded(listing.mid(1)));
        std::vector<std::pair<QByteArray, QString>> listed;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"file")
                listed.emplace_back(xml.attributes().value("name").toLatin1(),
                                    xml.attributes().value("saveas").toString());
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        for (const auto& [name, saveAs] : listed) {
            EXPECT_EQ(client.command(128, "0\t" + name + '\t').errorCode(), 0);
            const QList<QByteArray> texts = handOut(client);
            EXPECT_EQ(texts.value(0), name);
            files[saveAs] = decoded(texts.mid(1));
        }
        // Whatever the driver sends next differs from this in command or harms nothing.
        client.command(74);
        return files;
    }

    static QList<QByteArray> handOut(RawClient& client)
    {
        QList<QByteArray> texts;
        for (int part = 0; part < 10'000; ++part) {
            const Exchange x = client.command(128, "1\t");
            if (x.errorCode() == protocol::error::kEndOfData)
                return texts;
            if (x.errorCode() != 0) {
                ADD_FAILURE() << "128 answered " << x.errorCode();
                return texts;
            }
            texts << x.fields().value(1);
        }
        ADD_FAILURE() << "the register never ended the stream";
        return texts;
    }
    static QByteArray decoded(const QList<QByteArray>& base64Parts)
    {
        QByteArray bytes;
        for (const QByteArray& part : base64Parts)
            bytes += QByteArray::fromBase64(part);
        return bytes;
    }

    // Presses Download with the real folder picker, into which the keyboard types `folder`, a folder
    // that does not exist yet; the question that follows is answered Yes.
    void downloadInto(const QString& folder)
    {
        desktop.onChooseFolder = [this](QWidget* parent, const QString& caption, const QString& start) {
            return realDesktop.chooseFolder(parent, caption, start);
        };
        ModalKeys keys;
        QString question;
        keys.typeFolder(folder).answer(Qt::Key_Y, &question);
        keys.start();
        window->btn_Download->click();
        EXPECT_EQ(question, kCreateFolderQuestion);
    }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    uint16_t tcpPort = 0;
    FakeDesktop desktop;
    QtDesktop realDesktop;
    std::unique_ptr<TPlukora> window;
};

TEST_F(AnafEndToEnd, ZRangeAndDateRangeFetchTheRegistersFilesIntoNewFolders)
{
    start();
    TPlukora& w = *window;
    w.Button10->click();
    w.Button10->click();
    ASSERT_EQ(simulator->zCounter(), 2);
    ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    w.Button14->click();
    ASSERT_TRUE(w.GroupBox2->isVisible());

    const QString byZ = prefix.filePath("drive_c/anaf/by z");
    downloadInto(byZ);

    w.cbx_RangeType->setCurrentIndex(kDateAndTimeRange);
    w.dtp_StartDate->setDate({2026, 1, 1});
    w.dtp_StartTime->setTime({0, 0, 0});
    w.dtp_EndDate->setDate({2026, 1, 1});
    w.dtp_EndTime->setTime({23, 59, 59});
    const QString byDate = prefix.filePath("shop/anaf/by date");
    downloadInto(byDate);

    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_THAT(desktop.explored, testing::ElementsAre(byZ, byDate));

    const Files held = heldAnafFiles(1, 2);
    std::vector<QString> names;
    for (const auto& [name, content] : held)
        names.push_back(name);
    EXPECT_THAT(names, testing::ElementsAre("DT000001_Z0001_20260101.xml", "DT000001_Z0002_20260101.xml"));
    for (const auto& [name, content] : held)
        EXPECT_TRUE(content.contains("<Z serial=\"DT000001\"")) << name.toStdString();
    EXPECT_EQ(filesIn(byZ), held);
    EXPECT_EQ(filesIn(byDate), held);
    // Each download told in the log, the folder in the form the user knows it by: on the machine's
    // C: drive, or where it is outside every drive.
    const QStringList log = w.Memo2->toPlainText().split(u'\n');
    EXPECT_EQ(log.count(QStringLiteral(
                  "05.03.2018 14:23:07:045 = ANAF download: 2 files written to c:\\anaf\\by z")),
              1)
        << log.join(u'\n').toStdString();
    EXPECT_EQ(
        log.count(
            QStringLiteral("05.03.2018 14:23:07:045 = ANAF download: 2 files written to %1").arg(byDate)),
        1)
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(w.btn_Download->isEnabled());
    EXPECT_FALSE(w.btn_CancelDownload->isEnabled());
}

// The commands the register answers on the serial link before it breaks it off: the status check of
// Open connection, the listing of Z reports 1 and 2, the whole first file and a part of the second.
constexpr int kAnsweredBeforeTheBreak = 16;

TEST_F(AnafEndToEnd, RegisterThatBreaksOffMidDownloadLeavesNoFile)
{
    sim::SimulatorOptions options;
    options.dropAfter = kAnsweredBeforeTheBreak;
    start(std::move(options));
    {
        // The Z reports over a link of their own, so that the serial link counts the download alone.
        RawClient client = RawClient::tcp(tcpPort);
        client.command(74);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
        client.command(74);
    }
    TPlukora& w = *window;
    w.btn_OpenConnection->click();
    ASSERT_EQ(w.device.ok, "D");
    w.Button14->click();
    const QString folder = prefix.filePath("shop/anaf/broken");
    desktop.nextFolder = folder;

    w.btn_Download->click();

    // The break came after the first file had arrived whole.
    QStringList serialCommands;
    for (const sim::JournalEntry& entry : simulator->journal())
        if (entry.transport == "pty")
            serialCommands << QString::number(entry.command) + u' ' + entry.data;
    const bool secondFileSelected
        = std::any_of(serialCommands.begin(), serialCommands.end(),
                      [](const QString& c) { return c.startsWith(QStringLiteral("128 0\tZ0002/")); });
    EXPECT_TRUE(secondFileSelected) << serialCommands.join(" | ").toStdString();
    EXPECT_EQ(serialCommands.size(), kAnsweredBeforeTheBreak) << serialCommands.join(" | ").toStdString();

    EXPECT_NE(w.device.error_Code, 0);
    ASSERT_EQ(desktop.boxes.size(), 1u) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::None) << "the driver's message box";
    EXPECT_FALSE(desktop.boxes[0].text.isEmpty());
    EXPECT_TRUE(desktop.explored.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(filesIn(folder).empty()) << "no file, whole or partial";
    EXPECT_FALSE(w.Memo2->toPlainText().contains(QStringLiteral("ANAF download:")));
    EXPECT_TRUE(w.btn_Download->isEnabled());
    EXPECT_FALSE(w.btn_CancelDownload->isEnabled());
}

// Symbolic links planted in the download folder under the two names the register gives, one to a
// file of the shop's outside the folder and one dangling: the download replaces both links with the
// register's files and reports success as usual; the file outside is untouched and the dangling
// target is never created.
TEST_F(AnafEndToEnd, LinksPlantedUnderTheRegistersNamesAreReplacedNotFollowed)
{
    const Files held = startWithTwoZReportsOnTheAnafScreen();
    TPlukora& w = *window;
    ASSERT_EQ(simulator->zCounter(), 2);
    ASSERT_EQ(held.size(), 2u);

    const QString elsewhere = prefix.filePath("elsewhere");
    const QString folder = prefix.filePath("shop/anaf/planted");
    ASSERT_TRUE(QDir().mkpath(elsewhere) && QDir().mkpath(folder));
    const QString ledger = elsewhere + "/ledger.txt";
    {
        QFile file(ledger);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the shop's own ledger\n");
    }
    const QString neverMade = elsewhere + "/made-by-the-download.txt";
    ASSERT_TRUE(QFile::link(ledger, folder + "/DT000001_Z0001_20260101.xml"));
    ASSERT_TRUE(QFile::link(neverMade, folder + "/DT000001_Z0002_20260101.xml"));

    desktop.nextFolder = folder;
    w.btn_Download->click();

    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_THAT(desktop.explored, testing::ElementsAre(folder));
    EXPECT_EQ(filesIn(folder), held);
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        EXPECT_TRUE(entry.isFile() && !entry.isSymLink()) << entry.fileName().toStdString();
    QFile kept(ledger);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the shop's own ledger\n");
    EXPECT_FALSE(QFileInfo::exists(neverMade));
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"ledger.txt"});
}

// A download into a folder on a file system that is full, or mounted read-only, ends in the driver's
// error for the file that could not be written; whatever was written is whole, and nothing
// half-written or temporary is left behind. The file systems are small tmpfs mounts that a user and
// mount namespace of the test's own makes without privileges: the test runs itself again inside one.
TEST_F(AnafEndToEnd, FullOrReadOnlyDownloadFolderEndsInAnErrorAndLeavesOnlyWholeFiles)
{
    const QString full = qEnvironmentVariable("PLUKORA_TEST_FULL_FOLDER");
    const QString readOnly = qEnvironmentVariable("PLUKORA_TEST_READ_ONLY_FOLDER");
    if (full.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            GTEST_SKIP() << "unshare is not installed";
        QTemporaryDir mounts;
        ASSERT_TRUE(QDir(mounts.path()).mkpath("full") && QDir(mounts.path()).mkpath("ro"));
        // One page for the full file system: the first file fits, the second does not.
        const QString script = QStringLiteral(
            "mount -t tmpfs -o size=4k tmpfs \"$1/full\" && mkdir \"$1/full/anaf\" && "
            "mount -t tmpfs tmpfs \"$1/ro\" && mkdir \"$1/ro/anaf\" && mount -o remount,ro \"$1/ro\" && "
            "PLUKORA_TEST_FULL_FOLDER=\"$1/full/anaf\" PLUKORA_TEST_READ_ONLY_FOLDER=\"$1/ro/anaf\" "
            "exec \"$2\" "
            "--gtest_filter=AnafEndToEnd.FullOrReadOnlyDownloadFolderEndsInAnErrorAndLeavesOnlyWholeFiles");
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(unshare, {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", mounts.path(),
                              QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(child.waitForFinished(60'000));
        const QByteArray output = child.readAll();
        if (output.contains("unshare failed") || output.contains("unshare: "))
            GTEST_SKIP() << "no user namespaces here: " << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    const Files held = startWithTwoZReportsOnTheAnafScreen();
    TPlukora& w = *window;
    ASSERT_EQ(simulator->zCounter(), 2);
    ASSERT_EQ(held.size(), 2u);

    struct Case {
        QString folder;
        const char* systemError;
        size_t wholeFiles;
    };
    for (const Case& c :
         {Case{full, "No space left on device", 1}, Case{readOnly, "Read-only file system", 0}}) {
        SCOPED_TRACE(c.folder.toStdString());
        desktop.boxes.clear();
        desktop.nextFolder = c.folder;
        w.btn_Download->click();

        EXPECT_NE(w.device.error_Code, 0);
        ASSERT_EQ(desktop.boxes.size(), 1u) << desktop.boxTexts().join(" | ").toStdString();
        const QString text = desktop.boxes[0].text;
        EXPECT_TRUE(text.contains(QStringLiteral("Cannot write"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.systemError))) << text.toStdString();
        const Files written = filesIn(c.folder);
        EXPECT_EQ(written.size(), c.wholeFiles);
        for (const auto& [name, content] : written) {
            ASSERT_TRUE(held.count(name)) << "not one of the register's files: " << name.toStdString();
            EXPECT_EQ(content, held.at(name)) << name.toStdString();
        }
        EXPECT_TRUE(desktop.explored.isEmpty());
        EXPECT_TRUE(w.btn_Download->isEnabled());
    }
}

} // namespace
} // namespace plukora::test
