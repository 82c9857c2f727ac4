#pragma once
// The ANSI code page that the program's text files use: Windows-1250, both ways.
// Bytes the code page leaves undefined decode to the C1 control character of the same value, so that
// every file round-trips unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <string>

namespace plukora {

QString decodeAnsi(QByteArrayView bytes);
QByteArray encodeAnsi(QStringView text);

// Decodes bytes whose every line break is CR LF into `text`, as decodeAnsi would. False, with `text`
// unspecified, when a CR or an LF stands alone: the caller then has breaks to mend.
bool decodeAnsiWithCrLfOnly(QByteArrayView bytes, std::u16string& text);

} // namespace plukora
