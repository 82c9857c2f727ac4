#include "driver/anaf_file_names.h"

#include <QStringList>

namespace plukora {

namespace {

bool isTrimmed(QChar c)
{
    return c == u'.' || c.isSpace();
}

void trimDotsAndSpaces(QString& name)
{
    qsizetype from = 0;
    while (from < name.size() && isTrimmed(name[from]))
        ++from;
    qsizetype to = name.size();
    while (to > from && isTrimmed(name[to - 1]))
        --to;
    name = name.mid(from, to - from);
}

qsizetype utf8Bytes(QStringView text)
{
    return text.toUtf8().size();
}

// `stem` cut to at most `bytes` bytes of UTF-8, never inside a character.
QString cutToBytes(const QString& stem, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < stem.size()) {
        const qsizetype length = stem[end].isHighSurrogate() && end + 1 < stem.size() ? 2 : 1;
        const qsizetype size = utf8Bytes(QStringView(stem).mid(end, length));
        if (used + size > bytes)
            break;
        used += size;
        end += length;
    }
    return stem.left(end);
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (with the superscript digits Windows counts too), CONIN$ and
// CONOUT$ name devices on Windows in any case, with any extension and with spaces before it.
bool isWindowsDeviceName(const QString& name)
{
    QString base = name.section(u'.', 0, 0);
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    static const QStringList devices
        = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
           QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base))
        return true;
    if (base.size() != 4 || !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == QChar(0xB9) || digit == QChar(0xB2)
           || digit == QChar(0xB3);
}

} // namespace

QString safeAnafFileName(const QString& deviceName)
{
    QString name;
    for (QChar c : deviceName) {
        // Separators and drive colons would let a name leave the folder; the rest are characters
        // that no file system the program runs on accepts in a name.
        const bool unsafe
            = c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
        name += unsafe ? QChar(u'_') : c;
    }
    // "." and ".." name folders, a leading dot hides a file on Unix, and Windows drops trailing dots
    // and spaces, so that "a.xml." would land on "a.xml".
    trimDotsAndSpaces(name);
    if (utf8Bytes(name) > kMaxAnafNameBytes) {
        // The extension stays when it is short enough to be one; the stem gives way.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot > 0 && name.size() - dot <= 10 ? name.mid(dot) : QString();
        QString stem
            = cutToBytes(name.left(name.size() - extension.size()), kMaxAnafNameBytes - utf8Bytes(extension));
        trimDotsAndSpaces(stem);
        name = stem.isEmpty() ? QString() : stem + extension;
    }
    if (isWindowsDeviceName(name))
        name.prepend(u'_');
    return name;
}

QString DistinctNames::take(const QString& name)
{
    const QString folded = name.toCaseFolded();
    if (!m_taken.contains(folded)) {
        m_taken.insert(folded);
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Numbering goes on where it stopped for this name, so that many files of one name cost one try
    // each, not one try for every file before them.
    int n = m_next.value(folded, 2);
    QString candidate;
    for (;; ++n) {
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!m_taken.contains(candidate.toCaseFolded()))
            break;
    }
    m_next.insert(folded, n + 1);
    m_taken.insert(candidate.toCaseFolded());
    return candidate;
}

} // namespace plukora
