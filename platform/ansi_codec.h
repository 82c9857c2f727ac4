#pragma once
// The ANSI code page that the program's text files use: Windows-1250, both ways.
// Bytes the code page leaves undefined decode to the C1 control character of the same value, so that
// every file round-trips unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace plukora {

QString decodeAnsi(QByteArrayView bytes);
QByteArray encodeAnsi(QStringView text);

} // namespace plukora
