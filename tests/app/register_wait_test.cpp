// The real window while a simulated register keeps it waiting: it paints, holds other input back, lets
// STOP end the program at once, and shows itself before a resident start opens the link.
#include "app/main_window.h"
#include "driver/builtin_driver.h"
#include "resident/answer_file.h"
#include "sim/register_simulator.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace plukora::test {
namespace {

using Clock = std::chrono::steady_clock;

// When the window painted, from the first paint on.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(QWidget* widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    std::vector<Clock::time_point> times;

    // The longest time between two paints within [from, to], its ends included.
    std::chrono::milliseconds longestGap(Clock::time_point from, Clock::time_point to) const
    {
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const Clock::time_point t : times) {
            if (t < from || t > to)
                continue;
            longest = std::max(longest, t - last);
            last = t;
        }
        longest = std::max(longest, to - last);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            times.push_back(Clock::now());
        return false;
    }
};

// The built-in driver as the program binds it, waiting on the window, with a deadline short enough
// for a test.
DriverBinder waitingBinder(const DrivePaths& paths, WindowHooks& hooks, int deadlineMs)
{
    return [paths, whileWaiting = hooks.whileWaiting(), deadlineMs] {
        auto driver = std::make_unique<BuiltInDriver>(paths, whileWaiting);
        DriverTiming timing;
        timing.channel.deadlineMs = deadlineMs;
        driver->setTiming(timing);
        return driver;
    };
}

class RegisterWait : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices"))); }
    void TearDown() override
    {
        window.reset();
        if (simulator)
            simulator->stop();
    }

    void startSimulator(sim::SimulatorOptions options)
    {
        simulator = std::make_unique<sim::RegisterSimulator>(std::move(options));
        ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());
    }
    void writeFile(const QString& windowsPath, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAtWindowsPath(DrivePaths(prefix.path()), windowsPath, bytes))
            << windowsPath.toStdString();
    }
    TPlukora& makeWindow(int deadlineMs)
    {
        const DrivePaths paths(prefix.path());
        window = std::make_unique<TPlukora>(desktop, paths, waitingBinder(paths, hooks, deadlineMs));
        hooks.attach(*window);
        return *window;
    }

    QTemporaryDir prefix;
    FakeDesktop desktop;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    std::unique_ptr<TPlukora> window;
    WindowHooks hooks;
};

struct StuckRegister {
    const char* what;
    sim::SimulatorOptions options;
};

sim::SimulatorOptions busyForEver()
{
    sim::SimulatorOptions options;
    options.stayBusyEvery = 1;
    return options;
}

sim::SimulatorOptions silentForEver()
{
    sim::SimulatorOptions options;
    options.latencyMs = 10 * 60 * 1000;
    return options;
}

TEST_F(RegisterWait, TheWindowPaintsAndHoldsInputBackWhileTheRegisterKeepsItWaiting)
{
    for (const StuckRegister& stuck :
         {StuckRegister{"busy", busyForEver()}, StuckRegister{"silent", silentForEver()}}) {
        SCOPED_TRACE(stuck.what);
        TearDown();
        startSimulator(stuck.options);
        writeFile("c:\\plukora\\plukora.kvs",
                  "sscom         1\r\nssbaud        115200\r\nsscaredude    1\r\n");
        TPlukora& w = makeWindow(1500);
        w.show();
        PaintTimes paints(&w);
        // Something to paint all the time, as a progress bar or a blinking caret would give.
        QTimer repaint;
        QObject::connect(&repaint, &QTimer::timeout, &w, [&w] { w.update(); });
        repaint.start(20);
        // A click on ANAF while the register is awaited, which must not run.
        const bool anafShown = w.GroupBox2->isVisible();
        bool clickedDuringWait = false;
        QTimer::singleShot(500, &w, [&] {
            clickedDuringWait = w.isWaitingOnRegister();
            QTest::mouseClick(w.Button14, Qt::LeftButton);
        });

        const Clock::time_point start = Clock::now();
        QTest::mouseClick(w.btn_OpenConnection, Qt::LeftButton);
        const Clock::time_point end = Clock::now();

        EXPECT_GE(end - start, std::chrono::milliseconds(1400)) << "the open waited on the register";
        EXPECT_LE(paints.longestGap(start, end).count(), 200);
        EXPECT_TRUE(clickedDuringWait);
        EXPECT_EQ(w.GroupBox2->isVisible(), anafShown) << "the ANAF click was held back";
        EXPECT_TRUE(w.Memo2->toPlainText().contains(u"No register answers"))
            << "the failed open is logged: " << w.Memo2->toPlainText().toStdString();
        QTest::mouseClick(w.Button14, Qt::LeftButton);
        EXPECT_NE(w.GroupBox2->isVisible(), anafShown) << "after the wait, clicks run again";
    }
}

