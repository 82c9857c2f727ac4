#include "platform/tray_text.h"

#include <algorithm>
#include <vector>

namespace plukora {

namespace {

constexpr QChar kEllipsis(0x2026);
// The fewest units a line is shortened to before the lines below it go: more for the first line,
// which tells the service's state.
constexpr qsizetype kHeadlineFloor = 64;
constexpr qsizetype kLineFloor = 40;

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
    while (!kept.isEmpty()
           && (kept.back().isSpace() || kept.back() == u':' || kept.back() == u',' || kept.back() == u';'
               || kept.back() == u'(' || kept.back() == u'-'))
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
    // brackets, "Not a directory"): both are kept, and the middle goes. The head takes two thirds.
    const qsizetype room = limit - 2; // for the ellipsis and the space after it
    qsizetype headEnd = std::max<qsizetype>(1, room * 2 / 3);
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
    if (joinedSize(lines) <= limit)
        return lines.join(u'\n');
    // The most lines that fit with each at its floor: the first (the state) keeps more than the others.
    for (qsizetype kept = lines.size(); kept >= 1; --kept) {
        std::vector<qsizetype> size(static_cast<size_t>(kept), 0);
        std::vector<qsizetype> room(static_cast<size_t>(kept), 0);
        qsizetype left = limit - (kept - 1);
        for (qsizetype n = 0; n < kept; ++n) {
            size[size_t(n)] = lines[n].size();
            const qsizetype floor = kept == 1 ? limit : n == 0 ? kHeadlineFloor : kLineFloor;
            room[size_t(n)] = std::min(size[size_t(n)], floor);
            left -= room[size_t(n)];
        }
        if (left < 0)
            continue;
        // What is left makes whole the lines that lack least, then goes to the lines in their order.
        std::vector<qsizetype> order(static_cast<size_t>(kept), 0);
        for (qsizetype n = 0; n < kept; ++n)
            order[size_t(n)] = n;
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return size[size_t(a)] - room[size_t(a)] < size[size_t(b)] - room[size_t(b)];
        });
        for (qsizetype n : order) {
            const qsizetype lacking = size[size_t(n)] - room[size_t(n)];
            if (lacking > left)
                break;
            room[size_t(n)] = size[size_t(n)];
            left -= lacking;
        }
        for (qsizetype n = 0; n < kept && left > 0; ++n) {
            const qsizetype more = std::min(left, size[size_t(n)] - room[size_t(n)]);
            room[size_t(n)] += more;
            left -= more;
        }
        QStringList fitted;
        for (qsizetype n = 0; n < kept; ++n)
            fitted << shortenAtWord(lines[n], room[size_t(n)]);
        return fitted.join(u'\n');
    }
    return {};
}

} // namespace plukora
