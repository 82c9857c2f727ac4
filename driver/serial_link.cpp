// The serial link on Unix: the terminal device itself through termios, under a lock named after the
// device (driver/serial_lock.h).
//
// The device is opened and locked by the path the link resolves to. The link a register is reached by
// (a Wine prefix's dosdevices/com1) is one of many names for it, so a lock named after the link would
// keep out only the programs that use the same link. The port is driven here rather than through
// QtSerialPort because that takes a lock of its own, named after the path it is given and in another
// format; opened by the device's path, it would find ours and refuse, and by the link's path it would
// add a second lock that sees nothing.
#include "driver/link.h"
#include "driver/serial_lock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace plukora {

namespace {

// The rates termios names; the registers speak a few of them.
speed_t speedFor(qint32 baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// Why the tty `device` cannot be opened, in words that say what to do: who may use it, and the group
// to join where that is the way (on Debian the ttys of serial ports belong to "dialout").
QString openFailureText(const QString& device, int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("%1 does not exist").arg(device);
    case ENXIO:
    case ENODEV:
        return QStringLiteral("no device is there behind %1 (%2)")
            .arg(device, QString::fromLocal8Bit(std::strerror(error)));
    case EACCES:
    case EPERM: break;
    default: return QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(error)));
    }
    const passwd* user = ::getpwuid(::geteuid());
    const QString account = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
    struct stat info { };
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return QStringLiteral("permission denied on %1 for the account %2").arg(device, account);
    const group* owners = ::getgrgid(info.st_gid);
    const QString groupName = owners ? QString::fromLocal8Bit(owners->gr_name) : QString::number(info.st_gid);
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && info.st_gid != 0)
        return QStringLiteral(
                   "permission denied on %1: the account %2 is not in the group %3 that may use it "
                   "(add it: adduser %2 %3, then log in again)")
            .arg(device, account, groupName);
    return QStringLiteral("permission denied on %1: the account %2 may not use it (owner uid %3, group %4, "
                          "mode %5)")
        .arg(device, account)
        .arg(info.st_uid)
        .arg(groupName)
        .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

class SerialLink final : public Link {
public:
    SerialLink(QString given, QString device)
        : m_given(std::move(given))
        , m_device(std::move(device))
    {
    }
    ~SerialLink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // The lock goes after the port is closed: the next holder must find the device free.
    }

    // Opens the device; false with errorText() set when it cannot.
    bool open(qint32 baudRate, std::unique_ptr<SerialDeviceLock> lock)
    {
        m_lock = std::move(lock);
        m_baudRate = baudRate;
        const speed_t speed = speedFor(baudRate);
        if (speed == B0) {
            m_error = QStringLiteral("unsupported speed %1").arg(baudRate);
            return false;
        }
        // Not blocking: a device that waits for its carrier would hold the open for good.
        m_fd = ::open(QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = openFailureText(m_device, errno);
            return false;
        }
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0)
            return failWith(errno);
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CSIZE | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0
            || ::tcsetattr(m_fd, TCSANOW, &tio) != 0)
            return failWith(errno);
        // Drop whatever the line held before we came: it answers nothing we asked.
        ::tcflush(m_fd, TCIFLUSH);
        return true;
    }

    bool isOpen() override
    {
        if (m_fd < 0)
            return false;
        // A line that hung up while we were idle shows only when it is looked at. Bytes the look
        // finds stay here for the next receive.
        return readAvailable(0) != Wait::Broken;
    }

    bool send(QByteArrayView bytes) override
    {
        qsizetype sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t written = ::write(m_fd, bytes.data() + sent, size_t(bytes.size() - sent));
            if (written > 0) {
                sent += written;
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno != EAGAIN)
                return breakWith(QString::fromLocal8Bit(std::strerror(errno)));
            pollfd p{m_fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kWriteTimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                m_error = ready == 0 ? QStringLiteral("write timed out") : QStringLiteral("the line hung up");
                return false;
            }
        }
        return m_fd >= 0;
    }

    Wait receive(QByteArray& into, int timeoutMs) override
    {
        if (!m_pending.isEmpty()) {
            into += m_pending;
            m_pending.clear();
            readAvailable(0);
            into += m_pending;
            m_pending.clear();
            return Wait::Data;
        }
        const Wait wait = readAvailable(timeoutMs);
        if (wait == Wait::Data) {
            into += m_pending;
            m_pending.clear();
        }
        return wait;
    }

    void discardInput() override
    {
        m_pending.clear();
        if (m_fd >= 0) {
            ::tcflush(m_fd, TCIFLUSH);
            char sink[256];
            while (::read(m_fd, sink, sizeof sink) > 0) { }
        }
    }

    bool hearsLineNoise() const override { return true; }

    int wireTimeMs(qsizetype bytes) const override { return serialWireTimeMs(bytes, m_baudRate); }

    QString describe() const override { return m_given; }
    QString errorText() const override { return m_error; }

private:
    static constexpr int kWriteTimeoutMs = 5000;

    // The device opened but cannot be set up as a serial port (it is no terminal, say).
    bool failWith(int error)
    {
        m_error = QStringLiteral("%1 cannot be set up as a serial port (%2)")
                      .arg(m_device, QString::fromLocal8Bit(std::strerror(error)));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }

    // A line that fails for good (the cable or the other end of a pseudo-terminal gone) is closed, so
    // that the driver finds the link closed and opens a fresh one for its next command.
    bool breakWith(const QString& why)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_lock.reset();
        m_error = why;
        return false;
    }

    // Waits at most timeoutMs for the line to turn readable and appends what it holds to m_pending.
    Wait readAvailable(int timeoutMs)
    {
        if (m_fd < 0)
            return Wait::Broken;
        pollfd p{m_fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&p, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            breakWith(QString::fromLocal8Bit(std::strerror(errno)));
            return Wait::Broken;
        }
        if (ready == 0)
            return Wait::Timeout;
        bool got = false;
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            if (size > 0) {
                m_pending.append(buffer, size);
                got = true;
                continue;
            }
            if (size < 0 && errno == EINTR)
                continue;
            if (size < 0 && errno == EAGAIN)
                break;
            // End of file or EIO: the other end hung up. What came before it is still answered.
            if (got)
                break;
            breakWith(size == 0 || errno == EIO ? QStringLiteral("the line hung up")
                                                : QString::fromLocal8Bit(std::strerror(errno)));
            return Wait::Broken;
        }
        if (!got && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            breakWith(QStringLiteral("the line hung up"));
            return Wait::Broken;
        }
        return got ? Wait::Data : Wait::Timeout;
    }

    QString m_given;
    QString m_device;
    int m_fd = -1;
    qint32 m_baudRate = 115200;
    QByteArray m_pending;
    QString m_error;
    std::unique_ptr<SerialDeviceLock> m_lock;
};

} // namespace

OpenedLink openSerialLink(const QString& device, qint32 baudRate)
{
    // The device behind the link, as every program that reaches it by another name sees it too.
    const QString real = QFileInfo(device).canonicalFilePath();
    if (real.isEmpty())
        return {nullptr, QStringLiteral("%1 does not exist").arg(device)};
    SerialDeviceLock::Taken taken = SerialDeviceLock::take(real);
    if (!taken.lock)
        return {nullptr, taken.error};
    auto link = std::make_unique<SerialLink>(device, real);
    if (!link->open(baudRate, std::move(taken.lock)))
        return {nullptr, link->errorText()};
    return {std::move(link), QString()};
}

} // namespace plukora
