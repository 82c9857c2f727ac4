// The built-in driver's progress events and its cancel during an ANAF download, against the register
// simulator on loopback TCP.
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <vector>

namespace plukora {
namespace {

using Event = DudeDriver::ProgressEvent;
using Files = test::FilesByName;
using test::filesIn;

// Each test gets its own temporary drive folder, simulated register and connected driver. The
// driver downloads from the register into that folder, and the progress sink records what it
// reports on the way, so a test can compare the events with the files on disk.
class AnafProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator must be listening before the driver connects, because the port given to
        // set_TCPIP is the one listenTcp returns.
        m_sim = std::make_unique<sim::RegisterSimulator>(sim::SimulatorOptions{});
        m_driver.set_TCPIP(u"127.0.0.1", m_sim->listenTcp(QStringLiteral("127.0.0.1")));
        ASSERT_EQ(m_driver.open_Connection(), 0);
        // Three days' closing reports: three files.
        ASSERT_EQ(m_driver.execute_Script_V1(0, u"69,Z\\t\r\n69,Z\\t\r\n69,Z\\t\r\n"), 0);
        m_driver.setProgressSink([this](const DudeDriver::DownloadProgress& p) {
            // The event is stored before the test's hook runs, so an event that triggers a cancel
            // is itself among the recorded ones.
            events.push_back(p);
            if (onEvent)
                onEvent(p);
        });
    }

    // Z reports 1 to 3 into `folder` (a native path under the prefix's drive C).
    int32_t download(const QString& windowsFolder)
    {
        // Clearing first lets a test download several times and still check the events of the
        // latest run only.
        events.clear();
        // EXPECT is used here because a fatal ASSERT needs a function that returns void, and this
        // one returns the driver's result code.
        EXPECT_EQ(m_driver.set_Download_Path(windowsFolder.toStdU16String()), 0);
        m_driver.set_zRange_StartValue(1);
        m_driver.set_zRange_EndValue(3);
        return m_driver.download_ANAF_ZRange();
    }
    QString native(const QString& windowsFolder) const
    {
        // Built on the same prefix as the driver's own DrivePaths, so the tests look in the folder
        // the driver wrote to.
        return DrivePaths(m_prefix.path()).toNative(windowsFolder);
    }
    QString error() { return QStringView(m_driver.lastError_Message()).toString(); }
    // Copies out the events of one kind, keeping the order in which they arrived.
    std::vector<DudeDriver::DownloadProgress> of(Event event) const
    {
        std::vector<DudeDriver::DownloadProgress> found;
        for (const auto& p : events)
            if (p.event == event)
                found.push_back(p);
        return found;
    }

    // Must stay declared above m_driver: members are initialised in declaration order, and the
    // driver's initialiser reads this path.
    QTemporaryDir m_prefix;
    std::unique_ptr<sim::RegisterSimulator> m_sim;
    BuiltInDriver m_driver{DrivePaths(m_prefix.path())};
    std::vector<DudeDriver::DownloadProgress> events;
    // Optional hook for a single test, called from inside the sink while the download is under
    // way. Empty means record only.
    std::function<void(const DudeDriver::DownloadProgress&)> onEvent;
};

