#include "service/headless_desktop.h"

#include "core/operator_log.h"

#include <QThread>

namespace plukora {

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

void HeadlessDesktop::setTrayStatus(TrayState state, const QString& text)
{
    if (m_statusSink)
        m_statusSink(state, text);
}

void HeadlessDesktop::showTrayMessage(const QString&, const QString&) { }

} // namespace plukora
