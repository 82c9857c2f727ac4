#include "sim/posix_transports.h"

#include "sim/host_protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace plukora::sim {

namespace {

// A link over a non-blocking descriptor, read and written with plain system calls as a register's
// firmware would: a message costs one read and one write, and the event loop's wait.
class DescriptorConnection : public HostConnection {
public:
    DescriptorConnection(Shared& shared, QString transport, int fd, QObject* parent)
        : HostConnection(shared, std::move(transport), parent)
        , m_fd(fd)
        , m_reader(fd, QSocketNotifier::Read, this)
        , m_writer(fd, QSocketNotifier::Write, this)
    {
        m_writer.setEnabled(false);
        QObject::connect(&m_reader, &QSocketNotifier::activated, this, [this] { readAvailable(); });
        QObject::connect(&m_writer, &QSocketNotifier::activated, this, [this] { flush(); });
    }

    ~DescriptorConnection() override { closeFd(); }

protected:
    void send(const QByteArray& bytes) override
    {
        m_out += bytes;
        flush();
    }

    // The other end has gone (a socket read its end of stream).
    virtual void peerGone() { }

    int fd() const { return m_fd; }
    bool unsent() const { return !m_out.isEmpty(); }

    // A register finishes its last reply before it hangs up: `hangUp` runs once `waiting` says the
    // host has taken everything (or a second has passed), and never again. The first look comes a
    // moment later, as bytes written to a pseudo-terminal reach its other side only then.
    void hangUpOnceTaken(std::function<bool()> waiting, std::function<void()> hangUp)
    {
        flush();
        QElapsedTimer clock;
        clock.start();
        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [timer, clock, waiting, hangUp] {
            if (waiting() && clock.elapsed() < 1000)
                return;
            timer->stop();
            hangUp();
        });
        timer->start(5);
    }

    void flush()
    {
        while (m_fd >= 0 && !m_out.isEmpty()) {
            const ssize_t n = writeOut(m_out.constData(), size_t(m_out.size()));
            if (n > 0) {
                m_out.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        if (m_fd >= 0)
            m_writer.setEnabled(!m_out.isEmpty());
    }

    // A socket whose host has gone answers a write with EPIPE, never with SIGPIPE, which would end the
    // whole process the simulator runs in; a pseudo-terminal has no such signal.
    ssize_t writeOut(const char* bytes, size_t size)
    {
        if (m_socket) {
            const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
            if (n >= 0 || errno != ENOTSOCK)
                return n;
            m_socket = false;
        }
        return ::write(m_fd, bytes, size);
    }

    void closeFd()
    {
        if (m_fd < 0)
            return;
        m_reader.setEnabled(false);
        m_writer.setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    void readAvailable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                receive(QByteArray(buffer, n));
                // A short read took all there was; the notifier calls again when more comes.
                if (m_fd < 0 || n < ssize_t(sizeof buffer))
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                peerGone();
            return;
        }
    }

    int m_fd;
    bool m_socket = true; // until a send says otherwise
    QSocketNotifier m_reader;
    QSocketNotifier m_writer;
    QByteArray m_out;
};

class TcpConnection : public DescriptorConnection {
public:
    TcpConnection(Shared& shared, int socket, QObject* parent)
        : DescriptorConnection(shared, QStringLiteral("tcp"), socket, parent)
    {
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

protected:
    void peerGone() override
    {
        closeFd();
        deleteLater();
    }

    void drop() override
    {
        hangUpOnceTaken([this] { return unsent(); },
                        [this] {
                            ::shutdown(fd(), SHUT_RDWR);
                            peerGone();
                        });
    }
};

// The master side of a pseudo-terminal. The simulator keeps the slave open too, so that the master
// neither reports hang-ups while no program has the port open nor loses the raw line settings.
class PtyConnection : public DescriptorConnection {
public:
    PtyConnection(Shared& shared, int master, int slave, std::function<void()> onDropped, QObject* parent)
        : DescriptorConnection(shared, QStringLiteral("pty"), master, parent)
        , m_slave(slave)
        , m_onDropped(std::move(onDropped))
    {
    }

    ~PtyConnection() override { closeFds(); }

protected:
    void drop() override
    {
        // Closing the master discards what the slave has not read yet, so the last reply would be
        // lost: the host must have taken it first.
        hangUpOnceTaken(
            [this] {
                int unread = 0;
                return unsent() || (::ioctl(m_slave, FIONREAD, &unread) == 0 && unread > 0);
            },
            [this] {
                closeFds();
                if (m_onDropped)
                    QTimer::singleShot(0, parent(), m_onDropped);
                deleteLater();
            });
    }

private:
    void closeFds()
    {
        if (fd() < 0)
            return;
        closeFd();
        ::close(m_slave);
        m_slave = -1;
    }

    int m_slave;
    std::function<void()> m_onDropped;
};

// Hands each accepted socket over as a bare descriptor.
class Listener : public QTcpServer {
public:
    Listener(std::function<void(int)> onSocket, QObject* parent)
        : QTcpServer(parent)
        , m_onSocket(std::move(onSocket))
    {
    }

protected:
    void incomingConnection(qintptr socket) override
    {
        const int fd = int(socket);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        m_onSocket(fd);
    }

private:
    std::function<void(int)> m_onSocket;
};

// Makes `folder` and every missing folder above it, as `mkdir -p` does, so that a link into a prefix
// that is new (~/.plukora/dosdevices/com1 before anything made ~/.plukora) can be made. False, with
// errno set, when one cannot be made.
bool makeFolders(const QByteArray& folder)
{
    for (qsizetype end = folder.indexOf('/', 1);; end = folder.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? folder : folder.left(end);
        struct stat info { };
        if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0
            && !(errno == EEXIST && ::stat(part.constData(), &info) == 0 && S_ISDIR(info.st_mode))) {
            if (errno == EEXIST)
                errno = ENOTDIR;
            return false;
        }
        if (end < 0)
            return true;
    }
}

} // namespace

QTcpServer* newTcpListener(Shared& shared, std::function<void()> onConnection, QObject* parent)
{
    return new Listener(
        [&shared, onConnection = std::move(onConnection), parent](int socket) {
            new TcpConnection(shared, socket, parent);
            onConnection();
        },
        parent);
}

QString openPtyLink(Shared& shared, const QString& linkPath, std::function<void()> onDropped, QObject* parent)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        qWarning("register simulator: openpty failed: %s", strerror(errno));
        return {};
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    const QByteArray link = QFile::encodeName(linkPath);
    const QByteArray folder = QFile::encodeName(QFileInfo(linkPath).absolutePath());
    if (!makeFolders(folder)) {
        qWarning("register simulator: cannot make the folder %s for the link %s: %s", folder.constData(),
                 link.constData(), strerror(errno));
        ::close(master);
        ::close(slave);
        return {};
    }
    if (QFileInfo(linkPath).isSymLink())
        ::unlink(link.constData());
    if (::symlink(name, link.constData()) != 0) {
        qWarning("register simulator: cannot link %s: %s", link.constData(), strerror(errno));
        ::close(master);
        ::close(slave);
        return {};
    }
    new PtyConnection(shared, master, slave, std::move(onDropped), parent);
    return QString::fromLocal8Bit(name);
}

} // namespace plukora::sim
