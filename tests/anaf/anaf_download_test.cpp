// The Download button of the ANAF screen on the real window, with the recording driver and desktop.
#include "anaf/anaf_download.h"
#include "tests/app/window_fixture.h"
#include "tests/support/paint_counter.h"
#include "tests/support/qt_printing.h"

#include "base/protocol.h"
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Calls = std::vector<std::string>;

// The switches as the driver holds them before a download: each differs from its neighbours, so that a
// value put back in the wrong place shows. In the driver's order: send command, wait, receive answer,
// status change, error; first progress init, loop, complete; second progress init, loop, complete.
constexpr bool kSwitchesBefore[11] = {true, false, true, false, false, true, false, true, false, true, false};

const Calls kSwitchReads = {
    "active_OnSendCommand()",
    "active_OnReceiveAnswer()",
    "active_OnWait()",
    "active_OnStatusChange()",
    "active_OnError()",
    "active_OnFirstProgress_Init()",
    "active_OnFirstProgress_Loop()",
    "active_OnFirstProgress_Complete()",
    "active_OnSecondProgress_Init()",
    "active_OnSecondProgress_Loop()",
    "active_OnSecondProgress_Complete()",
};
const Calls kDownloadSwitches = {
    "set_CommunicationEvents(00011, 0)",
    "set_FirstProgressEvents(111, 0)",
    "set_SecondProgressEvents(111, 0)",
};
const Calls kSwitchesPutBack = {
    "set_CommunicationEvents(10100, 0)",
    "set_FirstProgressEvents(101, 0)",
    "set_SecondProgressEvents(010, 0)",
};

