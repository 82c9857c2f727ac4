#include "core/operator_log.h"

#include "core/device_state.h"
#include "platform/format_settings.h"
#include "platform/log_file.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace plukora {

namespace {

const QString kSeparator = QStringLiteral(" = ");

} // namespace

QString lastErrorMessage(DeviceState& state)
{
    // Copied unit for unit: QString::fromStdU16String would take a leading U+FEFF or U+FFFE for a
    // byte-order mark and drop it, or swap every unit after it.
    return QStringView(state.dude->lastError_Message()).toString();
}

QString codedLogLine(const QDateTime& when, int32_t code, const QString& message)
{
    // At exactly midnight the date-time text is the date alone, and left() then takes all of it.
    return dateTimeText(when).left(19) + kSeparator + QString::number(code) + kSeparator + message;
}

QString plainLogLine(const QDateTime& when, const QString& message)
{
    return dateTimeText(when) + kSeparator + message;
}

void appendCodedLogLine(DeviceState& state)
{
    const QDateTime when = state.desktop.now();
    const int32_t code = state.error_Code;
    state.log.appendLine(codedLogLine(when, code, lastErrorMessage(state)));
}

void appendPlainLogLine(DeviceState& state)
{
    const QDateTime when = state.desktop.now();
    state.log.appendLine(plainLogLine(when, lastErrorMessage(state)));
}

QString showDriverMessageBox(DeviceState& state)
{
    MessageBoxRequest request;
    request.caption = programCaption();
    request.text = lastErrorMessage(state);
    request.icon = MessageIcon::None;
    request.buttons = {MessageButton::Ok};
    request.defaultButton = MessageButton::Ok;
    state.desktop.showMessage(request);
    return request.text;
}

QString programCaption()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString defaultErrorBoxText(const QString& message)
{
    QString text = message;
    if (!text.isEmpty() && text.back() > u'.')
        text += u'.';
    return text;
}

void appendToLogFile(LogFile& file, const DrivePaths& paths, const QDateTime& when, const QString& line)
{
    file.setPath(paths.toNative(QString::fromLatin1(kLogFilePath)));
    file.append(when, line);
}

} // namespace plukora
