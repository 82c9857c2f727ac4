#include "tests/sim/raw_client.h"

#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plukora::sim::test {

RawClient RawClient::tcp(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return RawClient(-1);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawClient(fd);
}

RawClient RawClient::pty(const QString& path)
{
    return RawClient(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

RawClient::RawClient(RawClient&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_seq(other.m_seq)
    , m_lastRequest(std::move(other.m_lastRequest))
    , m_decoder(std::move(other.m_decoder))
    , m_pending(std::move(other.m_pending))
{
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RawClient::sendRaw(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

Exchange RawClient::command(int command, const QByteArray& data, int timeoutMs)
{
    m_seq = protocol::nextSeq(m_seq);
    m_lastRequest = protocol::encodeRequest(m_seq, static_cast<uint16_t>(command), data);
    sendRaw(m_lastRequest);
    return await(timeoutMs);
}

Exchange RawClient::repeat(int timeoutMs)
{
    sendRaw(m_lastRequest);
    return await(timeoutMs);
}

Exchange RawClient::await(int timeoutMs)
{
    Exchange result;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (!m_pending.isEmpty()) {
            const protocol::DecodedItem item = m_pending.takeFirst();
            if (item.kind == protocol::DecodedItem::Kind::Syn) {
                ++result.syns;
            } else if (item.kind == protocol::DecodedItem::Kind::Nak
                       || item.kind == protocol::DecodedItem::Kind::BadFrame) {
                ++(item.kind == protocol::DecodedItem::Kind::Nak ? result.naks : result.badFrames);
                result.elapsedMs = int(clock.elapsed());
                return result;
            } else if (item.kind == protocol::DecodedItem::Kind::Frame) {
                result.reply = item.frame;
                result.elapsedMs = int(clock.elapsed());
                return result;
            }
        }
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || m_fd < 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_pending += m_decoder.feed(QByteArrayView(buffer, n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // A closed TCP peer reads 0; a pseudo-terminal whose master is gone reads EIO.
            result.closed = true;
            break;
        }
    }
    result.elapsedMs = int(clock.elapsed());
    return result;
}

} // namespace plukora::sim::test
