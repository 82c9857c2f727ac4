// The transfers to the six registers and START over them, on the real window with the recording
// driver and desktop.
#include "tests/app/window_fixture.h"
#include "tests/support/paint_counter.h"

#include "core/errors.h"
#include "lan/register_programming.h"
#include "tests/support/qt_printing.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gmock/gmock.h>

#include <functional>

namespace plukora::test {
namespace {

using testing::ElementsAre;

// The address field's background tells a slot's state during START: silver is untouched, yellow is
// being worked on, lime took the table, red did not. The port field stays silver throughout.
const QColor kSilver(192, 192, 192);
const QColor kYellow(255, 255, 0);
const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);

// The path as the shop's settings write it. The program's log and device.plukora_filename are
// expected to show this form, while file access in these tests goes through paths().toNative(),
// which maps it into the test's own folder.
const QString kPluPath = QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp");
// The doubled backslashes put a literal backslash and the letter t in the file, not a tab; only
// the closing CR LF are real control characters. The text is plain ASCII, so its Latin-1 reading
// equals what the driver must receive.
const QByteArray kPluScript = "107,P\\t1\\t1\\t0\\t1\\t0\\t4.50\\t\\t20.000\\t\\t\\t\\t\\tPaine\\t\r\n";

// The driver's failure text and the two log lines the fake clock (05.03.2018 14:23:07.045) makes of it.
const QString kMessage = QStringLiteral("Link down");
const QString kPlainLine = QStringLiteral("05.03.2018 14:23:07:045 = Link down");
QString codedLine(int code)
{
    // The coded form drops the milliseconds and puts the code between two equals signs:
    // codedLine(0) gives "05.03.2018 14:23:07 = 0 = Link down". The plain form keeps ":045" and
    // has no code.
    return QStringLiteral("05.03.2018 14:23:07 = %1 = Link down").arg(code);
}

// Indexed by register number minus one. The button numbers do not follow the registers: register 1
// is Button9 and register 4 is Button1, so the order here must not be sorted. Calling through
// these pointers also goes past the click wrapper that turns an exception into a message box.
void (TPlukora::*const kHandlers[6])(QObject*) = {
    &TPlukora::Button9Click, &TPlukora::Button2Click, &TPlukora::Button3Click,
    &TPlukora::Button1Click, &TPlukora::Button7Click, &TPlukora::Button8Click,
};

// Reads the Base role, the fill behind the text of a line edit, which is the role the slot marks
// change.
QColor fieldColour(const QLineEdit* field)
{
    return field->palette().color(QPalette::Base);
}

// Fixture for single transfers and for START. A test that loops over cases drops the window first,
// then resets the driver, then calls startWith(), so that no case sees the marks, queued results
// or recorded calls of the one before. Files in the temporary prefix outlive that reset within a
// test and have to be removed by hand.
class RegisterProgramming : public WindowTest {
protected:
    // Registers 1 to 6 at 10.0.0.1 to 10.0.0.6, ports 4001 to 4006, `ticked` as "D"/"N" per slot.
    TPlukora& startWith(const char* mode, const char* ticked = "NNNNNN", const QByteArray& more = {})
    {
        static const char* const ips[] = {"ssip1", "ssip2", "ssip3", "ssip4", "ssip5", "ssip6"};
        static const char* const ports[] = {"ssport1", "ssport2", "ssport3", "ssport4", "ssport5", "ssport6"};
        static const char* const ticks[] = {"ssk1", "ssk2", "ssk3", "ssk4", "ssk5", "ssk6"};
        QByteArray text;
        auto line = [&text](const char* key, const QByteArray& value) { text += settingsLine(key, value); };
        for (int n = 0; n < 6; ++n) {
            line(ips[n], "10.0.0." + QByteArray::number(n + 1));
            line(ports[n], QByteArray::number(4001 + n));
            // `ticked` must hold at least six characters, since each position is read without a
            // length check. Anything other than 'D' counts as not ticked.
            line(ticks[n], ticked[n] == 'D' ? "D" : "N");
        }
        line("sscaredude", mode);
        // Extra settings come after the slots' and the mode's lines, as a test for ssparallel
        // needs them.
        text += more;
        writeSettingsBytes(text);
        TPlukora& w = start();
        // Set here because the tests wipe the driver before calling startWith(); a `driver = {}`
        // after this point would lose the failure text that the expected log lines are built on.
        driver.lastError = u"Link down";
        // Calls made while the window started are dropped, so a test sees just what its own click
        // or handler caused.
        driver.calls.clear();
        return w;
    }

