#include "platform/tray_text.h"

#include <algorithm>

namespace plukora {

namespace {

constexpr QChar kEllipsis(0x2026);
// A line shortened below this many units says too little to keep; lines go instead.
constexpr qsizetype kShortestLine = 24;

qsizetype joinedSize(const QStringList& lines)
{
    qsizetype size = lines.isEmpty() ? 0 : lines.size() - 1;
    for (const QString& line : lines)
        size += line.size();
    return size;
}

// What a cut leaves at the end of a line before the ellipsis: no space, and no mark that only
// leads to what was cut ("reason: …" reads as if the reason were empty).
QString trimmedForEllipsis(QString kept)
{
    while (!kept.isEmpty() && (kept.back().isSpace() || kept.back() == u':' || kept.back() == u','
                               || kept.back() == u';' || kept.back() == u'(' || kept.back() == u'-'))
        kept.chop(1);
    return kept;
}

// `text` cut at its end within `limit`, at a word's end past half of it, else inside the word.
QString endCut(const QString& text, qsizetype limit)
{
    qsizetype room = limit - 1; // for the ellipsis
    if (text.at(room).isLowSurrogate())
        --room;
    qsizetype cut = room;
    for (qsizetype at = room; at > room / 2; --at) {
        if (text.at(at).isSpace()) {
            cut = at;
            break;
        }
    }
    QString kept = trimmedForEllipsis(text.left(cut));
    if (kept.isEmpty())
        kept = text.left(room);
    return kept + kEllipsis;
}

} // namespace

QString shortenAtWord(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    if (limit <= 1)
        return limit == 1 ? QString(kEllipsis) : QString();
    // The line's start says what it is about, and its end is often the cause (a system's message in
    // brackets, "Not a directory"): both are kept, and the middle goes. The head takes three fifths.
    const qsizetype room = limit - 2; // for the ellipsis and the space after it
    qsizetype headEnd = std::max<qsizetype>(1, room * 3 / 5);
    if (text.at(headEnd).isLowSurrogate())
        --headEnd;
    // At a word's end when one ends in the head's second half; otherwise inside a word, the
    // ellipsis right after it saying so.
    for (qsizetype at = headEnd; at > headEnd / 2; --at) {
        if (text.at(at).isSpace()) {
            headEnd = at;
            break;
        }
    }
    const QString head = trimmedForEllipsis(text.left(headEnd));
    const qsizetype tailRoom = limit - head.size() - 2;
    // The tail starts at a word's start; without one in its room, the line keeps its start alone.
    qsizetype tailStart = -1;
    if (!head.isEmpty() && tailRoom >= 1) {
        for (qsizetype at = text.size() - tailRoom; at < text.size(); ++at) {
            if (text.at(at - 1).isSpace() && !text.at(at).isSpace()) {
                tailStart = at;
                break;
            }
        }
    }
    if (tailStart < 0)
        return endCut(text, limit);
    return head + kEllipsis + u' ' + text.mid(tailStart).trimmed();
}

QString fitTrayText(QStringList lines, qsizetype limit)
{
    lines.removeAll(QString());
    while (joinedSize(lines) > limit) {
        const qsizetype excess = joinedSize(lines) - limit;
        const auto longest
            = std::max_element(lines.begin(), lines.end(),
                               [](const QString& a, const QString& b) { return a.size() < b.size(); });
        const qsizetype target = longest->size() - excess;
        if (target >= kShortestLine) {
            *longest = shortenAtWord(*longest, target);
            continue;
        }
        if (longest->size() > kShortestLine) {
            // Shortened as far as it is worth; the rest of the room comes from the lines below.
            *longest = shortenAtWord(*longest, kShortestLine);
            continue;
        }
        if (lines.size() == 1)
            return shortenAtWord(lines.constFirst(), limit);
        lines.removeLast();
    }
    return lines.join(u'\n');
}

} // namespace plukora