Calls operator+(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AnafDownloadTest : public WindowTest {
protected:
    void SetUp() override
    {
        start();
        std::copy(std::begin(kSwitchesBefore), std::end(kSwitchesBefore), driver.events);
        window->device.dude->connected_ToDevice(); // bound, so that a click's calls start with its own
        driver.calls.clear();
        folder = prefix.filePath(QStringLiteral("anaf"));
        desktop.nextFolder = folder;
    }

    // Presses Download and returns the driver calls that followed the eleven switch reads.
    Calls download()
    {
        driver.calls.clear();
        window->btn_Download->click();
        Calls calls = driver.calls;
        if (calls.size() >= kSwitchReads.size()
            && Calls(calls.begin(), calls.begin() + kSwitchReads.size()) == kSwitchReads)
            calls.erase(calls.begin(), calls.begin() + kSwitchReads.size());
        else
            ADD_FAILURE() << "the click did not start by reading the eleven switches";
        return calls;
    }

    std::string pathCall() const { return "set_Download_Path(" + folder.toStdString() + ")"; }

    void expectAtRest()
    {
        EXPECT_TRUE(window->btn_Download->isEnabled());
        EXPECT_FALSE(window->btn_CancelDownload->isEnabled());
        EXPECT_TRUE(std::equal(std::begin(kSwitchesBefore), std::end(kSwitchesBefore), driver.events))
            << "the driver's switches are as they were before the click";
    }

    QString folder;
};

TEST_F(AnafDownloadTest, RangeTextTable)
{
    struct Case {
        QDate date;
        QTime time;
        bool dst;
        const char* text;
    };
    const Case cases[] = {
        {{2018, 1, 28}, {7, 5, 9}, false, "28-01-18 07:05:09"},
        {{2018, 1, 28}, {7, 5, 9}, true, "28-01-18 07:05:09 DST"},
        {{2018, 3, 5}, {9, 5, 3}, false, "05-03-18 09:05:03"},
        {{2018, 12, 31}, {23, 59, 59, 999}, false, "31-12-18 23:59:59"}, // milliseconds dropped
        {{2000, 3, 1}, {0, 0, 0}, false, "01-03-2000 00:00:00"}, // 2000 itself keeps four digits
        {{1999, 12, 31}, {12, 0, 0}, true, "31-12-1999 12:00:00 DST"},
        {{2001, 7, 4}, {13, 30, 0}, false, "04-07-01 13:30:00"},
        {{2099, 11, 10}, {10, 11, 12}, false, "10-11-99 10:11:12"},
        {{2100, 1, 2}, {3, 4, 5}, false, "02-01-100 03:04:05"}, // a longer number is never cut
    };
    TPlukora& w = *window;
    for (const Case& c : cases) {
        w.dtp_EndDate->setDate(c.date);
        w.dtp_EndTime->setTime(c.time);
        w.chbx_DST->setChecked(c.dst);
        EXPECT_EQ(w.anafDownload->format_DateRangeValue(w.dtp_EndDate->date(), w.dtp_EndTime->time()), c.text)
            << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(AnafDownloadTest, ZRangeOfTheStartValuesInTheDriversOrder)
{
    EXPECT_EQ(window->cbx_RangeType->currentIndex(), kZReportRange);
    window->Button14->click();
    QCoreApplication::processEvents();
    auto* paints = new PaintCounter(window->btn_Download);
    bool busyDuringPrompt = false;
    int paintsBeforePrompt = 0;
    desktop.onChooseFolder = [&](QWidget* parent, const QString&, const QString&) {
        busyDuringPrompt = parent == window.get() && !window->btn_Download->isEnabled()
                           && window->btn_CancelDownload->isEnabled();
        paintsBeforePrompt = paints->count;
        return std::optional<QString>(folder);
    };

    EXPECT_THAT(download(),
                ElementsAreArray(Calls{pathCall()} + kDownloadSwitches
                                 + Calls{"zRange_StartValue=1", "zRange_EndValue=2", "download_ANAF_ZRange()"}
                                 + kSwitchesPutBack));

    EXPECT_TRUE(busyDuringPrompt);
    // The window blocks in the driver calls, so the button shows each state before they start.
    EXPECT_EQ(paintsBeforePrompt, 1);
    EXPECT_EQ(paints->count, 2);
    ASSERT_EQ(desktop.folderRequests.size(), 1u);
    EXPECT_EQ(desktop.folderRequests[0].startFolder, paths().toNative("c:\\zorva4anaf"));
    EXPECT_EQ(window->anafDownload->folderText(), folder);
    EXPECT_THAT(desktop.explored, ElementsAre(folder));
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_EQ(window->device.error_Code, 0);
    expectAtRest();
}

TEST_F(AnafDownloadTest, DateRangeGoesAsItStandsWithTheDstMarkOnBothBounds)
{
    TPlukora& w = *window;
    w.cbx_RangeType->setCurrentIndex(kDateAndTimeRange);
    w.dtp_StartDate->setDate({2018, 2, 3});
    w.dtp_StartTime->setTime({21, 4, 5});
    w.dtp_EndDate->setDate({2018, 1, 28}); // before the start: the driver judges that
    w.dtp_EndTime->setTime({6, 7, 8});
    w.chbx_DST->setChecked(true);
    w.chbx_OpenFolderAfterDownload->setChecked(false);
    w.ed_StartZReport->setText(QStringLiteral("not read")); // the Z fields play no part

    EXPECT_THAT(download(), ElementsAreArray(Calls{pathCall()} + kDownloadSwitches
                                             + Calls{"DateRange_StartValue=03-02-18 21:04:05 DST",
                                                     "DateRange_EndValue=28-01-18 06:07:08 DST",
                                                     "download_ANAF_DTRange()"}
                                             + kSwitchesPutBack));
    EXPECT_TRUE(desktop.explored.isEmpty()) << "the box is unticked";
    EXPECT_TRUE(desktop.boxes.empty());
    expectAtRest();
}

TEST_F(AnafDownloadTest, ReversedZRangeGoesAsItStands)
{
    window->ed_StartZReport->setText(QStringLiteral("9"));
    window->ed_EndZReport->setText(QStringLiteral("-3"));
    const Calls calls = download();
    EXPECT_THAT(Calls(calls.begin() + 4, calls.begin() + 6),
                ElementsAre("zRange_StartValue=9", "zRange_EndValue=-3"));
}

TEST_F(AnafDownloadTest, EachFailedStepEndsWithTheDriversMessageAndTheSwitchesBack)
{
    const Calls steps = Calls{pathCall()} + kDownloadSwitches
                        + Calls{"zRange_StartValue=1", "zRange_EndValue=2", "download_ANAF_ZRange()"};
    const std::pair<const char*, size_t> failures[] = {
        {"set_Download_Path", 0},        {"set_CommunicationEvents", 1}, {"set_FirstProgressEvents", 2},
        {"set_SecondProgressEvents", 3}, {"download_ANAF_ZRange", 6},
    };
    for (const auto& [operation, failingStep] : failures) {
        SCOPED_TRACE(operation);
        desktop.boxes.clear();
        desktop.explored.clear();
        driver.lastError = u"Failed at " + QString::fromLatin1(operation).toStdU16String();
        driver.queueResult(operation, -111);

        EXPECT_THAT(download(), ElementsAreArray(Calls(steps.begin(), steps.begin() + failingStep + 1)
                                                 + Calls{"lastError_Message()"} + kSwitchesPutBack));

        EXPECT_EQ(window->device.error_Code, -111);
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].text, QStringLiteral("Failed at ") + operation);
        EXPECT_EQ(desktop.boxes[0].buttons, QList<MessageButton>{MessageButton::Ok});
        EXPECT_TRUE(desktop.explored.isEmpty());
        expectAtRest();
    }
}

// A range without files shows the driver's words as any failure does, and leaves one line in the log.
TEST_F(AnafDownloadTest, ARangeWithoutFilesIsToldInTheLogToo)
{
    driver.lastError = u"General error in fiscal device: There are no recordsfound (code -100005)";
    driver.queueResult("download_ANAF_ZRange", protocol::error::kNoRecords);
    const QString logBefore = window->Memo2->toPlainText();
    download();
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const QStringList added
        = window->Memo2->toPlainText().mid(logBefore.size()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(added.size(), 1) << added.join(u'\n').toStdString();
    EXPECT_THAT(
        added[0].toStdString(),
        testing::EndsWith("ANAF download: the register has no files in the range asked for (General error "
                          "in fiscal device: There are no recordsfound (code -100005))"));
    expectAtRest();
}

TEST_F(AnafDownloadTest, ZFieldThatIsNoNumberStopsBeforeTheDownload)
{
    // The start already reached the driver when only the end fails; error_Code keeps the 0 of the last
    // switch set-up, so no driver message comes and the folder opens before the error is shown.
    struct Case {
        const char* start;
        const char* end;
        Calls written;
    };
    const Case cases[] = {
        {"1", "", {"zRange_StartValue=1"}},
        {"4", "2147483648", {"zRange_StartValue=4"}},
        {"", "2", {}},
        {"x7", "2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end);
        window->device.error_Code = 0;
        desktop.boxes.clear();
        desktop.explored.clear();
        window->ed_StartZReport->setText(QString::fromLatin1(c.start));
        window->ed_EndZReport->setText(QString::fromLatin1(c.end));

        EXPECT_THAT(download(),
                    ElementsAreArray(Calls{pathCall()} + kDownloadSwitches + c.written + kSwitchesPutBack));

        EXPECT_EQ(window->device.error_Code, 0);
        EXPECT_THAT(desktop.explored, ElementsAre(folder));
        ASSERT_EQ(desktop.boxes.size(), 1u) << "the default error box alone";
        EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
        EXPECT_THAT(desktop.boxes[0].text.toStdString(), testing::HasSubstr("is not a valid integer"));
        expectAtRest();
    }
}

TEST_F(AnafDownloadTest, NewFolderIsCreatedWithItsParentsBeforeTheDriverGetsIt)
{
    folder = prefix.filePath(QStringLiteral("shop/files/anaf 2018"));
    desktop.nextFolder = folder;
    // The driver refuses the folder: whatever exists afterwards was made by the click itself.
    driver.queueResult("set_Download_Path", 7);
    const Calls calls = download();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), pathCall());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    expectAtRest();
}

TEST_F(AnafDownloadTest, CancelledPromptReportsNothingAndPutsTheSwitchesBack)
{
    // Whatever an earlier action left behind belongs to that action, not to this click.
    window->device.error_Code = -5;
    driver.lastError = u"an old failure";
    desktop.nextFolder.reset();
    for (bool earlierFailure : {true, false}) {
        window->device.error_Code = earlierFailure ? -5 : 0;
        EXPECT_THAT(download(), ElementsAreArray(kSwitchesPutBack));
        EXPECT_TRUE(desktop.boxes.empty());
        EXPECT_TRUE(desktop.explored.isEmpty());
        EXPECT_EQ(window->device.error_Code, earlierFailure ? -5 : 0);
        EXPECT_EQ(window->anafDownload->folderText(), "c:\\zorva4anaf");
        expectAtRest();
    }
}

TEST_F(AnafDownloadTest, EmptyFolderPathRaisesAfterTheClosingSteps)
{
    window->device.error_Code = -5;
    desktop.nextFolder = QString();
    EXPECT_THAT(download(), ElementsAreArray(kSwitchesPutBack));
    ASSERT_EQ(desktop.boxes.size(), 1u) << desktop.boxTexts().join(" | ").toStdString();
    EXPECT_EQ(desktop.boxes[0].text, "Unable to create directory.");
    EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(desktop.explored.isEmpty());
    expectAtRest();
}

TEST_F(AnafDownloadTest, DriverErrorDuringTheDownloadComesAfterTheClosingSteps)
{
    window->chbx_OpenFolderAfterDownload->setChecked(false);
    driver.raiseOn("download_ANAF_ZRange", "The link to the register is gone");
    EXPECT_THAT(download(),
                ElementsAreArray(Calls{pathCall()} + kDownloadSwitches
                                 + Calls{"zRange_StartValue=1", "zRange_EndValue=2", "download_ANAF_ZRange()"}
                                 + kSwitchesPutBack));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"The link to the register is gone."});
    expectAtRest();
}