    void writePlu() { writeFile(kPluPath, kPluScript); }
    bool pluExists() const { return QFile::exists(paths().toNative(kPluPath)); }
    // Where START keeps a table that did not reach every register, by the fake clock.
    QString keptPluPath() const
    {
        // The name carries the fake clock to the millisecond: 05.03.2018 14:23:07.045 becomes
        // 20180305-142307045. As that clock stands still, two STARTs in one test want the same
        // name.
        return paths().toNative(
            QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.failed.20180305-142307045.txt"));
    }

    // The log's lines with text, so that the memo's own first line does not count.
    QStringList logLines() const
    {
        QStringList lines = window->Memo2->toPlainText().split(u'\n');
        lines.removeAll(QString());
        return lines;
    }

    std::vector<std::string> callsAfterBinding() const
    {
        // Works on a copy, so driver.calls keeps its "bind" entries. Removing them lets a test
        // compare the whole list of calls in order without caring when the driver was bound.
        std::vector<std::string> calls = driver.calls;
        std::erase(calls, "bind");
        return calls;
    }
};

// Whatever a transfer left for the operator, as one text: log lines, or "box: <text>" for a box.
QStringList traces(const QStringList& lines, const std::vector<MessageBoxRequest>& boxes)
{
    // Log lines come first and boxes after them, whatever their order in time. That is enough
    // here, as a failure is expected to leave one trace at most.
    QStringList all = lines;
    for (const MessageBoxRequest& box : boxes) {
        // A failure box offers OK alone, unlike START's closing box, which has OK and Cancel.
        EXPECT_EQ(box.buttons, QList<MessageButton>{MessageButton::Ok});
        all << QStringLiteral("box: ") + box.text;
    }
    return all;
}

// The three points at which a transfer can fail here, in the order it reaches them: closing the
// old link, opening its own, sending the table.
enum class Failure { Close, Open, Script };

// Runs 18 combinations, three failures on six registers, each on a fresh window. The registers
// differ on purpose in this table: a change that makes their handlers share one way of reporting
// will fail here.
TEST_F(RegisterProgramming, EachRegisterReportsEachFailureInItsOwnForm)
{
    // The coded lines carry 0 and not the failing call's result: a failed close (7) and a refused
    // script (-111015) are not stored in error_Code, which is still 0 when the line is written.
    const QString plain = kPlainLine, coded = codedLine(0), box = QStringLiteral("box: Link down");
    const QString none;
    // Per register: what a failed close, a failed open and a refused script leave behind.
    const struct {
        // An empty text means the register says nothing. Register 6, the last row, shows a box for
        // a failed close, is silent on a failed open and logs a plain line for a refused script.
        QString close, open, script;
    } forms[6] = {
        {plain, plain, plain}, {plain, none, coded}, {coded, none, coded},
        {coded, none, coded},  {plain, none, coded}, {box, none, plain},
    };

    for (Failure failure : {Failure::Close, Failure::Open, Failure::Script}) {
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE(testing::Message() << "register " << n + 1 << ", failure " << int(failure));
            window.reset();
            driver = {};
            desktop.boxes.clear();
            TPlukora& w = startWith("2");
            writePlu();
            driver.connected = true; // a link left open by an earlier transfer
            // Lines already in the log are counted first, and only what follows them is compared.
            const QStringList logBefore = logLines();
            QString expected;
            int expectedCode = 0;
            // The link ends open in two of the three cases: after a failed close the old one is
            // still there, and after a refused script the new one is left open. Only a failed
            // open, coming after a close that worked, leaves none.
            bool linkAfter = true;
            switch (failure) {
            case Failure::Close:
                driver.setResult("close_Connection", 7);
                expected = forms[n].close;
                break;
            case Failure::Open:
                driver.setResult("open_Connection", -104);
                expected = forms[n].open;
                // Of the three failures, the failed open is the one whose result ends up in
                // device.error_Code.
                expectedCode = -104;
                linkAfter = false;
                break;
            case Failure::Script:
                driver.setResult("execute_Script_V1", -111015);
                expected = forms[n].script;
                break;
            }

            std::invoke(kHandlers[size_t(n)], w, &w);

            const QStringList logAfter = logLines();
            EXPECT_THAT(traces(logAfter.mid(logBefore.size()), desktop.boxes),
                        expected.isEmpty() ? QStringList{} : QStringList{expected});
            EXPECT_EQ(w.device.ok, "N");
            EXPECT_EQ(w.device.error_Code, expectedCode);
            EXPECT_EQ(driver.connected, linkAfter);
            EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
            const auto calls = callsAfterBinding();
            // Choosing the transport is the first step after the close, so its absence shows that
            // a link which would not close ended the transfer there, and its presence that the
            // other two failures came later.
            const bool setUp = std::find(calls.begin(), calls.end(), "set_TransportType(2)") != calls.end();
            EXPECT_EQ(setUp, failure != Failure::Close);
        }
    }
}

// Register 2 is silent in its own forms on a failed connection and on a set-up the driver refuses:
// whatever the failure, the slot that ends red gets one line naming its register, address, port and
// why, and START ends with the count of registers that took the table.
TEST_F(RegisterProgramming, StartGivesEachRedSlotOneLineNamingItsRegisterAndWhy)
{
    const QString where = QStringLiteral("Register 2 (IP 10.0.0.2, port 4002) did not take the PLU table: ");
    const struct {
        const char* name;
        // Runs after the window is up and the PLU file is written, so a case can change a field,
        // remove the file or set a driver result without having it overwritten.
        std::function<void(TPlukora&)> arrange;
        QString line; // empty: the register took the table
    } cases[] = {
        {"took it", [](TPlukora&) {}, {}},
        {"no connection", [this](TPlukora&) { driver.setResult("open_Connection", -104); },
         where + "cannot connect (-104: Link down)"},
        {"empty address",
         [this](TPlukora& w) {
             // Two blanks count as no address. The driver fails with the same -104 as in the case
             // of no connection, but the line then blames the empty address and leaves out "IP".
             w.registerSlots[1].ipField->setText(QStringLiteral("  "));
             driver.setResult("open_Connection", -104);
         },
         QStringLiteral("Register 2 (no IP address, port 4002) did not take the PLU table: its IP address is "
                        "empty (-104: Link down)")},
        {"transport refused", [this](TPlukora&) { driver.setResult("set_TransportType", 5); },
         where + "the driver refused the TCP/IP link (5: Link down)"},
        {"address refused", [this](TPlukora&) { driver.setResult("set_TCPIP", 6); },
         where + "the driver refused the address (6: Link down)"},
        {"old link stuck",
         [this](TPlukora&) {
             // The close is only asked for when a link is open, so both settings are needed. Its
             // result 7 does not appear in the expected line, unlike the codes of the other
             // refused steps.
             driver.connected = true;
             driver.setResult("close_Connection", 7);
         },
         where + "the link left open before could not be closed: Link down"},
        {"refused by the register", [this](TPlukora&) { driver.setResult("execute_Script_V1", -111015); },
         where + "the register refused the table (-111015: Link down)"},
        {"no PLU file", [this](TPlukora&) { QFile::remove(paths().toNative(kPluPath)); },
         where + "Cannot open file \"c:\\zorvaerp\\datecs\\__zorva2datecs.inp\". "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        driver = {};
        desktop.boxes.clear();
        // Only register 2 is ticked, which is why the closing count is out of 1 in each case.
        TPlukora& w = startWith("2", "NDNNNN");
        writePlu();
        c.arrange(w);

        w.Button5->click();

        QStringList registerLines;
        for (const QString& line : logLines()) {
            // The spaces and equals sign pick out START's own lines. Taking everything after the
            // first " = " removes the time stamp and keeps the rest whole, even if the text holds
            // another equals sign.
            if (line.contains(QStringLiteral(" = Register ")))
                registerLines << line.section(QStringLiteral(" = "), 1);
        }
        if (c.line.isEmpty()) {
            EXPECT_THAT(registerLines, ElementsAre());
        } else {
            ASSERT_EQ(registerLines.size(), 1) << logLines().join(u'\n').toStdString();
            // Compared by its beginning, since the line for a PLU file that cannot be opened goes
            // on with a reason after the file name.
            EXPECT_TRUE(registerLines[0].startsWith(c.line)) << registerLines[0].toStdString();
        }
        // The count has to be the last line, after the line for the red slot: 1 of 1 when no
        // failure line is expected, otherwise 0 of 1.
        EXPECT_EQ(
            logLines().last(),
            QStringLiteral("05.03.2018 14:23:07:045 = START: %1 of 1 ticked registers took the PLU table")
                .arg(c.line.isEmpty() ? 1 : 0));
    }
}

TEST_F(RegisterProgramming, TransferClosesTheOpenLinkOpensItsOwnAndLeavesItOpen)
{
    TPlukora& w = startWith("2");
    writePlu();
    driver.connected = true;
    // A stale code and another file name are planted here, so the checks below prove that the
    // transfer resets the one to 0 and replaces the other.
    w.device.error_Code = 99;
    w.device.plukora_filename = "c:\\plukora\\in\\__plukora.txt";

    w.Button3Click(&w);

    // The whole sequence in order: the old link is closed before the transport and address are
    // set, and the script follows the open. There is no close at the end, so the next transfer
    // finds this link open and must close it itself.
    EXPECT_THAT(callsAfterBinding(),
                ElementsAre("connected_ToDevice()", "close_Connection()", "set_TransportType(2)",
                            "set_TCPIP(10.0.0.3, 4003)", "open_Connection()", "execute_Script_V1(0)"));
    ASSERT_EQ(driver.scripts.size(), 1u);
    // The driver gets the table as UTF-16 text with its backslash escapes and CR LF unchanged.
    EXPECT_EQ(driver.scripts[0], QString::fromLatin1(kPluScript).toStdU16String());
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_EQ(w.device.error_Code, 0);
    EXPECT_EQ(w.device.plukora_filename, kPluPath);
    EXPECT_TRUE(driver.connected);
    EXPECT_TRUE(pluExists()); // only START deletes it
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(RegisterProgramming, HiddenButtonsRunTheirRegistersTransfer)
{
    TPlukora& w = startWith("2");
    writePlu();
    // The window and driver are kept across the six clicks, so from the second on a transfer also
    // closes the link of the one before. Hence the check looks for the address among the calls and
    // does not compare the full list.
    for (int n = 0; n < 6; ++n) {
        driver.calls.clear();
        w.registerSlots[n].transferButton->click();
        EXPECT_THAT(callsAfterBinding(),
                    testing::Contains(
                        QStringLiteral("set_TCPIP(10.0.0.%1, %2)").arg(n + 1).arg(4001 + n).toStdString()));
    }
}

TEST_F(RegisterProgramming, SilentFailuresOfTheSetUpStopTheTransfer)
{
    // Register 1 logs a failed close, a failed open and a refused script, yet says nothing when
    // the driver refuses the transport or the address. What remains is ok "N" and the driver's
    // code in error_Code.
    for (const char* step : {"set_TransportType", "set_TCPIP"}) {
        SCOPED_TRACE(step);
        window.reset();
        driver = {};
        TPlukora& w = startWith("2");
        writePlu();
        driver.setResult(step, 12);
        w.Button9Click(&w);
        EXPECT_EQ(w.device.ok, "N");
        EXPECT_EQ(w.device.error_Code, 12);
        // Nothing follows the refused step but the reading of the driver's message.
        std::vector<std::string> calls = driver.calls;
        // Reading the error text is allowed after the refusal. With it removed, the refused step
        // must be the last call, which proves that no open or script followed.
        std::erase(calls, "lastError_Message()");
        EXPECT_EQ(calls.back(),
                  std::string(step) == "set_TCPIP" ? "set_TCPIP(10.0.0.1, 4001)" : "set_TransportType(2)");
        EXPECT_TRUE(logLines().isEmpty());
        EXPECT_TRUE(desktop.boxes.empty());
    }
}

TEST_F(RegisterProgramming, OnlyAScriptTheRegisterTookWholeCountsAsDone)
{
    // A missing file and a driver that raises mid-script are swallowed without a word, but the
    // register is not done; a refused script is logged and not done either.
    struct Case {
        // `raise` names the driver call that throws, or is null for none; `result` is what the
        // script call returns. In the last row the script is refused with 5 but fetching its
        // message throws, so the log line that "refused" gets is lost and ok is still "N".
        const char* name;
        bool file;
        const char* raise;
        int result;
        int logLinesAdded;
        const char* ok;
    } cases[] = {
        {"sent", true, nullptr, 0, 0, "D"},
        {"missing file", false, nullptr, 0, 0, "N"},
        {"driver raises", true, "execute_Script_V1", 0, 0, "N"},
        {"refused", true, nullptr, 5, 1, "N"},
        {"refused, message raises", true, "lastError_Message", 5, 0, "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        driver = {};
        TPlukora& w = startWith("2");
        // An earlier case may have left its PLU file in the shared prefix, which would turn
        // "missing file" into a normal transfer.
        QFile::remove(paths().toNative(kPluPath));
        if (c.file)
            writePlu();
        if (c.raise)
            driver.raiseOn(c.raise, "gone");
        driver.setResult("execute_Script_V1", c.result);

        w.Button9Click(&w);

        EXPECT_EQ(w.device.ok, c.ok);
        // Holds for the refused rows too: a script result of 5 does not reach error_Code. Whether
        // the register is done can be read from ok alone.
        EXPECT_EQ(w.device.error_Code, 0);
        // The link is open even when the file is missing, so a transfer connects whether or not
        // there is a table to send.
        EXPECT_TRUE(driver.connected);
        EXPECT_EQ(logLines().size(), c.logLinesAdded);
        EXPECT_EQ(w.device.plukora_filename, kPluPath);
    }
}

TEST_F(RegisterProgramming, ABadPortStopsTheTransferAfterTheCloseAndEscapes)
{
    TPlukora& w = startWith("2");
    writePlu();
    driver.connected = true;
    w.ed_LANPort->setText(QString());

    w.Button9->click(); // through the handler wrapper, as START's caller would see it

    // The port text is converted after the old link is closed and before the first set-up call. A
    // bad port therefore costs the operator the open link but sets up nothing.
    EXPECT_THAT(callsAfterBinding(), ElementsAre("connected_ToDevice()", "close_Connection()"));
    EXPECT_EQ(w.device.ok, "N");
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, "'' is not a valid integer value.");
    EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Stop);

    // A driver that raises while the link is set up escapes the same way.
    driver.raiseOn("open_Connection", "Server went away");
    // The port is made valid again, so that this time the transfer gets as far as the open, where
    // the driver raises.
    w.ed_LANPort->setText("4001");
    w.Button9->click();
    EXPECT_EQ(w.device.ok, "N");
    ASSERT_EQ(desktop.boxes.size(), 2u);
    // The driver's text had no full stop and the box shows one; the conversion error above ends
    // with its own and does not get a second.
    EXPECT_EQ(desktop.boxes[1].text, "Server went away.");
}

TEST_F(RegisterProgramming, PortBeyond16BitsReachesTheDriverAsItsLow16Bits)
{
    TPlukora& w = startWith("2");
    writePlu();
    // Only the low 16 bits survive: 65539 - 65536 = 3, 131071 is 0x1FFFF and leaves 0xFFFF, and -1
    // has all bits set, so it gives 65535 as well. No range error is raised on the way.
    for (const auto& [text, port] :
         std::vector<std::pair<QString, std::string>>{{"65539", "3"}, {"131071", "65535"}, {"-1", "65535"}}) {
        driver.calls.clear();
        w.Edit6->setText(text);
        w.Button2Click(&w);
        EXPECT_THAT(driver.calls, testing::Contains("set_TCPIP(10.0.0.2, " + port + ")"))
            << text.toStdString();
    }
}

TEST_F(RegisterProgramming, StartMarksEachTickedSlotByItsOutcomeAndGoesOn)
{
    TPlukora& w = startWith("2", "NDDDNN");
    writePlu();
    // Results are taken in the order of the opens, and only ticked slots open: the first is for
    // register 2, the second for register 3, the third for register 4.
    driver.queueResult("open_Connection", 0);
    driver.queueResult("open_Connection", -104); // register 3 does not answer
    driver.queueResult("open_Connection", 0);
    std::vector<QColor> colourWhileSending;
    // Called once per script sent, so twice here, because register 3 fails at its open. Each call
    // notes the address fields of registers 2 and 4.
    driver.onScript = [&](const std::u16string&) {
        colourWhileSending.push_back(fieldColour(w.Edit1));
        colourWhileSending.push_back(fieldColour(w.Edit9));
    };

    w.Button5->click();

    // Read in pairs. During register 2's script it is yellow and register 4 still silver; during
    // register 4's, register 2 is already lime and register 4 yellow. A mark set late or all at
    // the end would change this.
    EXPECT_THAT(colourWhileSending, ElementsAre(kYellow, kSilver, kLime, kYellow));
    const struct {
        QString caption;
        // The new caption begins with "1=" for each marked slot, whatever its number; slots that
        // were not ticked keep their "kassa" caption and silver field.
        QColor colour;
    } expected[6] = {{"kassa 1", kSilver}, {"1=OK", kLime},      {"1=ERROR", kRed},
                     {"1=OK", kLime},      {"kassa 5", kSilver}, {"kassa 6", kSilver}};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(w.registerSlots[n].checkBox->text(), expected[n].caption) << "slot " << n + 1;
        EXPECT_EQ(fieldColour(w.registerSlots[n].ipField), expected[n].colour) << "slot " << n + 1;
        EXPECT_EQ(fieldColour(w.registerSlots[n].portField), kSilver) << "slot " << n + 1;
        // START leaves the ticks as they were, so another click goes to the same registers, the
        // failed one included.
        EXPECT_EQ(w.registerSlots[n].checkBox->isChecked(), n >= 1 && n <= 3);
    }
    EXPECT_EQ(driver.scripts.size(), 2u);
    EXPECT_TRUE(driver.connected); // to register 4, the last one
    EXPECT_FALSE(pluExists());
    EXPECT_TRUE(QFile::exists(keptPluPath())); // register 3 did not get it
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const MessageBoxRequest& gata = desktop.boxes[0];
    EXPECT_EQ(gata.text, "Gata !");
    EXPECT_EQ(gata.icon, MessageIcon::Information);
    EXPECT_EQ(gata.buttons, (QList<MessageButton>{MessageButton::Ok, MessageButton::Cancel}));
    EXPECT_EQ(gata.defaultButton, MessageButton::Ok);
    EXPECT_EQ(w.device.plukora_filename, kPluPath);

    // A second START overwrites the marks of the slots ticked then and leaves the others.
    QFile::remove(keptPluPath());
    // Register 3 is unticked and register 6 ticked. The queued opens are used up, so the driver
    // answers with success again, and register 3 can only stay red because START did not touch it.
    w.CheckBox4->setChecked(false);
    w.CheckBox7->setChecked(true);
    writePlu();
    w.Button5->click();
    EXPECT_EQ(w.CheckBox4->text(), "1=ERROR");
    EXPECT_EQ(fieldColour(w.Edit7), kRed);
    EXPECT_EQ(w.CheckBox7->text(), "1=OK");
    EXPECT_EQ(fieldColour(w.Edit12), kLime);

    // The marks as the operator sees them.
    const QImage shot = w.grab().toImage();
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    shot.save(dir + "/lan-after-start.png");
    // The fields' positions are relative to the panel, so the panel's own position is added to
    // find them in the picture of the whole window.
    const QPoint panel = w.Panel1->pos();
    for (int n = 0; n < 6; ++n) {
        const QLineEdit* field = w.registerSlots[n].ipField;
        // Six pixels in from the left edge at half height, which lands on the field's fill and not
        // on its border. This catches a palette colour that is set but not drawn.
        const QPoint inside = panel + field->pos() + QPoint(6, field->height() / 2);
        EXPECT_EQ(shot.pixelColor(inside), fieldColour(field)) << "slot " << n + 1;
    }
}

TEST_F(RegisterProgramming, StartWithNothingTickedStillDeletesTheFileAndSaysGata)
{
    TPlukora& w = startWith("2");
    writePlu();
    w.Button5->click();
    // With no slot ticked the driver is not even bound, as this checks the unfiltered list.
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_FALSE(pluExists());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
    for (const RegisterSlot& slot : w.registerSlots) {
        EXPECT_TRUE(slot.checkBox->text().startsWith("kassa"));
        EXPECT_EQ(fieldColour(slot.ipField), kSilver);
    }

    // Once more, with the file already gone.
    w.Button5->click();
    // Deleting a file that is not there is no failure: the second START ends with the same box and
    // no error.
    EXPECT_EQ(desktop.boxTexts(), (QStringList{"Gata !", "Gata !"}));
}

TEST_F(RegisterProgramming, AnEmptyPortStopsStartAtThatSlot)
{
    TPlukora& w = startWith("2", "DDDNNN");
    writePlu();
    w.Edit6->setText(QString());

    w.Button5->click();

    // Register 1 had its turn before the bad port was reached, and its success stands. START works
    // slot by slot here and checks a port only when it gets there.
    EXPECT_EQ(w.CheckBox2->text(), "1=OK");
    EXPECT_EQ(fieldColour(w.ed_IPAddress), kLime);
    EXPECT_EQ(w.CheckBox3->text(), "kassa 2");
    // The slot is marked yellow before its port is read, and the error ends START before another
    // mark is set. The yellow field thus shows the operator where it stopped.
    EXPECT_EQ(fieldColour(w.Edit1), kYellow);
    EXPECT_EQ(w.CheckBox4->text(), "kassa 3");
    EXPECT_EQ(fieldColour(w.Edit7), kSilver);
    // The error leaves START before its closing steps, so the table is still there for another try
    // and no "Gata !" appears.
    EXPECT_TRUE(pluExists());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"'' is not a valid integer value."});
    EXPECT_EQ(driver.scripts.size(), 1u);
}

