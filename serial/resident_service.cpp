#include "serial/resident_service.h"

#include "device/text_to_integer.h"

#include "device/errors.h"
#include "device/operator_log.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace plukora {

namespace {

const QString kLanProgrammingMode = QStringLiteral("2");

} // namespace

ResidentService::ResidentService(DeviceState& device, Controls controls)
    : m_device(device)
    , m_controls(controls)
{
}

SerialOpening ResidentService::openSerialLink()
{
    m_device.error_Code = m_device.dude->set_TransportType(kTransportSerial);
    if (m_device.error_Code != 0)
        return SerialOpening::SetupFailed;
    const int32_t baudRate = textToInteger(m_controls.ed_BaudRate->text());
    const int32_t comPort = textToInteger(m_controls.ed_COMPort->text());
    m_device.error_Code = m_device.dude->set_RS232(comPort, baudRate);
    if (m_device.error_Code != 0)
        return SerialOpening::SetupFailed;
    m_device.error_Code = m_device.dude->open_Connection();
    return m_device.error_Code == 0 ? SerialOpening::Opened : SerialOpening::OpenFailed;
}

void ResidentService::openConnection(const QString& screenMode)
{
    m_device.error_Code = 0;
    // Only "Stop connection" enables the button again, whatever happens below.
    m_controls.btn_OpenConnection->setEnabled(false);

    // An open link is closed and opened again with the fields' current values, in every screen mode.
    // The close result is not kept, so the log line shows the 0 stored above.
    if (m_device.dude->connected_ToDevice() && m_device.dude->close_Connection() != 0) {
        appendCodedLogLine(m_device);
        return;
    }

    const SerialOpening outcome = openSerialLink();
    if (screenMode == kLanProgrammingMode)
        return; // quiet in every outcome: ok unchanged, no log line

    switch (outcome) {
    case SerialOpening::SetupFailed: // ok unchanged, no log line
        return;
    case SerialOpening::OpenFailed:
        m_device.ok = QStringLiteral("N");
        appendCodedLogLine(m_device);
        return;
    case SerialOpening::Opened: m_device.ok = QStringLiteral("D"); return;
    }
}

void ResidentService::stopConnection()
{
    m_device.dude->close_Connection(); // its result does not matter: the driver is let go anyway
    m_device.dude.Disconnect();
    m_controls.btn_OpenConnection->setEnabled(true);
}

} // namespace plukora
