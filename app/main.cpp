#include "app/look.h"
#include "app/main_window.h"
#include "app/program_icon.h"
#include "app/toolkit_arguments.h"
#include "core/operator_log.h"
#include "desktop/qt_desktop.h"
#include "driver/program_binder.h"
#include "platform/stop_requests.h"
#include "resident/resident_service.h"
#include "settings/command_line.h"
#include "settings/one_program.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Qt's messages while it connects to the display. Held back until it has, so that a missing display
// is told in one line of our own instead of Qt's screenful and an abort.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> heldMessages;
QtMessageHandler previousHandler = nullptr;

void holdToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldMessages.append({type, QByteArray(context.category ? context.category : "default"), text});
        return;
    }
    // Qt gives up when no platform can start: no display, or none that can be reached. Its own
    // warnings before this say why; the first of them is the reason given.
    QString reason = heldMessages.isEmpty() ? text : heldMessages.first().text;
    reason = reason.section(u'\n', 0, 0).trimmed();
    std::fprintf(stderr, "plukora: no display to show the window on (%s)\n",
                 reason.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

// Starts the toolkit on the platform the environment names; ends the program with code 1 and one line
// on standard error when there is no display.
std::unique_ptr<QApplication> startToolkit(plukora::ToolkitArguments& arguments)
{
    previousHandler = qInstallMessageHandler(holdToolkitMessage);
    auto app = std::make_unique<QApplication>(arguments.argc(), arguments.argv());
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : std::as_const(heldMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
    return app;
}

} // namespace

int main(int argc, char** argv)
{
    switch (plukora::readCommandLine(argc, argv)) {
    case plukora::CommandLineRequest::Help: return plukora::printCommandLineAnswer(plukora::usageText());
    case plukora::CommandLineRequest::Version: return plukora::printCommandLineAnswer(plukora::versionText());
    case plukora::CommandLineRequest::Run: break;
    }

    plukora::ToolkitArguments arguments(argc, argv);
    const std::unique_ptr<QApplication> app = startToolkit(arguments);
    plukora::applyProgramLook(*app);
    // The title bar, the task bar and the resident service's tray show this icon on every platform.
    app->setWindowIcon(plukora::programIcon());

    plukora::QtDesktop desktop;
    const plukora::DrivePaths paths = plukora::DrivePaths::fromEnvironment();
    // Held until the program has ended, after the window's teardown.
    plukora::ProgramClaim claim;
    if (const std::optional<QString> held = claim.take(paths, plukora::programCaption())) {
        plukora::tellSecondStart(desktop, paths, *held, plukora::secondStartNotice(paths));
        return plukora::kExitSecondStart;
    }
    // While a register keeps the thread waiting, in the driver or in a script's pause, the window
    // goes on painting and takes STOP.
    plukora::WindowHooks hooks;
    desktop.setWhileWaiting(hooks.whileWaiting());
    plukora::TPlukora window(desktop, paths,
                             plukora::programDriverBinder(
                                 paths, [&desktop] { desktop.keepResponsive(); }, hooks.notice()));
    hooks.attach(window);
    // START side by side binds a backend per register, each used on a thread of its own: without the
    // window's hooks, which belong to the window's thread.
    window.setRegisterDriverBinder(plukora::programDriverBinder(paths));
    // SIGTERM and SIGINT (on Windows the setup program's request) end the program as STOP does, once
    // the script under way is done: the service takes no further one, the event loop ends with code 0,
    // and the window's teardown on the way out of main closes the link, lets the driver go and drops
    // the serial lock.
    window.residentService->setStopBetweenScripts(plukora::stopRequested);
    plukora::watchStopRequests(
        app.get(), [] { QCoreApplication::exit(0); }, plukora::SecondStopRequest::EndsNothing);
    window.show();
    return app->exec();
}
