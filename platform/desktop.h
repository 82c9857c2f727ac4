#pragma once
// Everything the program asks of the desktop that a test must be able to answer or observe:
// modal message boxes, the folder picker, the file explorer, minimising, blocking waits, the clock,
// and the end of the program.
#include "platform/clock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class QWidget;

namespace plukora {

enum class MessageIcon { None, Information, Warning, Stop, Question };
enum class MessageButton { None, Ok, Cancel, Yes, No };

// What the resident service's icon shows, each with a look of its own: the service takes scripts, the
// link to the register is closed, the register stayed busy through the last script's command (the link
// being open), the last script failed, or it serves but the settings file held mistakes. The service
// shows the first of these that holds, in this order after Serving.
enum class TrayState { Serving, LinkClosed, RegisterBusy, LastFailed, SettingsWarning };

struct MessageBoxRequest {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::None;
    QList<MessageButton> buttons{MessageButton::Ok};
    MessageButton defaultButton = MessageButton::Ok;
};

// The desktop is the program's clock as well: its waits pass the time that its clock tells, so a
// desktop whose waits take no time moves its clock instead.
class Desktop : public Clock {
public:
    // Shows a modal box and returns the button the operator chose.
    virtual MessageButton showMessage(const MessageBoxRequest& request) = 0;
    // Asks for a folder, starting in `startFolder` (a native path that need not exist). The operator may
    // type a folder that does not exist yet; the picker then asks whether to create it, and returns
    // the path only after Yes, without creating it. Nothing when the operator cancels; an empty path
    // when OK was pressed on an empty field.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                                const QString& startFolder)
        = 0;
    // Opens a folder (a native path) in the file explorer.
    virtual void explore(const QString& folder) = 0;
    virtual void minimize(QWidget* window) = 0;
    // Blocks the calling thread: no handler runs meanwhile (the program's desktop may keep the window
    // painting and taking STOP, see QtDesktop::setWhileWaiting).
    virtual void wait(int milliseconds) = 0;
    // Ends the event loop once the running handler returns; windows are not asked to close.
    virtual void endProgram() = 0;
    // Ends the program at once with code 0, where it stands: nothing after the call runs and nothing
    // is torn down; the system closes the links and files and lets the locks go. For a program held
    // inside a call that it cannot leave half-way.
    virtual void endProgramNow() = 0;

    // The resident service's icon in the notification area, where the desktop has one; where it has
    // none, these do nothing and the program runs as before. A click on the icon restores `window`.
    virtual void showTrayIcon(QWidget* window) = 0;
    // The icon's look and its tooltip: whether the link is open, and the last failure.
    virtual void setTrayStatus(TrayState state, const QString& text) = 0;
    // A passing message beside the icon.
    virtual void showTrayMessage(const QString& title, const QString& text) = 0;
};

// What every desktop of a real program shares: the system's clock, and an end that the event loop
// or the system carries out.
class SystemDesktop : public Desktop {
public:
    QDateTime now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    void endProgram() override;
    void endProgramNow() override;
};

} // namespace plukora