TEST_F(AnafProgressTest, EventsCountTheFilesAndTheirBytesAsTheyArrive)
{
    ASSERT_EQ(m_driver.set_FirstProgressEvents(true, true, true, false), 0);
    ASSERT_EQ(m_driver.set_SecondProgressEvents(true, true, true, false), 0);
    ASSERT_EQ(download(QStringLiteral("c:\\anaf")), 0) << error().toStdString();
    const Files written = filesIn(native(QStringLiteral("c:\\anaf")));
    ASSERT_EQ(written.size(), 3u);
    std::vector<qint64> sizes; // in the register's order, which is the names' order here
    for (const auto& [name, content] : written)
        sizes.push_back(content.size());

    // These size checks are fatal because the code below calls front() and back() and indexes the
    // lists up to 2.
    ASSERT_EQ(of(Event::FirstInit).size(), 1u);
    EXPECT_EQ(events.front().event, Event::FirstInit);
    EXPECT_EQ(events.front().filesTotal, 3);
    EXPECT_EQ(events.front().filesDone, 0);
    ASSERT_EQ(of(Event::SecondInit).size(), 3u);
    ASSERT_EQ(of(Event::SecondComplete).size(), 3u);
    ASSERT_EQ(of(Event::FirstLoop).size(), 3u);
    ASSERT_EQ(of(Event::FirstComplete).size(), 1u);
    EXPECT_EQ(events.back().event, Event::FirstComplete);

    const auto completes = of(Event::SecondComplete);
    const auto loops = of(Event::FirstLoop);
    // Sum of the files already finished. With sizes 100, 120 and 110, the three loop events must
    // report 100, 220 and 330 bytes received.
    qint64 before = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(completes[i].fileBytes, sizes[i]);
        const auto& loop = loops[i];
        EXPECT_EQ(loop.filesDone, int(i + 1));
        EXPECT_EQ(loop.filesTotal, 3);
        EXPECT_EQ(loop.bytesReceived, before + sizes[i]);
        before += sizes[i];
    }
    EXPECT_EQ(events.back().bytesReceived, before);
    EXPECT_EQ(events.back().filesDone, 3);

    // Within a file the bytes grow part by part up to the whole file, never past it.
    std::vector<DudeDriver::DownloadProgress> parts = of(Event::SecondLoop);
    // More than three parts for three files means at least one file came in several pieces, so the
    // growth checks below have something to test.
    ASSERT_GT(parts.size(), 3u);
    qint64 last = -1;
    for (const auto& p : parts) {
        // The byte count may drop only when another file begins, so at least one file must be done
        // by then. Starting from -1 keeps the first part from counting as a drop.
        if (p.fileBytes < last) {
            EXPECT_GT(p.filesDone, 0) << "a new file starts from its first part";
        }
        // Total minus current file must equal the files already finished. With sizes 100, 120 and
        // 110, a part at filesDone 2 and fileBytes 30 has bytesReceived 250, leaving 220. The
        // qint64(0) start value makes the sum run in 64 bits.
        EXPECT_EQ(p.bytesReceived - p.fileBytes,
                  p.filesDone == 0 ? 0
                                   : std::accumulate(sizes.begin(), sizes.begin() + p.filesDone, qint64(0)));
        // During a SecondLoop event filesDone counts only finished files, so it is also the index
        // of the file now arriving.
        EXPECT_LE(p.fileBytes, sizes[size_t(p.filesDone)]);
        EXPECT_FALSE(p.fileName.empty());
        last = p.fileBytes;
    }
    EXPECT_EQ(parts.back().fileBytes, sizes[2]);
}

