// While the driver keeps the thread waiting on a register, the window paints and takes STOP, and
// holds back every other input: a handler started inside the wait would run in the middle of another.
// The one exception is Cancel during an ANAF download, whose click only asks the driver to stop.
#include "app/main_window.h"

#include "anaf/anaf_download.h"
#include "core/operator_log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>

namespace plukora {

void TPlukora::whileWaitingOnRegister()
{
    if (m_waitingOnRegister)
        return; // nothing handled here waits on a register itself; not even a nested call
    m_waitingOnRegister = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_waitingOnRegister = false;
}

bool TPlukora::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_waitingOnRegister || !watched->isWidgetType())
        return false; // the system window passes everything on to its widgets, which are judged here
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return watched != Button6 && !(watched == btn_CancelDownload && anafDownload->isRunning());
    default: return false;
    }
}

void TPlukora::stopWhileWaiting()
{
    // The call cannot be left half-way: the driver would report it failed, and the handler around it
    // would go on to its next step. The program ends where it stands instead. A script under way keeps
    // its working file, which the next start sets aside and answers as interrupted.
    device.log.appendLine(plainLogLine(
        device.desktop.now(), QStringLiteral("STOP while waiting on the register: the program ends now")));
    device.desktop.endProgramNow();
}

} // namespace plukora
