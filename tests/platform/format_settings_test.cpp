/*
 * Checks how a date and time become text, once with a full set of formats through dateTimeText and
 * once letter by letter through formatDateTime. Both use tables of cases compared with literal
 * text.
 */
#include "platform/format_settings.h"

#include <gtest/gtest.h>

namespace plukora {
namespace {

FormatSettings programWide()
{
    FormatSettings formats;
    formats.dateSeparator = u'.';
    formats.timeSeparator = u':';
    formats.shortDateFormat = "dd.mm.yyyy";
    formats.longDateFormat = "dd.mm.yyyy";
    // The same "mm" that means the month in the date formats means minutes here, because it
    // follows the hour.
    formats.shortTimeFormat = "hh:mm:ss:zzz";
    formats.longTimeFormat = "hh:mm:ss:zzz";
    return formats;
}

TEST(DateTimeText, ProgramWideFormats)
{
    // The time is left out only at exactly midnight: one millisecond later it is written in full,
    // and noon keeps its zeros.
    struct Case {
        QDateTime when;
        const char* expected;
    } cases[] = {
        {{QDate(2018, 3, 5), QTime(14, 23, 7, 45)}, "05.03.2018 14:23:07:045"},
        {{QDate(2018, 12, 31), QTime(23, 59, 59, 999)}, "31.12.2018 23:59:59:999"},
        {{QDate(2018, 3, 5), QTime(0, 0, 0, 0)}, "05.03.2018"},
        {{QDate(2018, 3, 5), QTime(0, 0, 0, 1)}, "05.03.2018 00:00:00:001"},
        {{QDate(2018, 3, 5), QTime(12, 0, 0, 0)}, "05.03.2018 12:00:00:000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateTimeText(c.when, programWide()), c.expected);
}

TEST(DateTimeText, FormatLetters)
{
    FormatSettings formats;
    formats.dateSeparator = u'-';
    formats.timeSeparator = u'.';
    const QDateTime when(QDate(2009, 7, 4), QTime(8, 5, 3, 7));
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"d/m/yy", "4-7-09"}, // separators come from the settings
        {"hh:mm", "08.05"}, // mm right after an hour is minutes
        {"mm hh nn", "07 08 05"}, // ... and a month anywhere else
        {"h:n:s.z", "8.5.3.7"},   {"'dd' \"at\" HH", "dd at 08"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDateTime(QString::fromLatin1(c.format), when, formats), c.expected) << c.format;
}

} // namespace
} // namespace plukora
