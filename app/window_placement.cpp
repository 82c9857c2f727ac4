#include "app/window_placement.h"

#include "app/main_window.h"

#include <QMoveEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace plukora {

QPoint centredFramePosition(const QRect& workArea, const QSize& clientSize, const QMargins& frame)
{
    const QSize outer = clientSize.grownBy(frame);
    const int left = workArea.left() + (workArea.width() - outer.width()) / 2;
    const int top = workArea.top() + (workArea.height() - outer.height()) / 2;
    return {std::max(left, workArea.left()), std::max(top, workArea.top())};
}

void TPlukora::centreOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    // A window manager frames the window only after it is first shown, so its margins may still be
    // unknown here; the window is then centred again as soon as its frame appears (moveEvent).
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    m_centreWhenFramed = frame.isNull();
    move(centredFramePosition(screen->availableGeometry(), size(), frame));
}

void TPlukora::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_centreWhenFramed && !isMinimized() && windowHandle() && !windowHandle()->frameMargins().isNull())
        centreOnScreen();
}

} // namespace plukora
