#pragma once
// The tray icon's tooltip within the notification area's limit. Windows keeps a tooltip in a fixed
// field of 128 UTF-16 units, the terminator included, and cuts a longer text wherever it reaches the
// end; the other desktops take more, but the same text is given everywhere so that it reads the same.
#include <QString>
#include <QStringList>

namespace plukora {

// UTF-16 units of a tooltip that every notification area shows whole.
inline constexpr qsizetype kTrayTextLimit = 127;

// `lines`, most important first, joined by line breaks within `limit` units. A text too long keeps as
// many of its lines as fit shortened no further than a floor (more for the first, which tells the
// state), the last ones going first; the room left makes whole the lines that lack least, then goes
// to the lines in their order. Each line is shortened by shortenAtWord.
QString fitTrayText(QStringList lines, qsizetype limit = kTrayTextLimit);

// `text` within `limit` units: its start (two thirds) and its end kept, the middle replaced by an
// ellipsis ("…") and a space; its start alone before the ellipsis when no word starts in the end's
// room. Each cut falls between words, inside a word only where a whole one leaves too little of the
// line, and never between the two UTF-16 units of one character.
QString shortenAtWord(const QString& text, qsizetype limit);

} // namespace plukora
