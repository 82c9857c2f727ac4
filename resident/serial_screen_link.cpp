#include "resident/serial_screen_link.h"

#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "core/script_run.h"
#include "core/text_to_integer.h"
#include "platform/file_services.h"

#include <exception>

namespace plukora {

namespace {

const QString kErrorBoxText = QStringLiteral("Eroare !! ");

} // namespace

SerialScreenLink::SerialScreenLink(DeviceState& device, SerialScreen& screen)
    : m_device(device)
    , m_screen(screen)
{
}

void SerialScreenLink::setScreenMode(const QString& screenMode)
{
    m_lanProgramming = screenMode == kLanProgrammingMode;
}

LinkOpening SerialScreenLink::openSerialLink(bool askWhy)
{
    LinkOpening opening;
    opening.code = m_device.error_Code = m_device.dude->set_TransportType(kTransportSerial);
    if (opening.code != 0)
        return opening;
    const int32_t baudRate = textToInteger(m_screen.baudRateText());
    const int32_t comPort = textToInteger(m_screen.comPortText());
    opening.code = m_device.error_Code = m_device.dude->set_RS232(comPort, baudRate);
    if (opening.code != 0)
        return opening;
    opening.code = m_device.error_Code = m_device.dude->open_Connection();
    if (opening.code == 0) {
        opening.state = SerialOpening::Opened;
        return opening;
    }
    opening.state = SerialOpening::OpenFailed;
    if (askWhy)
        opening.reason = lastErrorMessage(m_device);
    return opening;
}

void SerialScreenLink::settleOpening(const LinkOpening& opening)
{
    switch (opening.state) {
    case SerialOpening::SetupFailed:
    case SerialOpening::CloseFailed: return;
    case SerialOpening::OpenFailed:
        m_device.ok = QStringLiteral("N");
        m_device.log.appendLine(codedLogLine(m_device.desktop.now(), opening.code, opening.reason));
        return;
    case SerialOpening::Opened: m_device.ok = QStringLiteral("D"); return;
    }
}

LinkOpening SerialScreenLink::openConnection()
{
    m_device.error_Code = 0;
    // Only "Stop connection" enables the button again, whatever happens below.
    m_screen.enableOpenConnection(false);

    // An open link is closed and opened again with the fields' current values, in every screen mode.
    // The close result is not kept, so the log line shows the 0 stored above.
    if (m_device.dude->connected_ToDevice()) {
        const int32_t closed = m_device.dude->close_Connection();
        if (closed != 0) {
            const LinkOpening failed{SerialOpening::CloseFailed, closed, lastErrorMessage(m_device)};
            m_device.log.appendLine(codedLogLine(m_device.desktop.now(), 0, failed.reason));
            return failed;
        }
    }

    // Quiet in LAN programming mode, in every outcome: ok unchanged, no log line.
    const LinkOpening opening = openSerialLink(!m_lanProgramming);
    if (!m_lanProgramming)
        settleOpening(opening);
    return opening;
}

void SerialScreenLink::stopConnection()
{
    m_device.dude->close_Connection(); // its result does not matter: the driver is let go anyway
    m_device.dude.Disconnect();
    m_screen.enableOpenConnection(true);
}

int32_t SerialScreenLink::runAndDelete(const QString& windowsPath, QString& message)
{
    const int32_t result = scriptRun(m_device, windowsPath);
    if (result == 0) {
        deleteFile(m_device.paths.toNative(windowsPath));
        return result;
    }
    message = lastErrorMessage(m_device);
    m_device.log.appendLine(codedLogLine(m_device.desktop.now(), m_device.error_Code, message));
    return result;
}

OneShotResult SerialScreenLink::runOneShotCommand(OneShot command)
{
    const OneShotCommandFile& file = oneShotCommandFile(command);
    writeCommandFile(m_device.paths, file); // outside the trap: its error reaches the default error box

    OneShotResult result;
    try {
        if (m_device.dude->connected_ToDevice()) {
            m_device.ok = QStringLiteral("D"); // error_Code keeps whatever the last handler stored
        } else {
            const LinkOpening opening = openSerialLink();
            settleOpening(opening);
            if (!opening.opened()) {
                result.code = opening.code;
                result.message = opening.reason;
                return result; // the file stays
            }
        }
        // A failed file stays until the next press replaces it.
        result.code = runAndDelete(file.path, result.message);
        if (result.code == 0)
            result.outcome = OneShotResult::Outcome::Ran;
    } catch (const std::exception& error) {
        result = {OneShotResult::Outcome::Raised, 0, QString::fromUtf8(error.what())};
        MessageBoxRequest box;
        box.caption = programCaption();
        box.text = kErrorBoxText;
        box.icon = MessageIcon::None;
        box.buttons = {MessageButton::Ok};
        box.defaultButton = MessageButton::Ok;
        m_device.desktop.showMessage(box);
    }
    return result;
}

} // namespace plukora
