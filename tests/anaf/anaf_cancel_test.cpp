// Cancel and the progress of an ANAF download on the real window, with the built-in driver and a
// simulated register on a pseudo-terminal mapped as COM 1: the click reaches the download through the
// register-wait gate while the download holds the thread.
#include "anaf/anaf_download.h"
#include "app/main_window.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace plukora::test {
namespace {

using Files = std::map<QString, QByteArray>;

Files filesIn(const QString& folder)
{
    Files files;
    for (const QFileInfo& entry :
         QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        QFile file(entry.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << entry.filePath().toStdString();
        files[entry.fileName()] = file.readAll();
    }
    return files;
}

// A click as the operator's mouse gives it: queued, so that it arrives when the window next takes
// its events, which during a download is inside the driver's call.
void postClick(QWidget* widget)
{
    const QPointF at = widget->rect().center();
    const QPointF global = widget->mapToGlobal(at);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// The built-in driver, with a look at each progress event before the window gets it.
class WatchedDriver final : public BuiltInDriver {
public:
    WatchedDriver(DrivePaths paths, std::function<void(const DownloadProgress&)>& watch)
        : BuiltInDriver(std::move(paths))
        , m_watch(watch)
    {
    }
    bool setProgressSink(std::function<void(const DownloadProgress&)> sink) override
    {
        if (!sink)
            return BuiltInDriver::setProgressSink({});
        return BuiltInDriver::setProgressSink([this, sink = std::move(sink)](const DownloadProgress& p) {
            if (m_watch)
                m_watch(p);
            sink(p);
        });
    }

private:
    std::function<void(const DownloadProgress&)>& m_watch;
};

class AnafCancel : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        simulator = std::make_unique<sim::RegisterSimulator>(sim::SimulatorOptions{});
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
        const DrivePaths paths(prefix.path());
        ASSERT_TRUE(test::writeAtWindowsPath(
            paths, QStringLiteral("c:\\plukora\\plukora.kvs"),
            test::settingsText({{"sscom", "1"}, {"ssbaud", "115200"}, {"sscaredude", "1"}})));
        window = std::make_unique<TPlukora>(
            desktop, paths, [paths, this] { return std::make_unique<WatchedDriver>(paths, watch); });
        window->show();
        // Three Z reports from the serial screen: three files to download.
        for (int i = 0; i < 3; ++i)
            window->Button10->click();
        ASSERT_EQ(simulator->zCounter(), 3);
        window->Button14->click();
        window->ed_EndZReport->setText(QStringLiteral("3"));
        window->chbx_OpenFolderAfterDownload->setChecked(false);
    }
    void TearDown() override
    {
        window.reset();
        simulator->stop();
    }

    QStringList logLines() const { return window->Memo2->toPlainText().split(u'\n'); }

    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    FakeDesktop desktop;
    std::function<void(const DudeDriver::DownloadProgress&)> watch;
    std::unique_ptr<TPlukora> window;
};

TEST_F(AnafCancel, CancelMidDownloadKeepsTheWholeFilesRestoresTheScreenAndTheNextDownloadWorks)
{
    TPlukora& w = *window;
    // Switches of the driver's own before the download, each unlike its neighbour.
    ASSERT_EQ(w.device.dude->set_FirstProgressEvents(true, false, false, false), 0);
    ASSERT_EQ(w.device.dude->set_SecondProgressEvents(false, true, false, false), 0);

    const QString folder = prefix.filePath("shop/anaf/cancelled");
    desktop.nextFolder = folder;
    QString shownMidway;
    bool cancelShownEnabled = false;
    bool anafScreenKept = false;
    watch = [&](const DudeDriver::DownloadProgress& p) {
        // A part every few seconds, as from a register on a slow line: the time left has a measure.
        if (p.event == DudeDriver::ProgressEvent::SecondLoop)
            desktop.pass(std::chrono::seconds(4));
        // The second file is under way: the operator presses Cancel, and ANAF, which must not run.
        if (p.event == DudeDriver::ProgressEvent::SecondLoop && p.filesDone == 1 && shownMidway.isEmpty()) {
            shownMidway = w.lb_AnafProgress->text();
            // Kept for a person to look at (scripts/screenshots puts it into docs/).
            const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
            QDir().mkpath(shots);
            w.grab().save(shots + QStringLiteral("/anaf-download.png"));
            cancelShownEnabled = w.btn_CancelDownload->isEnabled() && w.pb_AnafProgress->isVisible();
            postClick(w.btn_CancelDownload);
            postClick(w.Button14);
        }
        if (p.filesDone == 1)
            anafScreenKept = w.GroupBox2->isVisible();
    };
    w.btn_Download->click();
    watch = {};

    EXPECT_TRUE(cancelShownEnabled);
    EXPECT_TRUE(shownMidway.startsWith(QStringLiteral("Files: 1 of 3\nReceived: ")))
        << shownMidway.toStdString();
    EXPECT_TRUE(shownMidway.contains(QStringLiteral("\nTime left: about "))) << shownMidway.toStdString();
    EXPECT_TRUE(anafScreenKept);
    EXPECT_TRUE(w.GroupBox2->isVisible()) << "the ANAF button's click was held back";
    EXPECT_EQ(w.device.error_Code, DudeDriver::kDownloadCancelled);
    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_TRUE(desktop.explored.isEmpty());
    const QStringList log = logLines();
    const auto linesEndingIn = [](const QStringList& lines, const QString& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(text); });
    };
    EXPECT_EQ(linesEndingIn(log, QStringLiteral(" = ANAF download cancelled after 1 files")), 1)
        << log.join(u'\n').toStdString();
    const Files kept = filesIn(folder);
    ASSERT_EQ(kept.size(), 1u) << "the first file whole, nothing of the second";
    EXPECT_TRUE(kept.begin()->first.startsWith(QLatin1String("DT000001_Z0001_")))
        << kept.begin()->first.toStdString();
    EXPECT_TRUE(kept.begin()->second.endsWith("</Z>\n"));
    // The closing steps ran: buttons and switches back as before.
    EXPECT_TRUE(w.btn_Download->isEnabled());
    EXPECT_FALSE(w.btn_CancelDownload->isEnabled());
    EXPECT_FALSE(w.pb_AnafProgress->isVisible());
    EXPECT_TRUE(w.device.dude->active_OnFirstProgress_Init());
    EXPECT_FALSE(w.device.dude->active_OnFirstProgress_Loop());
    EXPECT_FALSE(w.device.dude->active_OnSecondProgress_Init());
    EXPECT_TRUE(w.device.dude->active_OnSecondProgress_Loop());
    EXPECT_FALSE(w.device.dude->active_OnSecondProgress_Complete());

    // The next download fetches all three, into the same folder.
    w.btn_Download->click();
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();
    const Files all = filesIn(folder);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.begin()->second, kept.begin()->second);
    EXPECT_EQ(
        linesEndingIn(logLines(), QStringLiteral(" = ANAF download: 3 files written to %1").arg(folder)), 1)
        << logLines().join(u'\n').toStdString();
    EXPECT_TRUE(w.lb_AnafProgress->text().startsWith(QStringLiteral("Files: 3 of 3\n")))
        << w.lb_AnafProgress->text().toStdString();
}

} // namespace
} // namespace plukora::test
