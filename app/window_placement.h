#pragma once
// Where the main window goes when it is first shown: centred on the screen's work area with its frame
// (title bar and borders), not with its client area alone.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace plukora {

// The top-left corner of the frame (what QWidget::move takes for a window) that centres a window of
// `clientSize` inside `frame` margins on `workArea`. A window larger than the work area keeps its
// title bar on it.
QPoint centredFramePosition(const QRect& workArea, const QSize& clientSize, const QMargins& frame);

} // namespace plukora
