// plukora-service: the resident service and the jobs of the window program, without a window. It links
// Qt Core alone, so it runs where there is no display.
#include "core/operator_log.h"
#include "driver/program_binder.h"
#include "platform/stop_requests.h"
#include "service/manager_notice.h"
#include "service/resident_run.h"
#include "service/service_jobs.h"
#include "service/service_options.h"
#include "settings/command_line.h"
#include "settings/one_program.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const plukora::ServiceRequest request = plukora::readServiceCommandLine(app.arguments().mid(1));
    if (!request.error.isEmpty()) {
        std::fprintf(stderr, "plukora-service: %s (see plukora-service --help)\n",
                     request.error.toLocal8Bit().constData());
        return plukora::kExitBadSettings;
    }
    switch (request.job) {
    case plukora::ServiceJob::Help: return plukora::printCommandLineAnswer(plukora::serviceUsageText());
    case plukora::ServiceJob::Version: return plukora::printCommandLineAnswer(plukora::versionText());
    default: break;
    }

    const plukora::DrivePaths paths = plukora::DrivePaths::fromEnvironment();
    // Under systemd's watchdog, a wait on the register is a sign of life too: the driver bounds each
    // (a command's deadline) and calls back many times a second while it lasts.
    plukora::ManagerNotice notice;
    plukora::ServiceContext context(paths,
                                    plukora::programDriverBinder(paths, [&notice] { notice.alive(); }));
    // The service holds its home as the window program does; the jobs run beside either. Claimed
    // before the settings are read, so that a second start adds no findings of its own to the log.
    plukora::ProgramClaim claim;
    if (request.job == plukora::ServiceJob::Serve) {
        if (const std::optional<QString> held = claim.take(paths, plukora::programCaption())) {
            plukora::tellSecondStart(context.desktop, paths, *held, plukora::SecondStartNotice::LogLine);
            return plukora::kExitSecondStart;
        }
    }
    const plukora::SettingsUse use = request.job == plukora::ServiceJob::Serve ? plukora::SettingsUse::Serve
                                     : request.job == plukora::ServiceJob::ProgramPlu
                                         ? plukora::SettingsUse::LanJob
                                         : plukora::SettingsUse::SerialJob;
    if (const std::optional<QString> fault = plukora::loadSettings(context, use)) {
        std::fprintf(stderr, "plukora-service: %s\n", fault->toLocal8Bit().constData());
        return plukora::kExitBadSettings;
    }

    switch (request.job) {
    case plukora::ServiceJob::ProgramPlu:
        // Side by side, each register gets a backend of its own, used on a thread of its own.
        return plukora::runProgramPlu(context, request, plukora::programDriverBinder(paths), stdout,
                                      plukora::terminalOrNull(stderr));
    case plukora::ServiceJob::AnafDownload: return plukora::runAnafDownload(context, request, stdout);
    case plukora::ServiceJob::OneShotCommand: return plukora::runOneShotJob(context, request);
    default: break;
    }

    int code = 0;
    {
        plukora::ResidentRun run(context);
        // The first request lets the script under way finish: it is noted at once, for the service to
        // take no further script, and the event loop ends once the running tick has returned. A second
        // ends the process where it stands; a script cut short so is set aside and answered as
        // interrupted at the next start, as after a crash.
        // Asked before each script a tick would take, once the folder is claimed and listed: it serves
        // from the first time on, so that a first tick with many scripts waiting is not taken for a
        // start that never ends.
        run.setStopBetweenScripts([&notice] {
            notice.ready();
            notice.alive();
            return plukora::stopRequested();
        });
        plukora::watchStopRequests(
            &app,
            [&notice] {
                notice.stopping();
                QCoreApplication::exit(0);
            },
            plukora::SecondStopRequest::EndsProcess);
        // It serves once its first tick is over at the latest (the link tried, the folder looked at). A
        // tick that no longer ends (a share that hangs, say) stops the pings, and systemd restarts it.
        run.setAfterTick([&notice] {
            notice.ready();
            notice.alive();
        });
        // The tray's tooltip, which a server has not, becomes the line `systemctl status` shows.
        context.desktop.setStatusSink(
            [&notice](plukora::TrayState, const QString& text) { notice.status(text); });
        run.start();
        code = app.exec();
        context.log.appendLine(plukora::plainLogLine(
            context.desktop.now(), QStringLiteral("plukora-service ends on request; the link is closed")));
    }
    return code;
}
