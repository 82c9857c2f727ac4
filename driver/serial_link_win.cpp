// The serial link on Windows, on the Win32 COM port of win32_serial_port.h.
#include "driver/link.h"
#include "driver/win32_serial_port.h"

#include <string>

namespace plukora {

namespace {

class SerialLink final : public Link {
public:
    explicit SerialLink(const QString& device)
        : m_device(device)
    {
    }

    bool open(qint32 baudRate)
    {
        return m_port.open(m_device.toStdWString(), baudRate > 0 ? static_cast<unsigned long>(baudRate) : 0);
    }

    bool isOpen() override
    {
        if (!m_port.isOpen())
            return false;
        // A line that failed while we were idle (an adapter pulled) shows only when it is read. The
        // look takes no time; bytes it finds stay here for the next receive.
        std::string bytes;
        if (m_port.read(bytes, 0) == win32::SerialPort::Read::Broken)
            return false;
        m_pending.append(bytes.data(), qsizetype(bytes.size()));
        return true;
    }

    bool send(QByteArrayView bytes) override { return m_port.write(bytes.data(), std::size_t(bytes.size())); }

    Wait receive(QByteArray& into, int timeoutMs) override
    {
        std::string bytes;
        // Bytes an earlier look took are answered at once, with whatever has come since.
        const auto read = m_port.read(bytes, m_pending.isEmpty() ? timeoutMs : 0);
        if (!m_pending.isEmpty()) {
            into += m_pending;
            m_pending.clear();
            into.append(bytes.data(), qsizetype(bytes.size()));
            return Wait::Data;
        }
        switch (read) {
        case win32::SerialPort::Read::Data:
            into.append(bytes.data(), qsizetype(bytes.size()));
            return Wait::Data;
        case win32::SerialPort::Read::Timeout: return Wait::Timeout;
        case win32::SerialPort::Read::Broken: break;
        }
        return Wait::Broken;
    }

    void discardInput() override
    {
        m_pending.clear();
        m_port.discardInput();
    }

    bool hearsLineNoise() const override { return true; }

    int wireTimeMs(qsizetype bytes) const override { return serialWireTimeMs(bytes, m_port.baudRate()); }

    QString describe() const override { return m_device; }
    QString errorText() const override { return QString::fromStdWString(m_port.errorText()); }

private:
    QString m_device;
    win32::SerialPort m_port;
    QByteArray m_pending;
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