TEST_F(AnafProgressTest, OnlyTheEventsWhoseSwitchesAreOnAreTold)
{
    // The switches stand in the order init, loop, complete. `told` lists the expected kinds in
    // order of first appearance, so the last case also checks that a file's SecondComplete comes
    // before the FirstLoop that counts it.
    struct Case {
        bool first[3];
        bool second[3];
        std::vector<Event> told;
    };
    const Case cases[] = {
        {{false, false, false}, {false, false, false}, {}},
        {{true, false, true}, {false, false, false}, {Event::FirstInit, Event::FirstComplete}},
        {{false, true, false},
         {true, false, true},
         {Event::SecondInit, Event::SecondComplete, Event::FirstLoop}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The same driver serves all cases, so both sets of switches are set anew each time,
        // replacing those of the case before.
        ASSERT_EQ(m_driver.set_FirstProgressEvents(c.first[0], c.first[1], c.first[2], false), 0);
        ASSERT_EQ(m_driver.set_SecondProgressEvents(c.second[0], c.second[1], c.second[2], false), 0);
        ASSERT_EQ(download(QStringLiteral("c:\\anaf%1").arg(n++)), 0) << error().toStdString();
        std::vector<Event> kinds;
        for (const auto& p : events)
            if (std::find(kinds.begin(), kinds.end(), p.event) == kinds.end())
                kinds.push_back(p.event);
        EXPECT_EQ(kinds, c.told);
    }
}

// A cancel at three moments: before any file, in the middle of the second file, and right after the
// second arrived whole. The files that arrived whole are written, the one under way is not, and the
// next download fetches everything.
TEST_F(AnafProgressTest, CancelKeepsTheWholeFilesAndTheNextDownloadFetchesAll)
{
    // The cancel points below wait for FirstInit, SecondLoop and FirstLoop events, so those
    // switches must be on.
    ASSERT_EQ(m_driver.set_FirstProgressEvents(true, true, true, false), 0);
    ASSERT_EQ(m_driver.set_SecondProgressEvents(true, true, true, false), 0);
    // An uncancelled download gives the reference names and contents for the later comparisons.
    ASSERT_EQ(download(QStringLiteral("c:\\whole")), 0) << error().toStdString();
    const Files whole = filesIn(native(QStringLiteral("c:\\whole")));
    ASSERT_EQ(whole.size(), 3u);

    struct Case {
        const char* when;
        // Picks the event at which to cancel; `kept` is the number of files finished by then.
        std::function<bool(const DudeDriver::DownloadProgress&)> at;
        size_t kept;
    };
    const Case cases[] = {
        {"at the listing", [](const auto& p) { return p.event == Event::FirstInit; }, 0},
        {"in the second file", [](const auto& p) { return p.event == Event::SecondLoop && p.filesDone == 1; },
         1},
        {"after the second file",
         [](const auto& p) { return p.event == Event::FirstLoop && p.filesDone == 2; }, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const QString folder = QStringLiteral("c:\\cancelled%1").arg(n++);
        bool asked = false;
        onEvent = [&](const DudeDriver::DownloadProgress& p) {
            // The cancel is requested from within the progress callback, in mid-download. Once
            // accepted it is not asked again; a refused request would be retried at the next
            // matching event.
            if (!asked && c.at(p))
                asked = m_driver.requestCancel();
        };
        EXPECT_EQ(download(folder), DudeDriver::kDownloadCancelled);
        // The hook holds references to this iteration's locals, so it is removed before they go
        // out of scope.
        onEvent = {};
        EXPECT_TRUE(asked);
        EXPECT_EQ(error(), QStringLiteral("ANAF download cancelled after %1 files").arg(c.kept));
        const Files kept = filesIn(native(folder));
        EXPECT_EQ(kept.size(), c.kept);
        for (const auto& [name, content] : kept) {
            // Fatal, because at() on the next line would throw for a missing name.
            ASSERT_TRUE(whole.count(name)) << name.toStdString();
            EXPECT_EQ(content, whole.at(name)) << name.toStdString();
        }
        // The download went no further than the cancel: no file completed after it.
        EXPECT_TRUE(of(Event::FirstComplete).empty());
        // A cancel keeps the connection open, which lets the next case download without
        // reconnecting.
        EXPECT_EQ(of(Event::FirstLoop).size(), c.kept);
        EXPECT_TRUE(m_driver.connected_ToDevice());
    }

    // A cancel asked for while nothing downloads is not kept for the next download.
    EXPECT_TRUE(m_driver.requestCancel());
    ASSERT_EQ(download(QStringLiteral("c:\\again")), 0) << error().toStdString();
    // Compares names and contents together, so a missing, extra or shortened file would fail here.
    EXPECT_EQ(filesIn(native(QStringLiteral("c:\\again"))), whole);
}

} // namespace
} // namespace plukora
