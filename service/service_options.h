#pragma once
// The service program's command line: without options it serves the watched folder; each job option
// runs one job once and ends.
#include "anaf/anaf_download.h"
#include "resident/one_shot_commands.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace plukora {

enum class ServiceJob {
    Serve, // the resident service, until asked to end
    Help,
    Version,
    ProgramPlu, // START's LAN transfer, once, to the ticked slots
    AnafDownload,
    OneShotCommand,
};

struct ServiceRequest {
    ServiceJob job = ServiceJob::Serve;
    OneShot command = OneShot::XReport; // OneShotCommand
    AnafRange range; // AnafDownload
    QString folder; // AnafDownload: where the files go, absolute
    // ProgramPlu: --parallel (true) or --one-by-one (false); none: as the settings key ssparallel says.
    std::optional<bool> sideBySide;
    QString option; // the job's option as given, for messages
    QString error; // not empty: the line is wrong, and this says how
};

// The date and time forms --anaf-dates takes: the ANAF screen's day.month.year, with the time of day
// to the minute or second, or without it (the start of the first day, the end of the last).
inline constexpr const char* kAnafDateForm = "DD.MM.YYYY[ HH:MM[:SS]]";

// `arguments` without the program's name. --help and --version win wherever they stand, as with the
// window program; "--" ends the options.
ServiceRequest readServiceCommandLine(const QStringList& arguments);

QString serviceUsageText();

} // namespace plukora
