#pragma once
// The family of the program's font: Tahoma where the system has it, else a sans font that stands in at
// the same size. Each system finds it its own way: program_font_unix.cpp, program_font_win.cpp.
class QString;

namespace plukora {

QString programFontFamily();

} // namespace plukora
