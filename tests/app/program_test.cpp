// The program as a process: what it hands to Qt, how it starts with Qt's own options on its command
// line, where its window goes, and how STOP ends the event loop on the real desktop.
#include "app/main_window.h"
#include "app/toolkit_arguments.h"
#include "app/window_placement.h"
#include "desktop/qt_desktop.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_driver.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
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
    // The path is a Windows one that is mapped under the prefix, so the program reads this file
    // only when its PLUKORA_PREFIX, or the DrivePaths of a window built in the test, names the
    // same folder.
    return writeAtWindowsPath(DrivePaths(prefix), QStringLiteral("c:\\plukora\\plukora.kvs"),
                              settingsLine("sscaredude", "2"));
}

// Whatever the command line holds, the result must be a count of 1, the program's name and a
// closing null. The last case has no arguments at all, not even a name, and must still yield
// "plukora".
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
        // The strings are copied because argv needs writable characters. The pointers taken below
        // stay valid only while this vector and its strings are left unchanged.
        std::vector<std::string> strings = c.commandLine;
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        // The null closes the array as main's argv does and is not counted in argc. For the empty
        // command line argc is therefore 0 and argv[0] is already null.
        argv.push_back(nullptr);
        ToolkitArguments arguments(int(strings.size()), argv.data());
        ASSERT_EQ(arguments.argc(), 1);
        EXPECT_STREQ(arguments.argv()[0], c.program);
        EXPECT_EQ(arguments.argv()[1], nullptr);
    }
}

// Whether the process has a handler of its own for `signal`, as the kernel shows it (Linux).
bool catches(qint64 pid, int signal)
{
    // When the file cannot be opened, for instance because the process is gone, the answer is
    // false, the same as for a process that has no handler yet.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // The mask is hexadecimal, and signal n has bit n - 1. SIGTERM is 15 on Linux, so its
            // bit is 14: a mask of 4000 shifted right by 14 gives 1, and the signal counts as
            // caught. The 7 skips the label "SigCgt:".
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && ((mask >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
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
    // Only standard output is passed on to the test's own. Standard error stays with the QProcess,
    // so the failure messages below can quote it.
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // A toolkit that read these would abort at once on the platform it cannot load; the program must
    // start on its fixed platform, take its stop signal, and end when it is given it: a program that
    // died or hung at start does neither.
    program.start(QStringLiteral(PLUKORA_PROGRAM_FILE),
                  {"-platform", "no-such-platform", "-stylesheet", sheet.fileName(), "-qwindowtitle", "Other",
                   "-qwindowgeometry", "100x100+5+5", "-reverse"});
    ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
    // The handler has to be in place before the signal is sent. Until then SIGTERM has its default
    // action, which kills the process, and the exit would be reported as a crash rather than a
    // normal end.
    const bool ready = waitForWhileRunning(
        program, [&] { return catches(program.processId(), SIGTERM); }, 30000);
    if (!ready)
        program.kill();
    ASSERT_TRUE(ready) << "ended early with code " << program.exitCode() << ": "
                       << program.readAllStandardError().toStdString();
    // On Unix this sends SIGTERM, the signal whose handler was awaited above. Exit code 0 then
    // shows that the program shut itself down.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000)) << "did not end when told";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// The program's environment with no display of any kind: no X, no Wayland, no platform named.
QProcessEnvironment withoutDisplay(const QString& prefix)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These are removed from a copy of the test's own environment, so the result is the same on a
    // desktop, over a remote session or on a build machine. A test that needs one of them puts it
    // back afterwards.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix);
    return environment;
}

// The starting values describe a failure, so a program that could not be started never looks like
// a clean run.
struct Finished {
    bool ended = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out, err;
};

// Runs the program to its end and collects both output channels separately. A program still
// running after 20 seconds is killed and reported with ended false, which is how callers notice
// that it opened a window instead of answering.
Finished runProgram(const QProcessEnvironment& environment, const QStringList& arguments)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PLUKORA_PROGRAM_FILE), arguments);
    Finished result;
    if (!program.waitForStarted(30000))
        return result;
    result.ended = program.waitForFinished(20000);
    if (!result.ended) {
        program.kill();
        // The killed process is waited for so that its exit status and remaining output are
        // settled before they are read.
        program.waitForFinished(30000);
    }
    result.status = program.exitStatus();
    result.code = program.exitCode();
    result.out = program.readAllStandardOutput();
    result.err = program.readAllStandardError();
    return result;
}

