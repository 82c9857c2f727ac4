#pragma once
// A byte stream to one register, used blocking on the caller's thread: the driver runs inside the
// program's handlers, which wait for each call anyway, so no event loop is needed.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace plukora {

class Link {
public:
    enum class Wait { Data, Timeout, Broken };

    virtual ~Link() = default;

    // False once the peer has gone or the device has been unplugged.
    virtual bool isOpen() = 0;
    // Sends every byte; false when the link broke.
    virtual bool send(QByteArrayView bytes) = 0;
    // Waits at most timeoutMs for bytes and appends whatever has arrived to `into`.
    virtual Wait receive(QByteArray& into, int timeoutMs) = 0;
    // Drops bytes that are already buffered, the operating system's buffer included: a late reply
    // to an earlier command, or a NAK the register gave to line noise, must not be taken for the
    // answer to the next frame.
    virtual void discardInput() = 0;
    // Whether bytes nobody asked for can arrive while the link is idle: a register answers line noise
    // on a serial cable with NAK; a TCP connection carries no noise.
    virtual bool hearsLineNoise() const { return false; }
    // How long `bytes` take on the wire after send() has handed them to the system. A serial port
    // returns long before a slow line has carried the frame; the register cannot answer before.
    virtual int wireTimeMs(qsizetype bytes) const
    {
        Q_UNUSED(bytes);
        return 0;
    }
    // Where the link goes and, after a failure, why it failed, for messages.
    virtual QString describe() const = 0;
    virtual QString errorText() const = 0;
};

// How long `bytes` take on a serial line at `baud`: a start bit, eight data bits and a stop bit each.
inline int serialWireTimeMs(qsizetype bytes, qint64 baud)
{
    return int((bytes * 10 * 1000 + baud - 1) / baud);
}

// What the program does while the driver waits on a register: called at least every
// kWaitingSliceMs for as long as a wait lasts, so that a window can keep painting. Empty: nothing.
using WhileWaiting = std::function<void()>;
inline constexpr int kWaitingSliceMs = 50;

// A link just opened, or, when `link` is null, why it could not be opened.
struct OpenedLink {
    std::unique_ptr<Link> link;
    QString error;
};

// openTcpLink is the platform's choice: plain sockets on POSIX systems, openQtTcpLink (QTcpSocket,
// built everywhere) on Windows.
// The connection is awaited in slices, with `whileWaiting` called between them.
OpenedLink openTcpLink(const QString& host, quint16 port, int connectTimeoutMs,
                       const WhileWaiting& whileWaiting = {});
OpenedLink openQtTcpLink(const QString& host, quint16 port, int connectTimeoutMs,
                         const WhileWaiting& whileWaiting = {});
// 8 data bits, no parity, one stop bit, no flow control.
OpenedLink openSerialLink(const QString& device, qint32 baudRate);

} // namespace plukora
