#pragma once
// The tray icon's tooltip within the notification area's limit. Windows keeps a tooltip in a fixed
// field of 128 UTF-16 units, the terminator included, and cuts a longer text wherever it reaches the
// end; the other desktops take more, but the same text is given everywhere so that it reads the same.
#include <QString>
#include <QStringList>

namespace plukora {

// UTF-16 units of a tooltip that every notification area shows whole.
inline constexpr qsizetype kTrayTextLimit = 127;

// `lines`, most important first, joined by line breaks within `limit` units. A text too long is
// shortened where it costs least: the longest line first (shortenAtWord). When even short lines do
// not fit, the last ones go.
QString fitTrayText(QStringList lines, qsizetype limit = kTrayTextLimit);

// `text` within `limit` units: its start and its end kept, the middle replaced by an ellipsis ("…")
// and a space. Each cut falls between words, inside a word only where a whole one leaves too little of
// the line, and never between the two UTF-16 units of one character.
QString shortenAtWord(const QString& text, qsizetype limit);

} // namespace plukora
