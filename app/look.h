#pragma once
// The program's look: the Fusion style, so that colours set through palettes show the same on every
// platform, and Tahoma 8 pt (11 pixels) where the font is available.
class QApplication;
class QIcon;
class QPainter;
class QPixmap;
class QSize;

namespace plukora {

void applyProgramLook(QApplication& app);

// The logo, drawn in code at the size it is shown, so that no picture file needs to ship and the
// window does not paint a large picture only to shrink it.
QPixmap programLogo(QSize size);

// The small pictures of the download and cancel buttons, drawn in code: the style's own icons are
// pictures read from files at start-up.
QIcon downloadIcon();
QIcon cancelIcon();

// Paints the logo into the 500 x 200 area at the painter's origin; the application icon draws it
// scaled from here, so that it stays sharp at every size.
void drawProgramLogo(QPainter& painter);

} // namespace plukora