TEST_F(RegisterWait, AResidentStartPaintsTheWindowBeforeItOpensTheLink)
{
    startSimulator(busyForEver());
    writeFile("c:\\plukora\\plukora.kvs", "sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\n");
    const Clock::time_point start = Clock::now();
    TPlukora& w = makeWindow(3000);
    PaintTimes paints(&w);
    w.show(); // START in resident mode: the open waits until the deadline
    const Clock::time_point shownAt = Clock::now();
    ASSERT_FALSE(paints.times.empty());
    EXPECT_LT(paints.times.front() - start, std::chrono::seconds(2));
    EXPECT_GE(shownAt - start, std::chrono::milliseconds(2900)) << "START waited on the register";
    EXPECT_NE(w.device.ok, u"D");
}

// Resident mode with a register that answers the opening check and then stays busy on the script's
// first command; STOP is clicked while the service waits on it. Ends the process.
[[noreturn]] void stopWhileAScriptWaits(const QString& prefixPath, const QString& clickFile)
{
    FakeDesktop desktop;
    desktop.endNowForReal = true;
    sim::SimulatorOptions options;
    options.stayBusyEvery = 2;
    sim::RegisterSimulator simulator(options);
    if (simulator.openPty(prefixPath + "/dosdevices/com1").isEmpty())
        std::_Exit(3);
    const DrivePaths paths(prefixPath);
    if (!writeAtWindowsPath(paths, "c:\\plukora\\plukora.kvs",
                            "sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\n"
                            "ssfiledir     c:\\drop\\\r\nssanswers     c:\\answers\\\r\n"))
        std::_Exit(3);
    QDir().mkpath(paths.toNative("c:\\answers"));
    WindowHooks hooks;
    TPlukora w(desktop, paths, waitingBinder(paths, hooks, 60'000));
    hooks.attach(w);
    w.show(); // START: the link opens
    if (!writeAtWindowsPath(paths, "c:\\drop\\sale.inp", "48,1[\\t]0001[\\t]1[\\t]\r\n"))
        std::_Exit(3);
    QTimer::singleShot(500, &w, [&] {
        QFile click(clickFile);
        click.open(QIODevice::WriteOnly);
        click.write(QByteArray::number(qint64(Clock::now().time_since_epoch().count())));
        click.close();
        w.Button6->click();
    });
    emit w.Timer1->timeout(); // the tick takes the script and waits on its first command
    std::_Exit(4); // STOP did not end the program
}

TEST_F(RegisterWait, StopEndsTheProgramWithinASecondAndTheScriptIsSettledAtTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process that this test starts runs the test again from the top: the folders are
    // handed to it so that both sides use the same.
    const QString shared = qEnvironmentVariableIsSet("PLUKORA_TEST_STOP_PREFIX")
                               ? qEnvironmentVariable("PLUKORA_TEST_STOP_PREFIX")
                               : prefix.path();
    qputenv("PLUKORA_TEST_STOP_PREFIX", shared.toUtf8());
    const QString clickFile = shared + "/click-time";

    EXPECT_EXIT(stopWhileAScriptWaits(shared, clickFile), testing::ExitedWithCode(0), "");
    const Clock::time_point ended = Clock::now();
    qunsetenv("PLUKORA_TEST_STOP_PREFIX");

    QFile click(clickFile);
    ASSERT_TRUE(click.open(QIODevice::ReadOnly)) << "STOP was never clicked";
    const Clock::time_point clicked{Clock::duration(click.readAll().toLongLong())};
    const auto stopToExit = std::chrono::duration_cast<std::chrono::milliseconds>(ended - clicked);
    RecordProperty("stop_to_exit_ms", int(stopToExit.count()));
    EXPECT_LT(stopToExit, std::chrono::seconds(1));

    // The next start, with the register answering again: the script cut short before anything of it
    // reached the register is set aside and answered as not run, never run again by itself.
    const DrivePaths paths(shared);
    startSimulator({});
    TPlukora& w = makeWindow(5000);
    w.show();
    emit w.Timer1->timeout();
    QFile answer(paths.toNative("c:\\answers\\sale.ans"));
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly)) << w.Memo2->toPlainText().toStdString();
    EXPECT_EQ(answer.readLine().trimmed(), QByteArray::number(kNotRunOutcome));
    EXPECT_FALSE(simulator->fiscalReceiptOpen()) << "the script was not run again";
}