// An error raised at steps 4 to 8. Until set_Download_Path has answered, error_Code holds what an
// earlier action left there: that is not this click's to report, so neither the driver's message nor
// the folder follows, only the error. From then on error_Code is this click's own 0, and the folder
// opens before the error, as after a Z field that is no number.
TEST_F(AnafDownloadTest, ErrorRaisedAtEachStepReportsOnlyWhatThisClickStored)
{
    struct Case {
        const char* operation;
        size_t callsMade; // of the path, the three switch set-ups, the two Z values and the download
        size_t putBackCalls; // a switch set-up that raises raises again when it puts the switches back
        bool folderOpens;
    };
    const Case cases[] = {
        {"set_Download_Path", 1, 3, false},      {"set_CommunicationEvents", 2, 1, true},
        {"set_FirstProgressEvents", 3, 2, true}, {"set_SecondProgressEvents", 4, 3, true},
        {"zRange_StartValue", 5, 3, true},       {"zRange_EndValue", 6, 3, true},
        {"download_ANAF_ZRange", 7, 3, true},
    };
    const Calls steps = Calls{pathCall()} + kDownloadSwitches
                        + Calls{"zRange_StartValue=1", "zRange_EndValue=2", "download_ANAF_ZRange()"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        window->device.error_Code = -5;
        driver.lastError = u"an earlier action's failure";
        desktop.boxes.clear();
        desktop.explored.clear();
        driver.raiseOn(c.operation, "The driver broke down");

        EXPECT_THAT(download(), ElementsAreArray(Calls(steps.begin(), steps.begin() + c.callsMade)
                                                 + Calls(kSwitchesPutBack.begin(),
                                                         kSwitchesPutBack.begin() + c.putBackCalls)));

        EXPECT_EQ(desktop.boxTexts(), QStringList{"The driver broke down."}) << "the error alone";
        EXPECT_EQ(desktop.explored, c.folderOpens ? QStringList{folder} : QStringList{});
        EXPECT_EQ(window->device.error_Code, c.folderOpens ? 0 : -5);
        EXPECT_TRUE(window->btn_Download->isEnabled());
        EXPECT_FALSE(window->btn_CancelDownload->isEnabled());
        driver.stopRaising(c.operation);
    }
}

TEST_F(AnafDownloadTest, FailureReadingTheSwitchesRestoresTheButtons)
{
    driver.raiseOn("active_OnWait", "The driver does not answer");
    driver.calls.clear();
    window->btn_Download->click();
    EXPECT_THAT(driver.calls,
                ElementsAre("active_OnSendCommand()", "active_OnReceiveAnswer()", "active_OnWait()"));
    EXPECT_TRUE(desktop.folderRequests.empty());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"The driver does not answer."});
    expectAtRest();

    driver.stopRaising("active_OnWait");
    window->btn_Download->click();
    EXPECT_EQ(desktop.folderRequests.size(), 1u) << "the button works again";
}

} // namespace
} // namespace plukora::test
