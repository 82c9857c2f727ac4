#include "driver/link.h"

#include <QSerialPort>

namespace plukora {

namespace {

class SerialLink final : public Link {
public:
    explicit SerialLink(const QString& device)
        : m_device(device)
    {
        m_port.setPortName(device);
        // The port reads the line on the event loop as well, whenever the descriptor turns readable,
        // though this link reads only in its own waits. A line that hangs up (an adapter pulled, the
        // far end of a pseudo-terminal closed) stays readable for good: each such read gets nothing
        // and records an error, and the loop comes straight back to it, using a whole core. A lost
        // line closes the port, which ends that watch; the driver then finds the link closed and opens
        // a fresh one for its next command. Queued, because the error is reported from inside the
        // port's own handling of the descriptor.
        QObject::connect(
            &m_port, &QSerialPort::errorOccurred, &m_port,
            [this] {
                if (m_port.isOpen() && broken())
                    m_port.close();
            },
            Qt::QueuedConnection);
    }

    bool open(qint32 baudRate)
    {
        m_baudRate = baudRate;
        if (!m_port.open(QIODevice::ReadWrite))
            return false;
        const bool configured = m_port.setBaudRate(baudRate) && m_port.setDataBits(QSerialPort::Data8)
                                && m_port.setParity(QSerialPort::NoParity)
                                && m_port.setStopBits(QSerialPort::OneStop)
                                && m_port.setFlowControl(QSerialPort::NoFlowControl);
        if (!configured) {
            m_port.close();
            return false;
        }
        // Drop whatever the line held before we came: it answers nothing we asked.
        m_port.clear();
        return true;
    }

    bool isOpen() override
    {
        if (!m_port.isOpen() || broken())
            return false;
        // A line that hung up while we were idle is only noticed when the port is polled; bytes that
        // the poll reads stay buffered for the next receive.
        m_port.waitForReadyRead(0);
        return !broken();
    }

    bool send(QByteArrayView bytes) override
    {
        if (!m_port.isOpen() || broken() || m_port.write(bytes.data(), bytes.size()) != bytes.size())
            return false;
        while (m_port.bytesToWrite() > 0) {
            if (!m_port.waitForBytesWritten(kWriteTimeoutMs))
                return false;
        }
        return !broken();
    }

    Wait receive(QByteArray& into, int timeoutMs) override
    {
        if (m_port.bytesAvailable() == 0) {
            if (!m_port.isOpen() || broken())
                return Wait::Broken;
            if (!m_port.waitForReadyRead(timeoutMs)) {
                if (broken() || !m_port.isOpen())
                    return Wait::Broken;
                return Wait::Timeout;
            }
        }
        into += m_port.readAll();
        return Wait::Data;
    }

    void discardInput() override
    {
        m_port.clear(QSerialPort::Input);
        m_port.readAll();
    }

    bool hearsLineNoise() const override { return true; }

    int wireTimeMs(qsizetype bytes) const override { return serialWireTimeMs(bytes, m_baudRate); }

    QString describe() const override { return m_device; }
    QString errorText() const override { return m_port.errorString(); }

private:
    static constexpr int kWriteTimeoutMs = 5000;

    // A timeout is the only error that leaves the port usable; anything else (the cable or the
    // other end of a pseudo-terminal gone) means the link is lost.
    bool broken() const
    {
        const auto error = m_port.error();
        return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
    }

    QString m_device;
    QSerialPort m_port;
    qint64 m_baudRate = 115200;
};

} // namespace

OpenedLink openSerialLink(const QString& device, qint32 baudRate)
{
    auto link = std::make_unique<SerialLink>(device);
    if (!link->open(baudRate))
        return {nullptr, QStringLiteral("cannot open %1 (%2)").arg(device, link->errorText())};
    return {std::move(link), QString()};
}

} // namespace plukora
