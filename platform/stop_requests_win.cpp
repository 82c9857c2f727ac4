#include "platform/stop_requests.h"

namespace plukora {

// A window program on Windows has no console, so no Ctrl+C reaches it; the system asks it to end
// through its window (WM_CLOSE, WM_ENDSESSION), which Qt already turns into the window's close.
void watchStopRequests(QObject*, std::function<void()>, SecondStopRequest) { }

bool stopRequested()
{
    return false;
}

} // namespace plukora
