#pragma once
// The system's requests to end the program (SIGTERM from a service manager or `kill`, SIGINT from
// Ctrl+C in the terminal it was started from) turned into a call on the program's own event loop,
// where it can end in order rather than die where it stands: a script that is running finishes its
// line, the event loop ends, and the teardown closes the link, lets the driver go and removes the
// serial device's lock. On Windows the requests come through a named event instead, which the setup
// program and the uninstaller signal before they replace or remove the program's files.
#include <QObject>

#include <functional>

namespace plukora {

// What a request that comes while the first is still being handled does.
enum class SecondStopRequest {
    // Nothing more than the first: the way out is already under way.
    EndsNothing,
    // Ends the process where it stands, with 128 and the signal's number as its exit code.
    EndsProcess,
};

// The event that asks every plukora.exe of the logon session to end (Windows).
inline constexpr wchar_t kEndRequestEventName[] = L"Local\\Plukora.End";

// Calls `onRequest` from `owner`'s event loop after a request, for as long as `owner` lives. Once per
// program.
void watchStopRequests(QObject* owner, std::function<void()> onRequest, SecondStopRequest second);

// Whether a request has come; safe to ask at any time, also while the event loop does not run.
bool stopRequested();

} // namespace plukora
