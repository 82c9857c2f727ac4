#pragma once
// A host end written only with the frame codec, for talking to the simulator over a real socket or
// pseudo-terminal from a test thread, blocking, without an event loop and without the driver.
#include "base/protocol.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace plukora::sim::test {

struct Exchange {
    std::optional<protocol::Frame> reply;
    int naks = 0;
    int syns = 0;
    int badFrames = 0; // framed replies whose checksum (or framing) is wrong
    int elapsedMs = 0;
    bool closed = false; // the other end closed the link

    int errorCode() const { return reply ? protocol::replyErrorCode(reply->data).value_or(1) : 1; }
    QList<QByteArray> fields() const
    {
        return reply ? protocol::splitFields(reply->data) : QList<QByteArray>{};
    }
};

class RawClient {
public:
    static RawClient tcp(uint16_t port);
    static RawClient pty(const QString& path);
    RawClient(RawClient&& other) noexcept;
    ~RawClient();

    bool isOpen() const { return m_fd >= 0; }
    void sendRaw(const QByteArray& bytes);
    // Sends a request with the next SEQ and waits for its reply, a NAK, a bad frame, the end of the
    // link or the timeout; SYNs seen on the way are counted.
    Exchange command(int command, const QByteArray& data = {}, int timeoutMs = 2000);
    // Sends the very same request again (same SEQ), as a retry does.
    Exchange repeat(int timeoutMs = 2000);
    // Waits for whatever comes next: a reply, a NAK, a bad frame, the end of the link or the timeout.
    Exchange await(int timeoutMs = 2000);
    uint8_t seq() const { return m_seq; }

private:
    explicit RawClient(int fd)
        : m_fd(fd)
    {
    }

    int m_fd;
    uint8_t m_seq = 0x7F;
    QByteArray m_lastRequest;
    protocol::FrameDecoder m_decoder{protocol::Direction::Replies};
    QList<protocol::DecodedItem> m_pending;
};

} // namespace plukora::sim::test