// Four command lines run in two environments each, eight runs in all. The case with -reverse shows
// that --help is also found behind an option meant for Qt.
TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayOrAWindow)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(writeLanModeSettings(prefix.path()));
    QProcessEnvironment offscreen = withoutDisplay(prefix.path());
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const struct {
        QStringList arguments;
        const char* firstLine;
    } cases[] = {
        {{"--help"}, "Usage: plukora [--help | --version]"},
        {{"-h"}, "Usage: plukora [--help | --version]"},
        {{"-reverse", "--help"}, "Usage: plukora [--help | --version]"},
        {{"--version"}, "plukora " PLUKORA_VERSION},
    };
    for (const auto& c : cases) {
        // With no display at all, and with one on which a window would open and keep running.
        for (const QProcessEnvironment& environment : {withoutDisplay(prefix.path()), offscreen}) {
            SCOPED_TRACE(c.arguments.join(u' ').toStdString());
            const Finished run = runProgram(environment, c.arguments);
            ASSERT_TRUE(run.ended) << "the program started instead of answering";
            EXPECT_EQ(run.status, QProcess::NormalExit);
            EXPECT_EQ(run.code, 0);
            // Just the first line is compared, so the text below it can change freely. Standard
            // error must stay empty, which also rules out warnings from the toolkit.
            EXPECT_EQ(run.out.split('\n').value(0), c.firstLine) << run.out.toStdString();
            EXPECT_TRUE(run.out.endsWith('\n'));
            EXPECT_EQ(run.err, QByteArray());
        }
    }
}

TEST(CommandLine, WithoutADisplayTheProgramSaysSoInOneLineAndEnds)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(writeLanModeSettings(prefix.path()));
    QProcessEnvironment unreachable = withoutDisplay(prefix.path());
    unreachable.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97")); // no X server answers there
    QProcessEnvironment unknownPlatform = withoutDisplay(prefix.path());
    unknownPlatform.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    for (const QProcessEnvironment& environment :
         {withoutDisplay(prefix.path()), unreachable, unknownPlatform}) {
        SCOPED_TRACE(environment.value("DISPLAY").toStdString() + "/"
                     + environment.value("QT_QPA_PLATFORM").toStdString());
        const Finished run = runProgram(environment, {});
        ASSERT_TRUE(run.ended);
        // Qt by itself aborts when it can load no platform plugin, which would show here as a
        // crash. A normal exit with code 1 means the program noticed the problem first.
        EXPECT_EQ(run.status, QProcess::NormalExit) << "crashed: " << run.err.toStdString();
        EXPECT_EQ(run.code, 1);
        // One newline together with the fixed beginning leaves no room for a second message next
        // to the program's own line.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("plukora: no display to show the window on ("))
            << run.err.toStdString();
        EXPECT_EQ(run.out, QByteArray());
    }
}

// The text of the fenced block that follows `marker` in the README, as written there.
QString readmeBlock(const QString& readme, const QString& marker)
{
    const qsizetype at = readme.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype open = readme.indexOf(QStringLiteral("```"), at);
    const qsizetype start = readme.indexOf(u'\n', open) + 1;
    // The closing fence must stand at the start of a line, so backticks inside a line of the
    // script do not end the block.
    const qsizetype close = readme.indexOf(QStringLiteral("\n```"), start);
    // A failed search shows up as open or close below 0, or as start 0, since -1 + 1 is 0, and
    // gives an empty string. The + 1 keeps the newline of the last line: with start 4 and close 5,
    // two characters are taken, "a" and its newline.
    return open < 0 || start <= 0 || close < 0 ? QString() : readme.mid(start, close - start + 1);
}

