#include "driver/link.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plukora {

namespace {

// Plain sockets rather than QTcpSocket: a command is one short write and one short read, and Qt's
// socket wakes its (absent) event dispatcher several times per exchange, which made the round trip
// about twice as expensive as the bare system calls. Once connected the socket blocks, with the
// kernel keeping the time limits (SO_SNDTIMEO, SO_RCVTIMEO): a command then costs one send and one
// receive, the least a round trip can, where a wait in poll followed by a read took a third call.
class PosixTcpLink final : public Link {
public:
    explicit PosixTcpLink(QString where)
        : m_where(std::move(where))
    {
    }
    ~PosixTcpLink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connect(const QHostAddress& address, quint16 port, int timeoutMs, const WhileWaiting& whileWaiting)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(v4);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            length = sizeof(sockaddr_in6);
        }
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return failWith(errno);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
            if (errno != EINPROGRESS)
                return failWith(errno);
            pollfd p{m_fd, POLLOUT, 0};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            int ready = 0;
            for (;;) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                const int remaining = int(std::max<qint64>(0, left.count()));
                ready = pollRetrying(p, whileWaiting ? std::min(remaining, kWaitingSliceMs) : remaining);
                if (ready != 0 || remaining <= kWaitingSliceMs || !whileWaiting)
                    break;
                whileWaiting();
            }
            if (ready == 0) {
                m_error = QStringLiteral("connection timed out");
                return false;
            }
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (ready < 0 || error != 0)
                return failWith(ready < 0 ? errno : error);
        }
        // Each frame is written whole; without this the kernel may hold a short frame back waiting
        // for the acknowledgement of the previous one.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0
            || !setTimeout(SO_SNDTIMEO, kWriteTimeoutMs))
            return failWith(errno);
        return true;
    }

    bool isOpen() override
    {
        if (m_fd < 0)
            return false;
        // A peer that closed while we were idle shows as readable with nothing to read.
        char byte;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            drop(n == 0 ? 0 : errno);
        return m_fd >= 0;
    }

    bool send(QByteArrayView bytes) override
    {
        qsizetype done = 0;
        while (m_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The send time limit passed with the register's window still full.
                m_error = QStringLiteral("the register does not take data");
                return false;
            }
            drop(errno);
        }
        return m_fd >= 0 && done == bytes.size();
    }

    Wait receive(QByteArray& into, int timeoutMs) override
    {
        if (m_fd < 0)
            return Wait::Broken;
        if (timeoutMs <= 0)
            return Wait::Timeout;
        // The limit is set again only when it changes; the driver asks with the same silence time
        // after nearly every frame.
        if (timeoutMs != m_receiveTimeoutMs) {
            if (!setTimeout(SO_RCVTIMEO, timeoutMs)) {
                drop(errno);
                return Wait::Broken;
            }
            m_receiveTimeoutMs = timeoutMs;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, n);
            return Wait::Data;
        }
        // A signal cuts the wait short; the caller waits again for what is left of its time.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Wait::Timeout;
        drop(n == 0 ? 0 : errno);
        return Wait::Broken;
    }

    void discardInput() override
    {
        char buffer[4096];
        while (m_fd >= 0) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0)
                drop(0);
            break;
        }
    }

    QString describe() const override { return m_where; }
    QString errorText() const override { return m_error; }

private:
    static constexpr int kWriteTimeoutMs = 5000;

    static int pollRetrying(pollfd& p, int timeoutMs)
    {
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        return ready;
    }

    bool setTimeout(int option, int ms)
    {
        const timeval limit{ms / 1000, (ms % 1000) * 1000};
        return ::setsockopt(m_fd, SOL_SOCKET, option, &limit, sizeof limit) == 0;
    }

    bool failWith(int error)
    {
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }

    void drop(int error)
    {
        m_error = error == 0 ? QStringLiteral("the register closed the connection")
                             : QString::fromLocal8Bit(std::strerror(error));
        ::close(m_fd);
        m_fd = -1;
    }

    QString m_where;
    QString m_error;
    int m_fd = -1;
    int m_receiveTimeoutMs = -1;
};

} // namespace

OpenedLink openTcpLink(const QString& host, quint16 port, int connectTimeoutMs,
                       const WhileWaiting& whileWaiting)
{
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    QHostAddress address(host);
    if (address.isNull()) {
        // Shops name registers by address; a host name is resolved once, blocking like the rest.
        const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
        if (found.isEmpty())
            return {nullptr, QStringLiteral("cannot connect to %1 (unknown host)").arg(where)};
        address = found.first();
    }
    auto link = std::make_unique<PosixTcpLink>(where);
    if (!link->connect(address, port, connectTimeoutMs, whileWaiting))
        return {nullptr, QStringLiteral("cannot connect to %1 (%2)").arg(where, link->errorText())};
    return {std::move(link), QString()};
}

} // namespace plukora
