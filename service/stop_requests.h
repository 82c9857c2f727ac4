#pragma once
// The system's requests to end the service (SIGTERM from the service manager, SIGINT from Ctrl+C).
// The first lets the script under way finish: it is noted at once, for the service to take no further
// script, and handed to the event loop, which ends once the running tick has returned. A second request
// ends the process where it stands, with 128 and the signal's number as its exit code; a script cut
// short so is set aside and answered as interrupted at the next start, as after a crash.
#include <QObject>

#include <functional>

namespace plukora {

// Calls `onFirst` from `owner`'s event loop after the first request. Once per program.
void watchStopRequests(QObject* owner, std::function<void()> onFirst);

// Whether a request has come; safe to ask at any time, also while the event loop does not run.
bool stopRequested();

} // namespace plukora
