#include "sim/register_clock.h"

#include <QList>

#include <utility>

namespace plukora::sim {

namespace {

constexpr QByteArrayView kDstMark = " DST";

// Two decimal digits at `at`, or -1.
int twoDigits(QByteArrayView text, qsizetype at)
{
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

RegisterClock::RegisterClock(QTimeZone zone, std::function<QDateTime()> hostNow)
    : m_zone(std::move(zone))
    , m_hostNow(std::move(hostNow))
{
}

QDateTime RegisterClock::now() const
{
    return m_hostNow().addMSecs(m_offsetMs).toTimeZone(m_zone);
}

void RegisterClock::set(const QDateTime& when)
{
    m_offsetMs = m_hostNow().msecsTo(when);
}

QByteArray RegisterClock::text(const QDateTime& time) const
{
    const QDateTime local = time.toTimeZone(m_zone);
    QByteArray text = local.toString(QStringLiteral("dd-MM-yy HH:mm:ss")).toLatin1();
    if (m_zone.isDaylightTime(local))
        text += kDstMark;
    return text;
}

QByteArray RegisterClock::longText(const QDateTime& time) const
{
    return time.toTimeZone(m_zone).toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")).toLatin1();
}

RegisterClock::Reading RegisterClock::read(QByteArrayView raw) const
{
    QByteArrayView text = raw.trimmed();
    const bool dst = text.endsWith(kDstMark);
    if (dst)
        text.chop(kDstMark.size());
    // dd-MM-yy HH:mm:ss
    if (text.size() != 17 || text[2] != '-' || text[5] != '-' || text[8] != ' ' || text[11] != ':'
        || text[14] != ':')
        return {Reading::Fault::Form, {}};
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        parts[i] = twoDigits(text, i * 3);
        if (parts[i] < 0)
            return {Reading::Fault::Form, {}};
    }
    const QDate date(2000 + parts[2], parts[1], parts[0]);
    const QTime time(parts[3], parts[4], parts[5]);
    if (!date.isValid() || !time.isValid())
        return {Reading::Fault::NoSuchTime, {}};

    // The instants whose local time in the zone is the one given: none in a skipped hour, two in an
    // hour passed twice. Each offset the zone uses around that day is tried.
    const qint64 localAsUtcMs = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    QList<QDateTime> matches;
    for (qint64 probeMs : {localAsUtcMs - 86'400'000, localAsUtcMs, localAsUtcMs + 86'400'000}) {
        const int offset = m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(probeMs, Qt::UTC));
        const QDateTime instant = QDateTime::fromMSecsSinceEpoch(localAsUtcMs - offset * 1000LL, Qt::UTC);
        if (m_zone.offsetFromUtc(instant) == offset && !matches.contains(instant))
            matches.append(instant);
    }
    if (matches.isEmpty())
        return {Reading::Fault::NoSuchTime, {}};
    for (const QDateTime& instant : matches)
        if (matches.size() == 1 || m_zone.isDaylightTime(instant) == dst)
            return {Reading::Fault::None, instant.toTimeZone(m_zone)};
    return {Reading::Fault::None, matches.first().toTimeZone(m_zone)};
}

} // namespace plukora::sim
