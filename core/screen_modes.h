#pragma once
// The screen modes that the setting "sscaredude" chooses for the whole run. The comparison is exact:
// any other text, "04" or an empty one included, is serial mode.
#include <QStringView>

namespace plukora {

// The LAN programming screen; the serial link's opening is quiet and the polling timer's tick does
// nothing.
inline constexpr QStringView kLanProgrammingMode = u"2";
// The serial screen with the resident service started at show time; also the default.
inline constexpr QStringView kResidentMode = u"4";

} // namespace plukora
