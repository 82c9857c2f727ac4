#pragma once
// The resident service's icon in the desktop's notification area, built apart from the desktop seam
// so that its behaviour can be driven on a desktop without a tray.
#include "platform/desktop.h"

#include <QIcon>
#include <QSystemTrayIcon>

class QWidget;

namespace plukora {

// An icon owned by `window`, showing the window's icon (or the style's computer icon when the program
// has none), that restores the window when clicked. It is not shown yet.
QSystemTrayIcon* makeTrayIcon(QWidget* window);

// The icon for a state of the service. Serving: the window's icon, the program's own (the style's
// computer icon when the window has none). The other two are drawn from it in code, so that they stay
// the program's icon at a glance and differ from it at every size: link closed, greyed and crossed by
// a dark bar; last script failed, with a red disc and a white bar at its lower right; register busy,
// with an amber disc and a clock's hands there; settings warning, with a yellow warning triangle there.
QIcon trayIconFor(TrayState state, const QWidget* window);

// Whether an activation of the icon restores the window: a click or a double click, not the context
// menu's button.
bool restoresWindow(QSystemTrayIcon::ActivationReason reason);

// Shows `window` in its normal state, in front and active.
void restoreWindow(QWidget* window);

} // namespace plukora