// The handlers that call the register, each pressed while the register keeps the first one waiting.
struct RegisterHandler {
    const char* what;
    const char* screenMode;
    QPushButton* TPlukora::*button;
};

const RegisterHandler kRegisterHandlers[] = {
    {"START, LAN programming", "2", &TPlukora::Button5},
    {"START, resident", "4", &TPlukora::Button5},
    {"Raport Z", "1", &TPlukora::Button10},
    {"Raport X", "1", &TPlukora::Button11},
    {"Anulare bon", "1", &TPlukora::Button12},
    {"Inchide bon cash", "1", &TPlukora::Button13},
    {"Open connection", "1", &TPlukora::btn_OpenConnection},
    {"Stop connection", "1", &TPlukora::btn_StopConnection},
    {"ANAF download", "1", &TPlukora::btn_Download},
};

class HandlersWhileWaiting : public WindowTest {
protected:
    // The driver's calls of one press of `handler`; with `interfere`, the first call to the register
    // keeps the window waiting while every handler of the table is pressed and the service's timer
    // fires.
    std::vector<std::string> callsOfOnePress(const RegisterHandler& handler, bool interfere)
    {
        window.reset();
        driver = FakeDriver();
        desktop.nextFolder = prefix.filePath("anaf");
        writeSettings(
            {{"sscom", "1"}, {"ssbaud", "115200"}, {"ssk1", "D"}, {"sscaredude", handler.screenMode}});
        TPlukora& w = start();
        driver.calls.clear();
        bool waited = false;
        int heldBack = 0;
        if (interfere) {
            driver.onCall = [&](const std::string&) {
                if (waited)
                    return;
                waited = true;
                QTimer::singleShot(0, &w, [&] {
                    for (const RegisterHandler& other : kRegisterHandlers) {
                        QPushButton* button = w.*other.button;
                        // Hidden buttons are pressed in code, which no input filter sees.
                        if (button->isVisible())
                            QTest::mouseClick(button, Qt::LeftButton);
                        else
                            button->click();
                        ++heldBack;
                    }
                    emit w.Timer1->timeout();
                });
                for (int slice = 0; slice < 5; ++slice)
                    w.whileWaitingOnRegister();
            };
        }
        (w.*handler.button)->click();
        driver.onCall = nullptr;
        EXPECT_EQ(heldBack, interfere ? int(std::size(kRegisterHandlers)) : 0)
            << "the presses came during the wait";
        return driver.calls;
    }
};

TEST_F(HandlersWhileWaiting, NoHandlerRunsTwiceOrOverlapsAnother)
{
    for (const RegisterHandler& handler : kRegisterHandlers) {
        SCOPED_TRACE(handler.what);
        const std::vector<std::string> alone = callsOfOnePress(handler, false);
        ASSERT_FALSE(alone.empty()) << "the handler calls the register";
        EXPECT_EQ(callsOfOnePress(handler, true), alone);
    }
}

} // namespace
} // namespace plukora::test
