#pragma once
// Field text that the handlers read as a number: a port, a baud rate, a COM port, a Z report.
#include <QString>

#include <cstdint>

namespace plukora {

// The text as a decimal whole number of 32 bits: an optional sign and the digits 0 to 9, nothing
// else (no blanks, no digits of other scripts). Throws ConversionError otherwise, an empty text
// included, with the text in its message.
int32_t textToInteger(const QString& text);

} // namespace plukora