TEST_F(RegisterProgramming, StartInSerialModeRunsOverTheHiddenSlotsClosingTheSerialLink)
{
    TPlukora& w = startWith("1", "NNNNND");
    writePlu();
    // In this mode START finds a link that is not its own. The first ticked register's transfer
    // closes it like any other, and it is not opened again afterwards.
    driver.connected = true; // the serial link

    w.Button5->click();

    EXPECT_FALSE(w.Panel1->isVisible());
    EXPECT_THAT(callsAfterBinding(),
                ElementsAre("connected_ToDevice()", "close_Connection()", "set_TransportType(2)",
                            "set_TCPIP(10.0.0.6, 4006)", "open_Connection()", "execute_Script_V1(0)"));
    EXPECT_EQ(w.CheckBox7->text(), "1=OK");
    EXPECT_EQ(fieldColour(w.Edit12), kLime);
    EXPECT_FALSE(pluExists());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

TEST_F(RegisterProgramming, StartWithoutThePluFileMarksEveryRegisterRedWithALineEach)
{
    TPlukora& w = startWith("1", "DDNNNN");

    w.Button5->click();

    EXPECT_EQ(w.CheckBox2->text(), "1=ERROR");
    EXPECT_EQ(fieldColour(w.ed_IPAddress), kRed);
    EXPECT_EQ(w.CheckBox3->text(), "1=ERROR");
    EXPECT_EQ(fieldColour(w.Edit1), kRed);
    EXPECT_TRUE(driver.scripts.empty());
    const QString missing
        = QStringLiteral("did not take the PLU table: Cannot open file \"%1\". ").arg(kPluPath);
    // One line for each red slot and one for the count. There is no line about keeping the table,
    // because there is no file to keep.
    ASSERT_EQ(logLines().size(), 3) << logLines().join(u'\n').toStdString();
    EXPECT_TRUE(logLines()[0].contains(QStringLiteral("Register 1 (IP 10.0.0.1, port 4001) ") + missing));
    EXPECT_TRUE(logLines()[1].contains(QStringLiteral("Register 2 (IP 10.0.0.2, port 4002) ") + missing));
    EXPECT_TRUE(logLines()[2].endsWith(QStringLiteral("START: 0 of 2 ticked registers took the PLU table")));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

TEST_F(RegisterProgramming, StartKeepsATableThatSomeRegisterDidNotTake)
{
    const QString keptLine
        = QStringLiteral("05.03.2018 14:23:07:045 = PLU file kept as %1: not every register took it");
    const struct Case {
        const char* name;
        bool file;
        // Puts another file under the name START wants for the kept table, which the fixed clock
        // makes predictable.
        bool asideNameTaken;
        int refusedScript; // the second register's script result
        bool kept;
        QString line; // %1 the kept file, %2 the PLU file
    } cases[] = {
        {"every register took it", true, false, 0, false, {}},
        {"one refused it", true, false, -111015, true, keptLine},
        {"no file to keep", false, false, -111015, false, {}},
        {"the name to keep it under is taken", true, true, -111015, false,
         QStringLiteral("05.03.2018 14:23:07:045 = PLU file %2 could not be kept as %1 and stays: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        driver = {};
        desktop.boxes.clear();
        TPlukora& w = startWith("2", "DDNNNN");
        // The prefix is shared by the cases, so a table kept in an earlier one would take the name
        // and spoil the next.
        QFile::remove(keptPluPath());
        if (c.file)
            writePlu();
        if (c.asideNameTaken)
            writeFile(QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.failed.20180305-142307045.txt"),
                      "older");
        // The first result is for register 1, which takes the table, the second for register 2. In
        // the case without a file no script is sent and both stay unused.
        driver.queueResult("execute_Script_V1", 0);
        driver.queueResult("execute_Script_V1", c.refusedScript);

        w.Button5->click();

        // Register 2 logs a refused script as a coded line, and START a line for each red slot and
        // its count; any other line is about the file.
        QStringList own = logLines();
        own.removeIf([](const QString& line) {
            return line.startsWith(QStringLiteral("05.03.2018 14:23:07 = "))
                   || line.contains(QStringLiteral(" = Register "))
                   || line.contains(QStringLiteral(" = START: "));
        });
        // Both named as the shop configured them, not by where they sit on this machine.
        const QString expectedLine
            = QString(c.line)
                  .replace(
                      QStringLiteral("%1"),
                      QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.failed.20180305-142307045.txt"))
                  .replace(QStringLiteral("%2"), kPluPath);
        if (expectedLine.isEmpty()) {
            EXPECT_TRUE(own.isEmpty()) << own.join(u'|').toStdString();
        } else {
            ASSERT_EQ(own.size(), 1);
            EXPECT_TRUE(own[0].startsWith(expectedLine)) << own[0].toStdString();
        }
        // The table leaves its name in each case but one: when the name to keep it under is taken,
        // it stays in place, so the only copy is not lost.
        EXPECT_EQ(pluExists(), c.asideNameTaken);
        QFile kept(keptPluPath());
        if (c.kept) {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), kPluScript);
        } else if (c.asideNameTaken) {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            // The older file keeps its content, so a table kept before is not overwritten by a
            // later one.
            EXPECT_EQ(kept.readAll(), "older");
        } else {
            EXPECT_FALSE(kept.exists());
        }
        EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
    }
}

TEST_F(RegisterProgramming, StartPaintsEachMarkBeforeGoingOn)
{
    TPlukora& w = startWith("2", "NDNNNN");
    writePlu();
    // Lets the paints still pending from showing the window happen now, before counting begins;
    // otherwise they could be taken for START's own.
    QCoreApplication::processEvents();
    auto* paints = new PaintCounter(w.Edit1);
    // Starts at -1 so that a callback which did not run differs from one that ran and saw no
    // paint.
    int paintsWhileSending = -1;
    driver.onScript = [&](const std::u16string&) { paintsWhileSending = paints->count; };
    int paintsAtGata = -1;
    desktop.onMessage = [&](const MessageBoxRequest&) { paintsAtGata = paints->count; };

    w.Button5->click();

    // The window does not get back to its event loop in between: yellow shows only if painted at once,
    // and so does lime before the box.
    EXPECT_EQ(paintsWhileSending, 1);
    // One paint for yellow and one more for lime, both done by the time the closing box is asked
    // for.
    EXPECT_EQ(paintsAtGata, 2);
}

TEST_F(RegisterProgramming, StartSendsEachTickedSlotToItsOwnAddress)
{
    TPlukora& w = startWith("2", "DNDNDD");
    writePlu();
    // Edit11 and Edit13 are register 5's address and port. A host name is passed on as typed, and
    // 70000 reaches the driver as 70000 - 65536 = 4464.
    w.Edit11->setText("shop-5.local");
    w.Edit13->setText("70000");

    w.Button5->click();

    std::vector<std::string> addresses;
    for (const std::string& call : driver.calls) {
        if (call.starts_with("set_TCPIP"))
            addresses.push_back(call);
    }
    // Registers 2 and 4 are not ticked and leave no call, and the others come in slot order.
    EXPECT_THAT(addresses, ElementsAre("set_TCPIP(10.0.0.1, 4001)", "set_TCPIP(10.0.0.3, 4003)",
                                       "set_TCPIP(shop-5.local, 4464)", "set_TCPIP(10.0.0.6, 4006)"));
}

TEST_F(RegisterProgramming, TransferStartsFromAClearedCodeAndClosesOnlyAnOpenLink)
{
    TPlukora& w = startWith("2");
    writePlu();

    // A failed open leaves its code behind; the next transfer's failed close must log 0, not that.
    driver.setResult("open_Connection", -104);
    w.Button3Click(&w);
    // Makes sure the stale code is really there; without it the check for 0 below would prove
    // nothing.
    ASSERT_EQ(w.device.error_Code, -104);
    driver.setResult("open_Connection", 0);
    driver.connected = true;
    driver.setResult("close_Connection", 7);
    w.Button3Click(&w);
    // Register 3 is silent on the failed open, so this single line comes from the failed close.
    // Had the code not been cleared at the start, it would read -104.
    EXPECT_THAT(logLines(), ElementsAre(codedLine(0)));

    // A driver that refuses to close a link that is not open: the transfer must not ask it to.
    driver.connected = false;
    driver.calls.clear();
    // Enabled by hand so that the last check shows this transfer disabling it, not one of the two
    // before.
    w.btn_OpenConnection->setEnabled(true);
    w.Button3Click(&w);
    // The driver would still answer a close with 7, so asking for one would also have ended the
    // transfer with ok "N".
    EXPECT_THAT(callsAfterBinding(), testing::Not(testing::Contains("close_Connection()")));
    EXPECT_EQ(w.device.ok, "D");
    EXPECT_THAT(logLines(), ElementsAre(codedLine(0)));
    // A transfer that went well leaves Open connection disabled as well.
    EXPECT_FALSE(w.btn_OpenConnection->isEnabled());
}

TEST_F(RegisterProgramming, StartInResidentModeProgramsNoRegister)
{
    TPlukora& w = startWith("4", "DDDDDD");
    writePlu();
    w.Button5->click();
    // All six slots are ticked, yet no address is set. In this mode the same button also leaves
    // the PLU file, the captions and the closing box alone.
    for (const std::string& call : driver.calls)
        EXPECT_EQ(call.find("set_TCPIP"), std::string::npos) << call;
    EXPECT_TRUE(pluExists());
    EXPECT_EQ(w.CheckBox2->text(), "kassa 1");
    EXPECT_FALSE(desktop.boxTexts().contains("Gata !"));
}

// With ssparallel D but a driver that tells no progress (the vendor's, here the recording one), START
// goes one after another as without the key, and says why in one line before the first transfer.
TEST_F(RegisterProgramming, SideBySideWithADriverThatCannotStaysOneAfterAnother)
{
    TPlukora& w = startWith("2", "DNDNNN", settingsLine("ssparallel", "D"));
    writePlu();

    w.Button5->click();

    std::vector<std::string> addresses;
    for (const std::string& call : driver.calls)
        if (call.starts_with("set_TCPIP"))
            addresses.push_back(call);
    // Both registers are served through the one recording driver, in slot order.
    EXPECT_THAT(addresses, ElementsAre("set_TCPIP(10.0.0.1, 4001)", "set_TCPIP(10.0.0.3, 4003)"));
    EXPECT_EQ(driver.scripts.size(), 2u);
    EXPECT_EQ(w.CheckBox2->text(), "1=OK");
    EXPECT_EQ(w.CheckBox4->text(), "1=OK");
    // The full log, so the notice comes once per START and not once per register, ahead of the
    // usual count.
    EXPECT_THAT(logLines(),
                ElementsAre("05.03.2018 14:23:07:045 = START programs the registers one after another: the "
                            "driver in use serves one register at a time",
                            "05.03.2018 14:23:07:045 = START: 2 of 2 ticked registers took the PLU table"));
    EXPECT_FALSE(pluExists());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

// Side by side, a port that is no number stops START before any register is sent to: once the
// transfers run at once, none could be stopped half-way. Its slot stays yellow, the others untouched.
TEST_F(RegisterProgramming, SideBySideABadPortStopsStartBeforeAnything)
{
    TPlukora& w = startWith("2", "DDDNNN", settingsLine("ssparallel", "D"));
    writePlu();
    w.Edit8->setText(QStringLiteral("x"));

    w.Button5->click();

    // Ports are checked for the ticked slots up front here. Registers 1 and 2 have good ports and
    // come first, yet the driver gets no call for them, whereas one after another the slots before
    // a bad port are already programmed.
    EXPECT_TRUE(callsAfterBinding().empty());
    EXPECT_EQ(fieldColour(w.ed_IPAddress), kSilver);
    EXPECT_EQ(fieldColour(w.Edit1), kSilver);
    // Only the slot with the bad port is coloured, so the operator can find it; its caption is
    // unchanged because no transfer was tried.
    EXPECT_EQ(fieldColour(w.Edit7), kYellow);
    EXPECT_EQ(w.CheckBox4->text(), "kassa 3");
    EXPECT_TRUE(pluExists());
    EXPECT_EQ(desktop.boxTexts(), QStringList{"'x' is not a valid integer value."});
}

} // namespace
} // namespace plukora::test
