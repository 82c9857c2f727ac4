#pragma once
// The program's look: the Fusion style, so that colours set through palettes show the same on every
// platform, and Tahoma 8 pt (11 pixels) where the font is available.
class QApplication;
class QPainter;
class QPixmap;

namespace plukora {

void applyProgramLook(QApplication& app);

// The logo, drawn once in code so that no picture file needs to ship.
QPixmap programLogo();

// Paints the logo into the 500 x 200 area at the painter's origin; the application icon draws it
// scaled from here, so that it stays sharp at every size.
void drawProgramLogo(QPainter& painter);

} // namespace plukora
