#pragma once
// The lock that keeps two programs off one serial device, in the UUCP form that serial programs on
// Unix share: a file LCK..NAME in the system's lock folder, NAME the device's path under /dev with
// '/' as '_' (LCK..ttyS0, LCK..ttyUSB0, LCK..pts_3), holding the holder's pid as ten ASCII digits,
// right-aligned, and a line break. It is named after the device itself, not after the link the
// program was given: two programs that reach one terminal through different links (two Wine prefixes'
// dosdevices/com1) see each other. A lock whose pid no longer runs is stale and taken over.
#include <QString>
#include <QStringList>

#include <memory>

namespace plukora {

class SerialDeviceLock {
public:
    ~SerialDeviceLock();
    SerialDeviceLock(const SerialDeviceLock&) = delete;
    SerialDeviceLock& operator=(const SerialDeviceLock&) = delete;

    QString path() const { return m_path; }

    struct Taken {
        std::unique_ptr<SerialDeviceLock> lock;
        QString error; // when lock is null: who holds the device, or why no lock could be made
    };
    // Locks `device`, a path already resolved to the device itself. The folders are searched for a
    // lock in this order and the first writable one gets ours; empty means the system's (/var/lock,
    // /run/lock, then /tmp, where an account that may not write the others still meets its peers).
    static Taken take(const QString& device, const QStringList& folders = {});

    // The lock file's name for `device`: "LCK..ttyS0" for /dev/ttyS0, "LCK..pts_3" for /dev/pts/3.
    static QString fileName(const QString& device);

private:
    SerialDeviceLock(QString path, quint64 dev, quint64 ino);

    QString m_path;
    quint64 m_dev;
    quint64 m_ino;
};

} // namespace plukora
