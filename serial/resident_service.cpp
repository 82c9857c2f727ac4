#include "serial/resident_service.h"

#include "device/text_to_integer.h"

#include "device/errors.h"
#include "device/operator_log.h"
#include "platform/enabled_timer.h"
#include "platform/file_services.h"
#include "platform/writer_check.h"
#include "serial/answer_file.h"
#include "serial/folder_wake.h"
#include "serial/watched_folder.h"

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

ResidentService::~ResidentService() = default;

void ResidentService::setAnswerFolder(const QString& windowsFolder)
{
    m_answerFolder = windowsFolder;
}

void ResidentService::enableEarlyPickUp(std::function<void()> requestTick)
{
    m_requestTick = std::move(requestTick);
    m_wake = std::make_unique<FolderWake>([this] { wakeEarly(); });
    m_wake->watch(m_device.paths.toNative(splitSearchText(m_controls.Edit2->text()).folder));
}

void ResidentService::wakeEarly()
{
    // Only a service that waits for its next tick: not one that is stopped, and never inside a tick or
    // a run (their waits block the thread, so a change only arrives here once they are over). The
    // folder's own changes from the tick just ended find no script to take, and wake nothing.
    if (!m_controls.Timer1->enabled())
        return;
    const FolderSearch search
        = splitSearchText(m_controls.Edit2->text() + QLatin1String(kDroppedScriptPattern));
    if (findFiles(m_device.paths.toNative(search.folder), search.namePattern).isEmpty())
        return;
    m_requestTick();
}

void ResidentService::logLine(const QString& text)
{
    m_device.log.appendLine(plainLogLine(m_device.desktop.now(), text));
}

void ResidentService::showStatus(bool linkOpen)
{
    QString status
        = linkOpen
              ? QStringLiteral("%1: link open on COM %2").arg(programCaption(), m_controls.ed_COMPort->text())
              : QStringLiteral("%1: link closed").arg(programCaption());
    if (!m_lastFailure.isEmpty())
        status += QStringLiteral("\nLast failure: ") + m_lastFailure;
    m_device.desktop.setTrayStatus(status);
}

void ResidentService::answer(const QString& scriptName, int32_t code, const QString& message,
                             const QString& whereNow)
{
    if (m_answerFolder.isEmpty())
        return;
    const AnswerFileResult written
        = writeAnswerFile(m_device.paths.toNative(m_answerFolder),
                          {scriptName, code, message, m_device.desktop.now(), whereNow});
    // The shop program waits for it: a failure to write it is told, and the service goes on.
    if (!written.written)
        logLine(QStringLiteral("No answer for script \"%1\": %2").arg(scriptName, written.reason));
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
    showStatus(false);
}

} // namespace plukora