TEST(Readme, ItsExampleScriptsRunOnARegisterAsWritten)
{
    QFile file(QStringLiteral(PLUKORA_README));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(file.readAll());
    EXPECT_LT(readme.indexOf(QStringLiteral("\n# Using Plukora\n")),
              readme.indexOf(QStringLiteral("\n# Developing Plukora\n")))
        << "the user's half comes first";
    const QString plu
        = readmeBlock(readme, QStringLiteral("<!-- plu example: run by the tests as written -->"));
    const QString receipt
        = readmeBlock(readme, QStringLiteral("<!-- receipt example: run by the tests as written -->"));
    // A missing marker or fence gives an empty string, and the test stops here instead of running
    // an empty script.
    ASSERT_FALSE(plu.isEmpty());
    ASSERT_FALSE(receipt.isEmpty());

    sim::RegisterSimulator simulator;
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The port
    // really in use is returned and handed to the driver.
    const uint16_t port = simulator.listenTcp(QStringLiteral("127.0.0.1"), 0);
    ASSERT_NE(port, 0);
    QTemporaryDir prefix;
    BuiltInDriver driver{DrivePaths(prefix.path())};
    ASSERT_EQ(driver.set_TransportType(2), 0);
    ASSERT_EQ(driver.set_TCPIP(u"127.0.0.1", port), 0);
    ASSERT_EQ(driver.open_Connection(), 0)
        << QStringView(driver.lastError_Message()).toString().toStdString();

    for (const QString& script : {plu, receipt}) {
        EXPECT_EQ(driver.execute_Script_V1(0, script.toStdU16String()), 0)
            << script.toStdString() << QStringView(driver.lastError_Message()).toString().toStdString();
    }
    QList<int> commands;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (entry.command == 74)
            continue; // the status the driver reads as it opens the link
        EXPECT_EQ(entry.errorCode, 0) << entry.command << " " << entry.data.toStdString();
        commands << entry.command;
    }
    // The whole list is compared in order, so an extra, missing or swapped command fails. Command
    // 74 was left out above, so the number of status reads does not matter.
    EXPECT_EQ(commands, (QList<int>{107, 107, 48, 49, 49, 53, 56}));
    ASSERT_EQ(simulator.pluTable().size(), 2);
    EXPECT_EQ(simulator.pluTable().value(1).name, "Paine alba");
    EXPECT_EQ(simulator.pluTable().value(2).name, "Lapte 1l");
    driver.close_Connection();
}

// Worked through for the title bar case: the frame is 668 + 2 = 670 wide and 456 + 31 = 487 high,
// so x is (1920 - 670) / 2 = 625 and y is (1040 - 487) / 2 = 276, rounded down. The work area's
// own corner is added, as the second screen shows with 1920 + 302. A window too large for the area
// goes to its top left corner, not to a negative offset.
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
    // The click is queued and runs only once exec() has started the loop. Clicked directly, STOP
    // would ask a loop that is not yet running to end, and that request would be lost.
    QTimer::singleShot(0, window.Button6, &QPushButton::click);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(20); }); // STOP did not end the loop
    const int code = QApplication::exec();
    // The calls are compared while the window still exists, so "release" has to come from STOP and
    // not from the window's destructor. A second close_Connection() would make the lists differ.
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
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, so Qt and its threads begin clean there. The function's return value becomes the exit
    // code: 10 for unwritten settings, 20 for a loop that did not end, 30 for wrong calls or a
    // closed window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(pressStopInTheRunningProgram()), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace plukora::test
