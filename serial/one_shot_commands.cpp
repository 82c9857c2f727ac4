#include "serial/one_shot_commands.h"

#include "device/errors.h"
#include "device/operator_log.h"
#include "device/script_run.h"
#include "base/ansi_codec.h"
#include "serial/resident_service.h"

#include <QFile>

namespace plukora {

namespace {

const QString kErrorBoxText = QStringLiteral("Eroare !! ");

// In the order of OneShot.
const OneShotCommandFile kCommandFiles[] = {
    {QStringLiteral("c:\\plukora\\daf_z.inp"), {QStringLiteral("69,Z[\\t]")}},
    {QStringLiteral("c:\\plukora\\daf_x.inp"), {QStringLiteral("69,X[\\t]")}},
    {QStringLiteral("c:\\plukora\\daf_60.inp"), {QStringLiteral("60")}},
    {QStringLiteral("c:\\plukora\\daf_totalcash.inp"),
     {QStringLiteral("53,0[\\t][\\t]"), QStringLiteral("56")}},
};

} // namespace

const OneShotCommandFile& oneShotCommandFile(OneShot command)
{
    return kCommandFiles[static_cast<int>(command)];
}

QByteArray commandFileBytes(const OneShotCommandFile& file)
{
    QByteArray bytes;
    for (const QString& line : file.lines)
        bytes += encodeAnsi(line) + "\r\n";
    return bytes;
}

void writeCommandFile(const DrivePaths& paths, const OneShotCommandFile& file)
{
    const QString nativePath = paths.toNative(file.path);
    const QByteArray bytes = commandFileBytes(file);
    QFile out(nativePath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(nativePath, out.errorString()).toStdString());
    auto failedWrite = [&] {
        return FileError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(nativePath, out.errorString()).toStdString());
    };
    if (out.write(bytes) != bytes.size() || !out.flush())
        throw failedWrite();
    // A network share, a quota or a full disk may report a lost write only when the file is closed.
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw failedWrite();
}

void ResidentService::runOneShotCommand(OneShot command)
{
    const OneShotCommandFile& file = oneShotCommandFile(command);
    writeCommandFile(m_device.paths, file); // outside the trap: its error reaches the default error box

    try {
        if (m_device.dude->connected_ToDevice()) {
            m_device.ok = QStringLiteral("D"); // error_Code keeps whatever the last handler stored
        } else {
            switch (openSerialLink()) {
            case SerialOpening::SetupFailed: // ok unchanged, no log line, the file stays
                return;
            case SerialOpening::OpenFailed:
                m_device.ok = QStringLiteral("N");
                appendCodedLogLine(m_device);
                return;
            case SerialOpening::Opened: m_device.ok = QStringLiteral("D"); break;
            }
        }

        if (scriptRun(m_device, file.path) == 0)
            QFile::remove(m_device.paths.toNative(file.path));
        else
            appendCodedLogLine(m_device); // the file stays until the next press replaces it
    } catch (const std::exception&) {
        MessageBoxRequest box;
        box.caption = programCaption();
        box.text = kErrorBoxText;
        box.icon = MessageIcon::None;
        box.buttons = {MessageButton::Ok};
        box.defaultButton = MessageButton::Ok;
        m_device.desktop.showMessage(box);
    }
}

} // namespace plukora
