#pragma once
// The system's requests to end the program (SIGTERM from a service manager or `kill`, SIGINT from
// Ctrl+C in the terminal it was started from) turned into an event on the program's own loop, where
// it can end the way the STOP button does rather than die where it stands: a script that is running
// finishes its line, the event loop ends, and the window's teardown closes the link, lets the driver
// go and removes the serial device's lock. A second request while the first is handled changes nothing.
#include <QObject>

#include <functional>

namespace plukora {

// Calls `onStop` on `owner`'s thread, from its event loop, for each request; for as long as `owner`
// lives. Once per program.
void onStopRequest(QObject* owner, std::function<void()> onStop);

} // namespace plukora
