#pragma once
// The jobs the service program's command line runs once: START's LAN transfer, the ANAF download and
// the serial screen's one-shot commands. Each is the window's own job, reading the settings file where
// the window reads its fields; what the window would show in a box is logged.
#include "service/service_context.h"
#include "service/service_options.h"

#include <cstdio>

namespace plukora {

// START's LAN transfer to the ticked slots, once: one line per ticked slot on `out`. Side by side as
// the request says, else as the settings key ssparallel says, with a backend from `registerDrivers` for
// each register. While it sends, one line on `progress` (a terminal; null: none) tells each slot's lines
// sent and the time left, rewritten in place and cleared before the slots' lines. Returns the number of
// ticked slots that did not take the table.
int runProgramPlu(ServiceContext& context, const ServiceRequest& request, const DriverBinder& registerDrivers,
                  std::FILE* out, std::FILE* progress = nullptr);

// `stream` when it is a terminal, else null.
std::FILE* terminalOrNull(std::FILE* stream);

// The ANAF download of the request's range into its folder over the serial link: the files written,
// one path a line, on `out`. Returns 0, kExitFailed with the driver's error on standard error, or
// kExitRefused.
int runAnafDownload(ServiceContext& context, const ServiceRequest& request, std::FILE* out);
// The same, with one line of progress on `progress`, rewritten in place as the download goes on and
// wiped before the final lines; none when it is null. The form above writes it to standard error when
// that is a terminal.
int runAnafDownload(ServiceContext& context, const ServiceRequest& request, std::FILE* out,
                    std::FILE* progress);

// One of the serial screen's fixed commands. Returns 0, kExitFailed or kExitRefused.
int runOneShotJob(ServiceContext& context, const ServiceRequest& request);

} // namespace plukora
