/*
 * Carries bytes over TCP through a QTcpSocket driven by its blocking waitFor calls, so no event
 * loop has to run. openQtTcpLink connects a link before handing it out; from then on the socket's
 * own state is the record of whether it is up. send fails once that state is lost, while receive
 * first hands out what Qt has buffered. A link stays in the thread that opened it, as a QTcpSocket
 * must.
 */
#include "driver/link.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

namespace plukora {

namespace {

class TcpLink final : public Link {
public:
    TcpLink(const QString& host, quint16 port)
        : m_where(QStringLiteral("%1:%2").arg(host).arg(port))
    {
    }

    bool connect(const QString& host, quint16 port, int timeoutMs, const WhileWaiting& whileWaiting)
    {
        // This only starts the attempt, host name lookup included; the waits below carry it on.
        m_socket.connectToHost(host, port);
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const int slice = whileWaiting ? kWaitingSliceMs : timeoutMs;
            if (m_socket.waitForConnected(int(std::min<qint64>(slice, deadline.remainingTime()))))
                break;
            // An error other than a timeout, such as a refused connection, ends the attempt before
            // the deadline.
            if (m_socket.error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
                return false;
            whileWaiting();
        }
        // Each frame is written whole; without this the kernel may hold a short frame back waiting
        // for the acknowledgement of the previous one.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    bool isOpen() override
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // A peer that closed while we were idle is only noticed when the socket is polled.
        m_socket.waitForReadyRead(0);
        // The poll itself moves the state, so it is read again; bytes that came in meanwhile stay
        // buffered for receive.
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }

    bool send(QByteArrayView bytes) override
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (m_socket.write(bytes.data(), bytes.size()) != bytes.size())
            return false;
        // write fills Qt's buffer and these waits push it out. The limit counts for one wait, so a
        // slow peer can hold the call longer than 5000 ms.
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(kWriteTimeoutMs))
                return false;
        }
        return true;
    }

    Wait receive(QByteArray& into, int timeoutMs) override
    {
        // Buffered bytes are handed out without waiting, even after the peer closed: with 3 left,
        // this call returns Data and the next, finding none, Broken.
        if (m_socket.bytesAvailable() == 0) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return Wait::Broken;
            if (!m_socket.waitForReadyRead(timeoutMs)) {
                if (m_socket.error() == QAbstractSocket::SocketTimeoutError
                    && m_socket.state() == QAbstractSocket::ConnectedState)
                    return Wait::Timeout;
                // The peer may have sent its last bytes just before closing.
                if (m_socket.bytesAvailable() == 0)
                    return Wait::Broken;
            }
        }
        into += m_socket.readAll();
        return Wait::Data;
    }

    void discardInput() override { m_socket.readAll(); }

    QString describe() const override { return m_where; }
    QString errorText() const override { return m_socket.errorString(); }

private:
    static constexpr int kWriteTimeoutMs = 5000;

    QString m_where;
    QTcpSocket m_socket;
};

} // namespace

OpenedLink openQtTcpLink(const QString& host, quint16 port, int connectTimeoutMs,
                         const WhileWaiting& whileWaiting)
{
    auto link = std::make_unique<TcpLink>(host, port);
    if (!link->connect(host, port, connectTimeoutMs, whileWaiting))
        return {nullptr,
                QStringLiteral("cannot connect to %1 (%2)").arg(link->describe(), link->errorText())};
    return {std::move(link), QString()};
}

} // namespace plukora
