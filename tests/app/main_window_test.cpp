/*
 * Runs the real window against a recording driver and a fake desktop, and checks what an operator
 * would see and what the driver was told. A test puts its settings in place first, because start()
 * builds and shows the window from them and, in resident mode, START then opens the link at once.
 * After that it clicks, types or closes, and reads the fields, driver.calls and desktop.boxes. The
 * driver and the desktop belong to the fixture and outlast a window, so a record left by START or
 * by an earlier window stays until a test clears it.
 */
#include "tests/app/window_fixture.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "platform/format_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTimeEdit>
#include <QWindow>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;

enum class Screen { Lan, Serial, Anaf };

// Adds the three flags as 0 or 1, so two screens at once, or none, fail the test. isVisible() also
// needs the window itself shown, so call this after start(). With no screen visible the answer
// would still be Anaf, which is why the sum is checked first.
Screen visibleScreen(const TPlukora& w)
{
    EXPECT_EQ(w.Panel1->isVisible() + w.GroupBox1->isVisible() + w.GroupBox2->isVisible(), 1);
    return w.Panel1->isVisible() ? Screen::Lan : w.GroupBox1->isVisible() ? Screen::Serial : Screen::Anaf;
}

TEST_F(WindowTest, NoSettingsFileStartsInResidentModeWithDefaults)
{
    TPlukora& w = start();
    EXPECT_EQ(visibleScreen(w), Screen::Serial);
    EXPECT_EQ(w.settings.sscaredude, "4");
    EXPECT_EQ(w.ed_COMPort->text(), "1");
    EXPECT_EQ(w.ed_BaudRate->text(), "115200");
    EXPECT_EQ(w.Edit2->text(), "c:\\zorvawest\\datecs\\");
    EXPECT_EQ(w.Edit5->text(), "5000");
    for (const RegisterSlot& slot : w.registerSlots) {
        EXPECT_FALSE(slot.checkBox->isChecked());
        EXPECT_EQ(slot.ipField->text(), "");
        EXPECT_EQ(slot.portField->text(), "");
    }
    EXPECT_EQ(w.device.plukora_filename, "c:\\zorvawest\\datecs\\__plukora.txt");
    EXPECT_EQ(w.device.ok, "D"); // START at show time opened the link
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(WindowTest, LanModeFillsTheSlotsFromTheFile)
{
    writeSettings({{"ssip1", "10.0.0.11"},
                   {"ssport1", "4001"},
                   {"ssk1", "D"},
                   {"ssip2", "10.0.0.12"},
                   {"ssport2", "4002"},
                   {"ssk2", "d"},
                   {"ssip6", "10.0.0.16"},
                   {"ssk6", "D"},
                   {"sscom", "3"},
                   {"ssbaud", "9600"},
                   {"ssfiledir", "c:\\data"},
                   {"sstimer", "1000"},
                   {"sscaredude", "2"}});
    TPlukora& w = start();
    EXPECT_EQ(visibleScreen(w), Screen::Lan);
    EXPECT_EQ(w.ed_IPAddress->text(), "10.0.0.11");
    EXPECT_EQ(w.ed_LANPort->text(), "4001");
    EXPECT_EQ(w.Edit1->text(), "10.0.0.12");
    EXPECT_EQ(w.Edit6->text(), "4002");
    EXPECT_EQ(w.Edit12->text(), "10.0.0.16");
    EXPECT_EQ(w.Edit14->text(), "");
    EXPECT_TRUE(w.CheckBox2->isChecked());
    EXPECT_FALSE(w.CheckBox3->isChecked()); // only an upper-case D ticks
    EXPECT_FALSE(w.CheckBox4->isChecked());
    EXPECT_TRUE(w.CheckBox7->isChecked());
    EXPECT_EQ(w.ed_COMPort->text(), "3");
    EXPECT_EQ(w.ed_BaudRate->text(), "9600");
    EXPECT_EQ(w.Edit5->text(), "1000");
    EXPECT_EQ(w.Timer1->interval(), 5000);
    // The folder and the file name are joined with nothing between them, so a setting without a
    // final backslash gives a name beside the folder, not in it.
    EXPECT_EQ(w.device.plukora_filename, "c:\\data__plukora.txt");
}

TEST_F(WindowTest, ScreenModeAndAnafToggle)
{
    // A value starts at the fifteenth character, after the padded key. The value 2 picks the LAN
    // screen; 04, 4x and an empty value fall to the serial one. In the sixth case the mode line
    // comes after the CRLF empty line and is not read, so the default 4 holds; with bare LF ends
    // the same layout is read through.
    struct Case {
        QByteArray settings;
        Screen atStart;
    } cases[] = {
        {"sscaredude    2\r\n", Screen::Lan},
        {"sscaredude    4\r\n", Screen::Serial},
        {"sscaredude    04\r\n", Screen::Serial},
        {"sscaredude    4x\r\n", Screen::Serial},
        {"sscaredude\r\n", Screen::Serial},
        {"sscom         1\r\n\r\nsscaredude    2\r\n", Screen::Serial}, // the empty line ends the settings
        {"sscom         1\n\nsscaredude    2\n", Screen::Lan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.toStdString());
        writeSettingsBytes(c.settings);
        TPlukora& w = start();
        EXPECT_EQ(visibleScreen(w), c.atStart);
        w.Button14->click();
        EXPECT_EQ(visibleScreen(w), Screen::Anaf);
        EXPECT_EQ(w.GroupBox2->pos(), QPoint(8, 0));
        w.Button14->click();
        EXPECT_EQ(visibleScreen(w), Screen::Serial); // the way back always leads to the serial screen
        w.Button14->click();
        w.Button14->click();
        EXPECT_EQ(visibleScreen(w), Screen::Serial);
    }
}

TEST_F(WindowTest, StopClosesReleasesAndEnds)
{
    TPlukora& w = start();
    // START has already made its own calls; without this they would stand before the two expected
    // ones, as ElementsAre compares the whole list.
    driver.calls.clear();
    w.Button6->click();
    EXPECT_THAT(driver.calls, ElementsAre("close_Connection()", "release")); // bound by START at show time
    EXPECT_EQ(desktop.endCount, 1);
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(WindowTest, StopWithAFailingDriverKeepsTheProgramRunning)
{
    // The first case fails inside the call that closes the link, the second because no driver can
    // be bound. In both the exception must leave the handler before the program is told to end, so
    // endCount stays 0.
    struct Case {
        std::function<void(FakeDriver&)> breakIt;
        QString text;
    } cases[] = {
        {[](FakeDriver& d) { d.raiseOn("close_Connection", "The RPC server is unavailable"); },
         "The RPC server is unavailable."},
        {[](FakeDriver& d) { d.bindable = false; },
         "DefaultInterface is NULL. Component is not connected to Server. You must call \"Connect\" or "
         "\"ConnectTo\" before this operation."},
    };
    for (const Case& c : cases) {
        FakeDesktop& d = desktop;
        d.boxes.clear();
        // A fresh driver removes the fault of the case before; the new fault must be in place
        // before start(), because the window binds at show time.
        driver = FakeDriver();
        c.breakIt(driver);
        TPlukora& w = start();
        d.boxes.clear(); // START at show time meets the same broken driver
        w.Button6->click();
        EXPECT_EQ(d.endCount, 0);
        ASSERT_EQ(d.boxes.size(), 1u);
        EXPECT_EQ(d.boxes[0].text, c.text);
        EXPECT_EQ(d.boxes[0].icon, MessageIcon::Stop);
        EXPECT_EQ(d.boxes[0].caption, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
        EXPECT_THAT(d.boxes[0].buttons, ElementsAre(MessageButton::Ok));
        EXPECT_TRUE(w.isVisible());
    }
}

TEST_F(WindowTest, CloseReleasesTheDriverOrStaysOpenWhenItRaises)
{
    TPlukora& w = start();
    driver.calls.clear();
    EXPECT_TRUE(w.close());
    EXPECT_THAT(driver.calls, ElementsAre("close_Connection()", "release")); // bound by START at show time

    // Set after the first window has closed, so only the second meets the fault. The boxes are not
    // cleared after start(), so the single text also shows that starting raised none.
    driver.raiseOn("close_Connection", "Access denied");
    TPlukora& again = start();
    EXPECT_FALSE(again.close());
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Access denied."});
}

TEST_F(WindowTest, DefaultErrorBoxAddsAFullStopAfterLettersAndDigits)
{
    TPlukora& w = start();
    // The cases fit a comparison of the last character with the full stop's own code, 0x2E: '/' is
    // 0x2F and gets a stop, '-' is 0x2D and does not, nor do '!' and ')', which lie lower still.
    // An empty message stays empty.
    struct Case {
        const char* message;
        const char* shown;
    } cases[] = {{"abc", "abc."},      {"abc.", "abc."}, {"Eroare 12", "Eroare 12."},
                 {"Gata !", "Gata !"}, {"(x)", "(x)"},   {"", ""},
                 {"a-", "a-"},         {"a/", "a/."}};
    for (const Case& c : cases) {
        desktop.boxes.clear();
        w.runHandler([&] { throw ConversionError(c.message); });
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].text, c.shown) << c.message;
    }
}

TEST_F(WindowTest, DesignValuesOfTheControls)
{
    TPlukora& w = start();
    EXPECT_EQ(w.windowTitle(), "Plukora  " PLUKORA_VERSION);
    EXPECT_EQ(w.size(), QSize(668, 456));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(w.Button5->geometry(), QRect(377, 391, 128, 53));
    EXPECT_EQ(w.GroupBox1->geometry(), QRect(8, -2, 652, 387));
    EXPECT_EQ(w.Memo2->geometry(), QRect(320, 17, 319, 360));
    EXPECT_EQ(w.Edit9->geometry(), QRect(97, 144, 96, 21));
    EXPECT_EQ(w.Memo1->document()->blockCount(), 14);
    // Blocks count from 0, so 5 is the sixth line and 12 the thirteenth of 14; the space that ends
    // block 12 is part of the text.
    EXPECT_EQ(w.Memo1->document()->findBlockByNumber(5).text(), "Casa gata                         = verde");
    EXPECT_EQ(w.Memo1->document()->findBlockByNumber(12).text(), "setari initiale ");
    EXPECT_EQ(w.Memo2->document()->blockCount(), 1); // one empty line, as the log starts
    EXPECT_EQ(w.Memo2->toPlainText(), "");
    EXPECT_EQ(w.cbx_RangeType->currentText(), "Z reports");
    EXPECT_EQ(w.dtp_StartDate->date(), QDate(2018, 1, 28));
    EXPECT_EQ(w.dtp_EndTime->time(), QTime(23, 59, 59));
    EXPECT_FALSE(w.btn_CancelDownload->isEnabled());
    EXPECT_FALSE(w.Edit3->isEnabled());
    // Off as created; START enables it at show time in resident mode.
    EXPECT_FALSE(TPlukora(desktop, paths(), driver.binder()).Timer1->enabled());
    // isHidden() is true for a control hidden by itself; isVisible() would be false as well for
    // one whose screen is merely not shown, and would prove less.
    for (QPushButton* hidden : {w.Button9, w.Button2, w.Button3, w.Button1, w.Button7, w.Button8, w.Button4})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_EQ(w.focusWidget(), w.Button5);
    EXPECT_EQ(w.Button5->nextInFocusChain(), w.Button6);
}

TEST_F(WindowTest, FormCreateSetsTheProgramWideFormats)
{
    // The formats are shared by the whole process, and an earlier test's window may have set them.
    // Without this reset the checks could pass even if start() set nothing.
    programFormats() = FormatSettings(); // as the process starts, before any window
    start();
    const FormatSettings& formats = programFormats();
    EXPECT_EQ(QString(formats.dateSeparator).toStdString(), ".");
    EXPECT_EQ(QString(formats.timeSeparator).toStdString(), ":");
    EXPECT_EQ(QString(formats.decimalSeparator).toStdString(), ".");
    EXPECT_EQ(formats.shortDateFormat.toStdString(), "dd.mm.yyyy");
    EXPECT_EQ(formats.longDateFormat.toStdString(), "dd.mm.yyyy");
    EXPECT_EQ(formats.shortTimeFormat.toStdString(), "hh:mm:ss:zzz");
    EXPECT_EQ(formats.longTimeFormat.toStdString(), "hh:mm:ss:zzz");

    // 5 ms must read 005, and hours below ten keep their zero. One millisecond past midnight still
    // shows the time; midnight itself drops it, leaving ten characters instead of twenty-three.
    struct Case {
        QDateTime when;
        const char* text;
    } cases[] = {
        {{QDate(2018, 3, 5), QTime(14, 23, 7, 45)}, "05.03.2018 14:23:07:045"},
        {{QDate(2018, 12, 31), QTime(8, 7, 6, 5)}, "31.12.2018 08:07:06:005"},
        {{QDate(2018, 1, 9), QTime(23, 59, 59, 999)}, "09.01.2018 23:59:59:999"},
        {{QDate(2018, 1, 9), QTime(0, 0, 0, 1)}, "09.01.2018 00:00:00:001"},
        {{QDate(2018, 1, 9), QTime(0, 0)}, "09.01.2018"}, // exactly midnight: the date alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateTimeText(c.when).toStdString(), c.text);
}

TEST_F(WindowTest, LogLinesGoAfterTheMemosStartingEmptyLine)
{
    TPlukora& w = start();
    driver.lastError = u"Port busy";
    appendPlainLogLine(w.device);
    EXPECT_EQ(w.Memo2->toPlainText().toStdString(), "\n05.03.2018 14:23:07:045 = Port busy");

    // 61 seconds move both the minute and the second: 14:23:07 becomes 14:24:08. The coded line
    // takes its number from the device and its text from the driver, and has no milliseconds,
    // unlike the plain one. An empty text still leaves the second equals sign and its space.
    desktop.clock = desktop.clock.addSecs(61);
    w.device.error_Code = -3;
    driver.lastError = u"";
    appendCodedLogLine(w.device);
    EXPECT_EQ(w.Memo2->toPlainText().toStdString(),
              "\n05.03.2018 14:23:07:045 = Port busy\n05.03.2018 14:24:08 = -3 = ");
    EXPECT_EQ(w.Memo2->document()->blockCount(), 3);
}

// Gives the window the keyboard, as a click on it would, so that focus moves as for an operator.
void activate(TPlukora& w)
{
    w.activateWindow();
    // Activation comes later, from the window system. Until then QApplication::focusWidget() is
    // null and the keys would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

QStringList names(const std::vector<QWidget*>& widgets)
{
    QStringList list;
    for (const QWidget* widget : widgets)
        list << (widget ? widget->objectName() : QStringLiteral("(none)"));
    return list;
}

TEST_F(WindowTest, TabWalksTheLayoutOrderThroughTheMemos)
{
    // Hidden and disabled controls take no focus: the transfer buttons, Button4, Edit3, Edit4, the
    // screens that are not shown.
    struct Case {
        const char* mode;
        std::function<std::vector<QWidget*>(TPlukora&)> order;
    } cases[] = {
        {"2",
         [](TPlukora& w) {
             // Button5 stands first and last because the walk is a full circle: 23 names, 22
             // presses of Tab.
             return std::vector<QWidget*>{w.Button5,   w.Button6,   w.CheckBox2, w.CheckBox3,    w.CheckBox4,
                                          w.CheckBox5, w.CheckBox6, w.CheckBox7, w.ed_IPAddress, w.ed_LANPort,
                                          w.Edit1,     w.Edit6,     w.Edit7,     w.Edit8,        w.Edit9,
                                          w.Edit10,    w.Edit11,    w.Edit12,    w.Edit13,       w.Edit14,
                                          w.Memo1,     w.Button14,  w.Button5};
         }},
        {"3",
         [](TPlukora& w) {
             return std::vector<QWidget*>{
                 w.Button5,    w.Button6,     w.btn_StopConnection, w.btn_OpenConnection,
                 w.ed_COMPort, w.ed_BaudRate, w.CheckBox1,          w.Edit5,
                 w.Edit2,      w.Memo2,       w.Button10,           w.Button11,
                 w.Button12,   w.Button13,    w.Button14,           w.Button5};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        writeSettings({{"sscaredude", c.mode}});
        TPlukora& w = start();
        activate(w);
        const std::vector<QWidget*> expected = c.order(w);

        // Shift+Tab must visit the same controls backwards; as the list begins and ends with
        // Button5, its plain reversal is the expected walk.
        for (const bool forward : {true, false}) {
            std::vector<QWidget*> seen{w.Button5};
            w.Button5->setFocus();
            for (size_t step = 1; step < expected.size(); ++step) {
                // The key goes to whatever holds the focus now, memos included: one that kept the
                // Tab for itself would show up twice running in the list.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                                forward ? Qt::NoModifier : Qt::ShiftModifier);
                seen.push_back(QApplication::focusWidget());
            }
            std::vector<QWidget*> wanted = expected;
            if (!forward)
                std::reverse(wanted.begin(), wanted.end());
            EXPECT_EQ(names(seen).join(u' ').toStdString(), names(wanted).join(u' ').toStdString())
                << (forward ? "Tab" : "Shift+Tab");
        }
        EXPECT_EQ(w.Memo2->toPlainText().toStdString(), ""); // no tab was typed into the log
        EXPECT_FALSE(w.Memo1->toPlainText().contains(u'\t'));
    }
}

TEST_F(WindowTest, DigitsOnlyFieldsRefuseTypedNonDigitsWhateverTheyHold)
{
    writeSettings({{"sscom", "COM1"}, {"sscaredude", "2"}});
    TPlukora& w = start();
    activate(w);
    ASSERT_EQ(w.ed_COMPort->text(), "COM1"); // text from the settings is taken as it stands

    // End puts the cursor after the text, so the typing is added to it. Of the seven keys only 2
    // and 3 are digits, and COM1 becomes COM123.
    auto typeInto = [](QLineEdit* field) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, "a2 -x3.");
        return field->text();
    };
    // The LAN programming screen first, then the ANAF screen, then the serial screen.
    for (RegisterSlot& slot : w.registerSlots) {
        slot.portField->setText(QStringLiteral("COM1"));
        EXPECT_EQ(typeInto(slot.portField).toStdString(), "COM123")
            << slot.portField->objectName().toStdString();
    }
    w.ed_IPAddress->setText(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(typeInto(w.ed_IPAddress).toStdString(), "10.0.0.1a2 -x3."); // the IP fields take any text

    w.Button14->click();
    for (QLineEdit* field : {w.ed_StartZReport, w.ed_EndZReport}) {
        field->setText(QStringLiteral("COM1"));
        EXPECT_EQ(typeInto(field).toStdString(), "COM123") << field->objectName().toStdString();
    }

    // The way back leads to the serial screen though the program started in LAN mode; its fields
    // can take the focus only now. ed_COMPort still holds the COM1 of the settings.
    w.Button14->click();
    EXPECT_EQ(typeInto(w.ed_COMPort).toStdString(), "COM123");
    QTest::keyClick(w.ed_COMPort, Qt::Key_Backspace); // editing keys still work
    QTest::keyClick(w.ed_COMPort, Qt::Key_Home);
    QTest::keyClick(w.ed_COMPort, Qt::Key_Delete);
    // COM123 loses its 3 to Backspace, then Home and Delete take the C.
    EXPECT_EQ(w.ed_COMPort->text().toStdString(), "OM12");
    for (QLineEdit* field : {w.ed_BaudRate, w.Edit5}) {
        field->setText(QStringLiteral("COM1"));
        EXPECT_EQ(typeInto(field).toStdString(), "COM123") << field->objectName().toStdString();
    }
    w.Edit2->setText(QStringLiteral("c:\\in\\"));
    EXPECT_EQ(typeInto(w.Edit2).toStdString(), "c:\\in\\a2 -x3."); // the watched directory takes any text
}

TEST_F(WindowTest, WindowIsCentredOnTheWorkAreaWithItsFrame)
{
    TPlukora& w = start();
    const QRect area = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    EXPECT_EQ(frame.size(), w.size().grownBy(w.windowHandle()->frameMargins()));
    // Half the spare room goes on each side, measured from the work area's own corner, which need
    // not be 0,0. A frame 668 wide on an area 1920 wide starts 626 in: (1920 - 668) / 2.
    EXPECT_EQ(frame.topLeft(), QPoint(area.left() + (area.width() - frame.width()) / 2,
                                      area.top() + (area.height() - frame.height()) / 2));
}

} // namespace
} // namespace plukora::test
