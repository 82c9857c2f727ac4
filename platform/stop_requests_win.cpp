#include "platform/stop_requests.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace plukora {

namespace {

// A window program on Windows has no console, so no Ctrl+C reaches it, and the system's own requests
// (WM_CLOSE, WM_ENDSESSION) come through the window, which Qt turns into the window's close. What else
// asks the program to end, the setup program and the uninstaller before they replace or remove its
// files, signals this event. It is made manual-reset, so that one signal reaches every plukora.exe of
// the session; the one that signals it resets it once they have ended (see packaging/plukora.nsi).
bool requested = false;

} // namespace

// A second request cannot be told from the first (the event stays signalled), so `second` changes
// nothing here.
void watchStopRequests(QObject* owner, std::function<void()> onRequest, SecondStopRequest)
{
    // Opens the event when another plukora.exe of the session made it first.
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, kEndRequestEventName);
    if (!event)
        return; // nobody can ask then; STOP and the system's requests still end the program
    auto* notifier = new QWinEventNotifier(event, owner);
    QObject::connect(notifier, &QObject::destroyed, [event] { ::CloseHandle(event); });
    QObject::connect(notifier, &QWinEventNotifier::activated, owner,
                     [notifier, onRequest = std::move(onRequest)] {
                         notifier->setEnabled(false); // it stays signalled until the setup resets it
                         requested = true;
                         onRequest();
                     });
}

bool stopRequested()
{
    return requested;
}

} // namespace plukora
