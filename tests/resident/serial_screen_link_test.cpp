// The serial screen's link alone, as a job of the service program uses it: each opening and each
// one-shot command says how it ended, without a window, a watched folder or a timer.
#include "resident/serial_screen_link.h"

#include "tests/core/device_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using Outcome = OneShotResult::Outcome;

// Stands in for the window: fixed field texts, and a record of whether opening is enabled. The 3
// and 115200 come back in the expected set_RS232(3, 115200).
class FieldsOnly final : public SerialScreen {
public:
    QString comPortText() const override { return QStringLiteral("3"); }
    QString baudRateText() const override { return QStringLiteral("115200"); }
    QString fileDirectoryText() const override { return {}; }
    void enableOpenConnection(bool enabled) override { openEnabled = enabled; }
    void minimizeWindow() override { }
    void showTrayIcon() override { }
    // Starts as true, so that false after a failed opening shows that the link switched it off.
    bool openEnabled = true;
};

class SerialScreenLinkTest : public DeviceFixture {
protected:
    // The empty file is there for the sake of its folder, which the command file needs.
    void SetUp() override { writeOnDriveC(QStringLiteral("plukora/.keep"), {}); }
    // Looks for the Z report's file alone, so the cases have to run OneShot::ZReport.
    bool commandFileLeft() const
    {
        return QFile::exists(state.paths.toNative(oneShotCommandFile(OneShot::ZReport).path));
    }

    FieldsOnly screen;
    // Declared after the screen it is given, as members are built in the order of their
    // declaration.
    SerialScreenLink link{state, screen};
};

struct OneShotCase {
    // Becomes the end of the test's name, so it must be unique and hold nothing but letters,
    // digits or underscores.
    const char* title;
    // Runs after lastError is set and before the command, so a case can still change anything on
    // the driver.
    std::function<void(FakeDriver&)> arrange;
    Outcome outcome;
    int32_t code;
    const char* message;
    const char* ok; // what the handler leaves in ok
};

class OneShotEnds : public SerialScreenLinkTest, public testing::WithParamInterface<OneShotCase> { };

TEST_P(OneShotEnds, WithWhatHappened)
{
    const OneShotCase& c = GetParam();
    // Set for every case, yet portRefused expects an empty message: after a refused port the
    // driver is not asked for a reason.
    driver.lastError = u"port busy";
    c.arrange(driver);
    const OneShotResult result = link.runOneShotCommand(OneShot::ZReport);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(state.ok, c.ok);
    // The file is also there when the opening failed, so it is written without waiting for a
    // working link. Of all the outcomes, Ran alone removes it.
    EXPECT_EQ(commandFileLeft(), c.outcome != Outcome::Ran) << "kept unless the register took it";
    EXPECT_EQ(desktop.boxes.size(), c.outcome == Outcome::Raised ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotEnds,
    testing::Values(OneShotCase{"ranOnAnOpenLink", [](FakeDriver& d) { d.connected = true; }, Outcome::Ran, 0,
                                "", "D"},
                    OneShotCase{"ranAfterOpening", [](FakeDriver&) {}, Outcome::Ran, 0, "", "D"},
                    OneShotCase{"openFailed", [](FakeDriver& d) { d.setResult("open_Connection", -20); },
                                Outcome::Failed, -20, "port busy", "N"},
                    OneShotCase{"portRefused", [](FakeDriver& d) { d.setResult("set_RS232", -5); },
                                Outcome::Failed, -5, "", ""},
                    OneShotCase{"registerRefused",
                                [](FakeDriver& d) {
                                    // With the link already open there is nothing to open, so the
                                    // script call is the step that fails.
                                    d.connected = true;
                                    d.setResult("execute_Script_V1", -111046);
                                },
                                Outcome::Failed, -111046, "port busy", "D"},
                    OneShotCase{"raised",
                                [](FakeDriver& d) {
                                    // The exception gives the message, without the full stop that
                                    // a box adds, and the code stays 0.
                                    d.connected = true;
                                    d.raiseOn("execute_Script_V1", "server gone");
                                },
                                Outcome::Raised, 0, "server gone", "D"}),
    [](const testing::TestParamInfo<OneShotCase>& info) { return std::string(info.param.title); });

// The outcome is given twice, in the returned value and in the device state, and the two must
// agree.
TEST_F(SerialScreenLinkTest, OpenConnectionReturnsItsOutcomeAndStoresItAsTheHandlerDoes)
{
    driver.lastError = u"port busy";
    driver.setResult("open_Connection", -20);
    LinkOpening opening = link.openConnection();
    EXPECT_EQ(opening.state, SerialOpening::OpenFailed);
    EXPECT_EQ(opening.code, -20);
    EXPECT_EQ(opening.reason, "port busy");
    EXPECT_EQ(state.ok, "N");
    EXPECT_EQ(state.error_Code, -20);
    EXPECT_FALSE(screen.openEnabled);

    // The same link opens again with no stop between, although the screen's button is disabled:
    // openConnection does not depend on it.
    driver.setResult("open_Connection", 0);
    opening = link.openConnection();
    EXPECT_TRUE(opening.opened());
    EXPECT_EQ(state.ok, "D");
}

TEST_F(SerialScreenLinkTest, InLanProgrammingModeTheOpeningAsksNoReason)
{
    // Without this call the link asks for the reason, as the test before shows. In mode 2 the
    // calls end at open_Connection(), so the reason stays empty and nothing is logged.
    link.setScreenMode(QStringLiteral("2"));
    driver.setResult("open_Connection", -7);
    const LinkOpening opening = link.openConnection();
    EXPECT_EQ(opening.state, SerialOpening::OpenFailed);
    EXPECT_EQ(opening.code, -7);
    EXPECT_TRUE(opening.reason.isEmpty());
    EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)",
                                          "set_RS232(3, 115200)", "open_Connection()"));
    EXPECT_EQ(state.ok, "");
    EXPECT_TRUE(log.lines.isEmpty());
}

} // namespace
} // namespace plukora::test
