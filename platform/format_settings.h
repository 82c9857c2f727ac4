#pragma once
// The process-wide date and time formats. Start-up sets them once; every date-time text of the
// program is formed from them.
//
// Format strings use the desktop's classic letters: d/dd day, m/mm month (minutes when right after
// an hour), yy/yyyy year, h/hh hour (24-hour clock), n/nn minutes, s/ss seconds, z/zzz milliseconds,
// '/' the date separator, ':' the time separator, text in quotes as it stands.
#include <QDateTime>
#include <QString>

namespace plukora {

struct FormatSettings {
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QChar decimalSeparator = u'.';
    QString shortDateFormat = QStringLiteral("m/d/yyyy");
    QString longDateFormat = QStringLiteral("m/d/yyyy");
    QString shortTimeFormat = QStringLiteral("h:nn");
    QString longTimeFormat = QStringLiteral("h:nn:ss");
};

FormatSettings& programFormats();

// Sets programFormats() to the forms the program works with, whatever the machine's locale: dates
// "dd.mm.yyyy" and times "hh:mm:ss:zzz", with '.' for decimals. The window sets them when it is made,
// and the service at its start, so that their log lines and answers read alike.
void useTheProgramsFormats();

QString formatDateTime(QStringView format, const QDateTime& when, const FormatSettings& formats);

// The program's standard date-time text: short date, a space, long time; the date alone at exactly
// midnight.
QString dateTimeText(const QDateTime& when, const FormatSettings& formats = programFormats());

} // namespace plukora
