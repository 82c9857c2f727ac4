/*
 * Clicks the window's open and stop buttons and checks the recorded driver calls in order, what is
 * left in ok and error_Code, the added log lines and whether the open button can be used again. A
 * test calls startIn first, which forgets the calls made at start-up, then arranges driver
 * results, clicks and compares. The driver and desktop objects outlive a window, so a loop that
 * needs a clean driver assigns {} to it before the next startIn.
 */
#include "tests/resident/serial_fixture.h"

#include "core/errors.h"
#include "resident/resident_service.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using SerialConnection = SerialWindowTest;

// The reason is asked of the driver once the open has failed, and the logged line joins stamp,
// code and reason. The stamp is a constant here, so the test relies on a fixed clock.
TEST_F(SerialConnection, FailedOpenLogsOneCodedLineAndOnlyStopEnablesTheButtonAgain)
{
    TPlukora& w = startIn("1", "3", "9600");
    driver.setResult("open_Connection", -7);
    driver.lastError = u"COM3 does not answer";

    w.btn_OpenConnection->click();
    EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)",
                                          "set_RS232(3, 9600)", "open_Connection()", "lastError_Message()"));
    EXPECT_THAT(newLogLines(), ElementsAre("05.03.2018 14:23:07 = -7 = COM3 does not answer"));
    EXPECT_EQ(w.device.ok, "N");
    EXPECT_EQ(w.device.error_Code, -7);
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled());

    // Cleared so that the next list holds the stop's calls alone: close first, then release.
    driver.calls.clear();
    w.btn_StopConnection->click();
    EXPECT_THAT(driver.calls, ElementsAre("close_Connection()", "release"));
    EXPECT_TRUE(w.btn_OpenConnection->isEnabled());
    EXPECT_EQ(w.device.ok, "N");
    EXPECT_EQ(newLogLines().size(), 1);
    EXPECT_TRUE(desktop.boxes.empty());
}

// Modes 1 and 4 must end alike, though in mode 4 the link was already opened when the window was
// shown.
TEST_F(SerialConnection, SuccessfulOpenSetsOkInSerialAndResidentMode)
{
    for (const char* mode : {"1", "4"}) {
        SCOPED_TRACE(mode);
        TPlukora& w = startIn(mode);
        // In resident mode START has opened the link at show time (and bound the driver): start over.
        driver.connected = false;
        // Emptied so that the "D" checked below comes from this opening and not from the one at
        // start-up.
        w.device.ok.clear();
        // The handler is called directly because click() does nothing on a disabled button, and
        // the opening by START may have left it disabled.
        w.btn_OpenConnectionClick(w.btn_OpenConnection);
        // In mode 1 the driver is bound by this call, in mode 4 it was bound before; without
        // "bind" one expected list fits both.
        std::erase(driver.calls, "bind");
        EXPECT_THAT(driver.calls, ElementsAre("connected_ToDevice()", "set_TransportType(1)",
                                              "set_RS232(1, 115200)", "open_Connection()"));
        EXPECT_EQ(w.device.ok, "D");
        EXPECT_EQ(w.device.error_Code, 0);
        EXPECT_TRUE(driver.connected);
        EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
        EXPECT_THAT(newLogLines(), IsEmpty());
    }
}

// A nonzero code from either setting call ends the sequence there: the code is stored, but no
// reason is asked for and open_Connection() is not reached.
TEST_F(SerialConnection, SetUpFailuresLeaveLogAndOkAlone)
{
    struct Case {
        const char* failing;
        Calls calls;
    };
    const Case cases[] = {
        {"set_TransportType", {"bind", "connected_ToDevice()", "set_TransportType(1)"}},
        {"set_RS232", {"bind", "connected_ToDevice()", "set_TransportType(1)", "set_RS232(1, 115200)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Drops the result set by the case before. Otherwise set_TransportType would still answer
        // 12 in the second case and set_RS232 would not be called.
        driver = {};
        TPlukora& w = startIn("1");
        // Preset so that a handler that cleared ok or wrote "N" would be noticed.
        w.device.ok = "D";
        driver.setResult(c.failing, 12);
        w.btn_OpenConnection->click();
        EXPECT_EQ(driver.calls, c.calls);
        EXPECT_EQ(w.device.error_Code, 12);
        EXPECT_EQ(w.device.ok, "D");
        EXPECT_THAT(newLogLines(), IsEmpty());
        EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
        EXPECT_TRUE(desktop.boxes.empty());
    }
}

// The texts are converted after set_TransportType and before set_RS232, so the recorded calls stop
// between the two.
TEST_F(SerialConnection, FieldThatHoldsNoNumberEndsInTheDefaultErrorBox)
{
    struct Case {
        const char* comPort;
        const char* baudRate;
        const char* reported; // the text the box names
    };
    // With both fields bad, the baud rate is converted first and is the one reported.
    const Case cases[] = {{"", "115200", "''"}, {"1", "fast", "'fast'"}, {"COM1", "96OO", "'96OO'"}};
    // In the last case the rate ends in two letters O, not zeros, so it fails to convert although
    // it looks like 9600.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        driver = {};
        // The box of the case before would otherwise be counted too, and the check for exactly one
        // box would fail.
        desktop.boxes.clear();
        TPlukora& w = startIn("1");
        w.ed_COMPort->setText(QString::fromLatin1(c.comPort));
        w.ed_BaudRate->setText(QString::fromLatin1(c.baudRate));
        // A value the handler has to replace: 0 is expected afterwards, although the conversion
        // raised before the port was set.
        w.device.error_Code = 99;

        w.btn_OpenConnection->click();
        ASSERT_EQ(desktop.boxes.size(), 1);
        EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);
        EXPECT_EQ(desktop.boxes[0].text, QStringLiteral("%1 is not a valid integer value.").arg(c.reported));
        EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)"));
        EXPECT_EQ(w.device.error_Code, 0);
        EXPECT_EQ(w.device.ok, "");
        EXPECT_THAT(newLogLines(), IsEmpty());
        EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
    }
}

