#include "app/stop_signals.h"

namespace plukora {

// A window program on Windows has no console, so no Ctrl+C reaches it; the system asks it to end
// through its window (WM_CLOSE, WM_ENDSESSION), which Qt already turns into the window's close.
void onStopRequest(QObject*, std::function<void()>) { }

} // namespace plukora
