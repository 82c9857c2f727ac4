#include "service/headless_desktop.h"

#include "core/operator_log.h"
#include "platform/log_file.h"

#include <QThread>

namespace plukora {

ServiceLog::ServiceLog(const DrivePaths& paths, std::FILE* stream)
    : m_paths(paths)
    , m_stream(stream)
{
}

void ServiceLog::appendLine(const QString& line)
{
    appendToFileOnly(line);
    // One entry, one line: a journal reads each line as a record of its own.
    QString oneLine = line;
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    oneLine.replace(u'\n', QStringLiteral(" / "));
    oneLine.replace(u'\r', u' ');
    const QByteArray bytes = oneLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void ServiceLog::appendToFileOnly(const QString& line)
{
    appendToLogFile(m_paths, systemClock().now(), line);
}

MessageButton HeadlessDesktop::showMessage(const MessageBoxRequest& request)
{
    m_log.appendLine(plainLogLine(now(), request.text));
    return request.defaultButton;
}

std::optional<QString> HeadlessDesktop::chooseFolder(QWidget*, const QString&, const QString&)
{
    return std::nullopt;
}

void HeadlessDesktop::explore(const QString&) { }

void HeadlessDesktop::minimize(QWidget*) { }

void HeadlessDesktop::wait(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void HeadlessDesktop::showTrayIcon(QWidget*) { }

void HeadlessDesktop::setTrayStatus(TrayState, const QString&) { }

void HeadlessDesktop::showTrayMessage(const QString&, const QString&) { }

} // namespace plukora
