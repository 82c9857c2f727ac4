// The program as a process: what it hands to Qt, how it starts with Qt's own options on its command
// line, where its window goes, and how STOP ends the event loop on the real desktop.
#include "app/main_window.h"
#include "app/toolkit_arguments.h"
#include "app/window_placement.h"
#include "platform/desktop.h"
#include "tests/support/fake_driver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plukora::test {
namespace {

// Writes a settings file that starts the program in LAN programming mode, where nothing runs at show
// time.
bool writeLanModeSettings(const QString& prefix)
{
    const QString path = DrivePaths(prefix).toNative(QStringLiteral("c:\\plukora\\plukora.kvs"));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("sscaredude    2\r\n") > 0;
}

TEST(ToolkitArguments, QtIsGivenTheProgramsNameAlone)
{
    struct Case {
        std::vector<std::string> commandLine;
        const char* program;
    } cases[] = {
        {{"/opt/plukora/plukora"}, "/opt/plukora/plukora"},
        {{"plukora", "-stylesheet", "red.qss", "-qwindowtitle", "Other", "-qwindowgeometry", "10x10+0+0",
          "-reverse", "-platform", "xcb"},
         "plukora"},
        {{"plukora", "-style=windows", "--", "file.inp"}, "plukora"},
        {{}, "plukora"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> strings = c.commandLine;
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ToolkitArguments arguments(int(strings.size()), argv.data());
        ASSERT_EQ(arguments.argc(), 1);
        EXPECT_STREQ(arguments.argv()[0], c.program);
        EXPECT_EQ(arguments.argv()[1], nullptr);
    }
}

TEST(ToolkitArguments, TheProgramRunsOnWhateverQtOptionsItIsGiven)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(writeLanModeSettings(prefix.path()));
    QFile sheet(prefix.filePath("red.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("QWidget { background: red; }");
    sheet.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // A toolkit that read these would abort at once on the platform it cannot load; the program must
    // start on its fixed platform and run until it is ended.
    program.start(QStringLiteral(PLUKORA_PROGRAM_FILE),
                  {"-platform", "no-such-platform", "-stylesheet", sheet.fileName(), "-qwindowtitle", "Other",
                   "-qwindowgeometry", "100x100+5+5", "-reverse"});
    ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
    EXPECT_FALSE(program.waitForFinished(5000)) << "ended early with code " << program.exitCode() << ": "
                                                << program.readAllStandardError().toStdString();
    program.kill();
    program.waitForFinished(30000);
}

TEST(WindowPlacement, CentresTheFrameNotTheClientArea)
{
    const QSize client(668, 456);
    struct Case {
        const char* what;
        QRect workArea;
        QMargins frame;
        QPoint frameTopLeft;
    } cases[] = {
        {"no frame", {0, 0, 1920, 1040}, {}, {626, 292}},
        {"title bar and borders", {0, 0, 1920, 1040}, {1, 30, 1, 1}, {625, 276}},
        {"taskbar on top", {0, 40, 1280, 984}, {8, 31, 8, 8}, {298, 284}},
        {"second screen", {1920, 0, 1280, 1024}, {4, 24, 4, 4}, {1920 + 302, 270}},
        {"work area smaller than the window", {0, 30, 640, 450}, {1, 30, 1, 1}, {0, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint at = centredFramePosition(c.workArea, client, c.frame);
        EXPECT_EQ(at, c.frameTopLeft);
    }
}

// Runs the real desktop's event loop with the window shown, presses STOP, and returns 0 when STOP
// ended the loop with code 0 without closing the window (FormClose would have closed the link again).
int pressStopInTheRunningProgram()
{
    QTemporaryDir prefix;
    if (!writeLanModeSettings(prefix.path()))
        return 10;
    FakeDriver driver;
    QtDesktop desktop;
    TPlukora window(desktop, DrivePaths(prefix.path()), driver.binder());
    window.show();
    QTimer::singleShot(0, window.Button6, &QPushButton::click);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(20); }); // STOP did not end the loop
    const int code = QApplication::exec();
    const std::vector<std::string> stopAlone{"bind", "close_Connection()", "release"};
    for (const std::string& call : driver.calls)
        std::fprintf(stderr, "driver: %s\n", call.c_str());
    if (code != 0)
        return code;
    if (driver.calls != stopAlone || !window.isVisible())
        return 30;
    return 0;
}

TEST(ProgramEnd, StopEndsTheEventLoopWithoutClosingTheWindow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(pressStopInTheRunningProgram()), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace plukora::test