// A link that is already open is closed before anything is set, so the new port and rate take
// effect on a fresh opening.
TEST_F(SerialConnection, OpenAfterACommandLeftTheLinkOpenReopensWithTheCurrentFields)
{
    TPlukora& w = startIn("1");
    w.Button11->click(); // opens the link and leaves it open
    ASSERT_TRUE(driver.connected);
    ASSERT_TRUE(w.btn_OpenConnection->isEnabled());

    // Both differ from the 1 and 115200 of the settings, which shows that the fields are read at
    // the click. The list below has no "bind", as the driver bound for Button11 is still held.
    w.ed_COMPort->setText("4");
    w.ed_BaudRate->setText("19200");
    driver.calls.clear();
    w.btn_OpenConnection->click();
    EXPECT_THAT(driver.calls,
                ElementsAre("connected_ToDevice()", "close_Connection()", "set_TransportType(1)",
                            "set_RS232(4, 19200)", "open_Connection()"));
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_TRUE(driver.connected);
    EXPECT_THAT(newLogLines(), IsEmpty());
}

// Here mode 2 logs a line as well, unlike its failed open in LanProgrammingModeOpensQuietly. The
// line carries 0, neither the -3 of the close nor the 5 left in error_Code.
TEST_F(SerialConnection, FailedCloseOfTheOpenLinkLogsZeroAndDoesNotReopen)
{
    for (const char* mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        driver = {};
        TPlukora& w = startIn(mode);
        driver.connected = true;
        w.device.error_Code = 5;
        // Neither "D" nor "N", so a write of either would show.
        w.device.ok = "X";
        driver.setResult("close_Connection", -3);
        driver.lastError = u"port busy";

        w.btn_OpenConnection->click();
        EXPECT_THAT(driver.calls,
                    ElementsAre("bind", "connected_ToDevice()", "close_Connection()", "lastError_Message()"));
        EXPECT_THAT(newLogLines(), ElementsAre("05.03.2018 14:23:07 = 0 = port busy"));
        EXPECT_EQ(w.device.ok, "X");
        EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
    }
}

// In this mode neither outcome touches ok or the log: after a failure the code is stored, but
// lastError_Message() is not asked for.
TEST_F(SerialConnection, LanProgrammingModeOpensQuietly)
{
    TPlukora& w = startIn("2");
    w.Button14Click(&w); // the ANAF toggle is the way to the serial screen in this mode
    w.Button14Click(&w);
    ASSERT_TRUE(w.GroupBox1->isVisible());

    driver.setResult("open_Connection", -7);
    w.btn_OpenConnection->click();
    EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)",
                                          "set_RS232(1, 115200)", "open_Connection()"));
    EXPECT_EQ(w.device.error_Code, -7);
    EXPECT_EQ(w.device.ok, "");

    // The failed open left the button disabled, and a click on a disabled button does nothing, so
    // the second try needs this stop first.
    w.btn_StopConnection->click();
    driver.setResult("open_Connection", 0);
    w.btn_OpenConnection->click();
    EXPECT_TRUE(driver.connected);
    EXPECT_EQ(w.device.ok, "");
    EXPECT_THAT(newLogLines(), IsEmpty());
    EXPECT_TRUE(desktop.boxes.empty());
}

// The -9 is neither stored nor logged, and the release follows all the same. A second stop finds
// no driver, binds one and closes and releases it again.
TEST_F(SerialConnection, StopIgnoresTheCloseResultAndBindsAgainAfterARelease)
{
    TPlukora& w = startIn("1");
    w.device.error_Code = 4;
    driver.setResult("close_Connection", -9);
    w.btn_StopConnection->click();
    w.btn_StopConnection->click();
    EXPECT_THAT(driver.calls, ElementsAre("bind", "close_Connection()", "release", "bind",
                                          "close_Connection()", "release"));
    EXPECT_EQ(w.device.error_Code, 4);
    EXPECT_TRUE(w.btn_OpenConnection->isEnabled());
    EXPECT_THAT(newLogLines(), IsEmpty());
}

// An exception from the close leaves the handler before it reaches the line that enables the
// button.
TEST_F(SerialConnection, StopWhoseCloseRaisesLeavesOpenDisabled)
{
    TPlukora& w = startIn("1");
    // Disabled by hand, so that the last check can tell whether the stop enabled it.
    w.btn_OpenConnection->setEnabled(false);
    driver.raiseOn("close_Connection", "server gone");
    w.btn_StopConnection->click();
    ASSERT_EQ(desktop.boxes.size(), 1);
    // The box adds a full stop to the text that was raised.
    EXPECT_EQ(desktop.boxes[0].text, "server gone.");
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
}

} // namespace
} // namespace plukora::test
