#include "app/window_placement.h"

#include <algorithm>

namespace plukora {

QPoint centredFramePosition(const QRect& workArea, const QSize& clientSize, const QMargins& frame)
{
    const QSize outer = clientSize.grownBy(frame);
    const int left = workArea.left() + (workArea.width() - outer.width()) / 2;
    const int top = workArea.top() + (workArea.height() - outer.height()) / 2;
    return {std::max(left, workArea.left()), std::max(top, workArea.top())};
}

} // namespace plukora
