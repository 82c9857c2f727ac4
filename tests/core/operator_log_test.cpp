/*
 * Checks the text of the two operator log lines and of the driver's message box. Each test puts a
 * clock, an error code and a driver message into the fixture's fakes, calls the function on the
 * shared state, then reads what the recording log or the fake desktop received.
 */
#include "core/operator_log.h"
#include "platform/format_settings.h"
#include "tests/core/device_fixture.h"

#include <limits>

namespace plukora::test {
namespace {

// The formats are shared by the whole process, so they are saved before being pinned and put back
// afterwards; otherwise later tests would inherit them.
class OperatorLogTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        m_saved = programFormats();
        FormatSettings& formats = programFormats();
        formats.shortDateFormat = QStringLiteral("dd.mm.yyyy");
        formats.longTimeFormat = QStringLiteral("hh:mm:ss:zzz");
        formats.dateSeparator = u'.';
        formats.timeSeparator = u':';
    }
    void TearDown() override { programFormats() = m_saved; }

private:
    FormatSettings m_saved;
};

struct LogCase {
    QDateTime when;
    int32_t code;
    std::u16string message;
    QString coded;
    QString plain;
};

TEST_F(OperatorLogTest, LinesReadClockCodeAndMessageAtTheMoment)
{
    // At 45 ms past 08:07:06 the coded line stops at the seconds, while the plain line ends in
    // ":045". One millisecond past midnight the coded line still shows 00:00:00, so the date
    // stands alone for an exact midnight, not for a time that merely prints as zeros.
    const std::vector<LogCase> cases{
        {{QDate(2018, 3, 5), QTime(8, 7, 6, 45)},
         0,
         u"Eroare la deschidere",
         "05.03.2018 08:07:06 = 0 = Eroare la deschidere",
         "05.03.2018 08:07:06:045 = Eroare la deschidere"},
        {{QDate(2021, 11, 30), QTime(23, 59, 59, 999)},
         -105,
         u"",
         "30.11.2021 23:59:59 = -105 = ",
         "30.11.2021 23:59:59:999 = "},
        // Exactly midnight: the date alone, followed at once by " = ".
        {{QDate(2019, 12, 31), QTime(0, 0)},
         3,
         u"Casa închisă",
         "31.12.2019 = 3 = Casa închisă",
         "31.12.2019 = Casa închisă"},
        {{QDate(2020, 1, 1), QTime(0, 0, 0, 1)},
         std::numeric_limits<int32_t>::min(),
         u"x",
         "01.01.2020 00:00:00 = -2147483648 = x",
         "01.01.2020 00:00:00:001 = x"},
        // A message that opens with what looks like a byte-swapped mark is still shown as it is.
        {{QDate(2020, 1, 2), QTime(9, 0)},
         1,
         u"\uFFFE\u3400",
         QStringLiteral("02.01.2020 09:00:00 = 1 = \uFFFE\u3400"),
         QStringLiteral("02.01.2020 09:00:00:000 = \uFFFE\u3400")},
    };
    for (const LogCase& c : cases) {
        desktop.clock = c.when;
        state.error_Code = c.code;
        driver.lastError = c.message;
        // The log outlives a case, so it is emptied to leave just this case's pair, coded line
        // first.
        log.lines.clear();
        appendCodedLogLine(state);
        appendPlainLogLine(state);
        EXPECT_EQ(log.lines, QStringList({c.coded, c.plain}));
    }
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(OperatorLogTest, DriverMessageBoxShowsTheMessageAlone)
{
    driver.lastError = u"Timeout la citire";
    // A nonzero code is set to show that it stays out of the box's text.
    state.error_Code = -7;
    showDriverMessageBox(state);

    // An assertion that stops the test, since boxes[0] must exist below.
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const MessageBoxRequest& box = desktop.boxes[0];
    EXPECT_EQ(box.text, QStringLiteral("Timeout la citire"));
    EXPECT_EQ(box.caption, QStringLiteral("plukora_tests")); // this program's file name
    EXPECT_EQ(box.icon, MessageIcon::None);
    EXPECT_EQ(box.buttons, QList<MessageButton>{MessageButton::Ok});
    EXPECT_TRUE(log.lines.isEmpty());
}

} // namespace
} // namespace plukora::test
