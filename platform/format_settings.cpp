#include "platform/format_settings.h"

namespace plukora {

FormatSettings& programFormats()
{
    static FormatSettings formats;
    return formats;
}

void useTheProgramsFormats()
{
    FormatSettings& formats = programFormats();
    formats.dateSeparator = u'.';
    formats.timeSeparator = u':';
    formats.decimalSeparator = u'.';
    formats.shortDateFormat = QStringLiteral("dd.mm.yyyy");
    formats.shortTimeFormat = QStringLiteral("hh:mm:ss:zzz");
    formats.longDateFormat = QStringLiteral("dd.mm.yyyy");
    formats.longTimeFormat = QStringLiteral("hh:mm:ss:zzz");
}

namespace {

QString padded(int value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

} // namespace

QString formatDateTime(QStringView format, const QDateTime& when, const FormatSettings& formats)
{
    const QDate date = when.date();
    const QTime time = when.time();
    QString out;
    out.reserve(format.size() + 8);
    bool afterHour = false; // an "m" right after an hour means minutes

    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = format.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? format.size() : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (c == u'/') {
            out += formats.dateSeparator;
            ++i;
            continue;
        }
        if (c == u':') {
            out += formats.timeSeparator;
            ++i;
            continue;
        }
        const QChar letter = c.toLower();
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run].toLower() == letter)
            ++run;

        switch (letter.unicode()) {
        case u'd': out += padded(date.day(), run >= 2 ? 2 : 1); break;
        case u'y': out += run >= 3 ? padded(date.year(), 4) : padded(date.year() % 100, 2); break;
        case u'm':
            out += afterHour ? padded(time.minute(), run >= 2 ? 2 : 1)
                             : padded(date.month(), run >= 2 ? 2 : 1);
            break;
        case u'h': out += padded(time.hour(), run >= 2 ? 2 : 1); break;
        case u'n': out += padded(time.minute(), run >= 2 ? 2 : 1); break;
        case u's': out += padded(time.second(), run >= 2 ? 2 : 1); break;
        case u'z': out += padded(time.msec(), run >= 3 ? 3 : 1); break;
        default: out += format.mid(i, run); break;
        }
        if (letter == u'h')
            afterHour = true;
        else if (letter.isLetter())
            afterHour = false;
        i += run;
    }
    return out;
}

QString dateTimeText(const QDateTime& when, const FormatSettings& formats)
{
    QString text = formatDateTime(formats.shortDateFormat, when, formats);
    if (when.time() != QTime(0, 0))
        text += u' ' + formatDateTime(formats.longTimeFormat, when, formats);
    return text;
}

} // namespace plukora
