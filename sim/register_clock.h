#pragma once
// The register's clock: the host's time moved by what command 61 set, kept in the register's own time
// zone. Its texts are the manual's "DD-MM-YY hh:mm:ss", followed by " DST" while summer time is in force.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QTimeZone>

#include <functional>

namespace plukora::sim {

class RegisterClock {
public:
    // `hostNow` gives the host's time (in any zone); tests pass a clock of their own to move time.
    RegisterClock(QTimeZone zone, std::function<QDateTime()> hostNow);

    QDateTime now() const;
    // From now on the register's clock reads `when` (then runs on with the host's clock).
    void set(const QDateTime& when);
    const QTimeZone& zone() const { return m_zone; }
    // How far the register's clock runs from the host's: what a battery-backed clock keeps when the
    // power goes.
    qint64 offsetMs() const { return m_offsetMs; }
    void setOffsetMs(qint64 offset) { m_offsetMs = offset; }

    // "DD-MM-YY hh:mm:ss" and " DST" in summer time, as commands 61 and 62 write it.
    QByteArray text(const QDateTime& time) const;
    // "DD-MM-YYYY hh:mm:ss", as commands 86 and 123 write it (without the DST mark).
    QByteArray longText(const QDateTime& time) const;

    struct Reading {
        enum class Fault { None, Form, NoSuchTime };
        Fault fault = Fault::None;
        QDateTime time;
    };
    // Reads "DD-MM-YY hh:mm:ss" with an optional " DST". A local time that the zone passes twice (the
    // hour the clocks go back) is the summer one with " DST" and the standard one without; where the
    // time is unambiguous the mark changes nothing. A time the zone skips, or a day that does not
    // exist, is NoSuchTime; text of another form is Form.
    Reading read(QByteArrayView text) const;

private:
    QTimeZone m_zone;
    std::function<QDateTime()> m_hostNow;
    qint64 m_offsetMs = 0;
};

} // namespace plukora::sim
