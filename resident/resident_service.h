#pragma once
// The serial side of the program: the link to one register on a COM port, opened and stopped by hand,
// the four one-shot commands of the serial screen, and the resident service that runs the scripts
// other programs drop into the watched folder.
#include "core/device_state.h"
#include "platform/file_services.h"
#include "platform/folder_lock.h"
#include "resident/one_shot_commands.h"
#include "resident/stuck_scripts.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plukora {

class EnabledTimer;
class FolderWake;
class WriterCheck;

// How the serial opening sequence ended. "Open connection" and the one-shot commands react to it alike;
// a tick of the service stays quiet and keeps its timer going or not.
enum class SerialOpening {
    SetupFailed, // choosing the transport or setting the port failed; error_Code holds its code
    OpenFailed, // open_Connection failed; error_Code holds its code
    Opened,
};

class ResidentService {
public:
    // What the service reads from the serial screen and shows on it, and what it asks of the window.
    // The window implements it; the service asks for each value at the moment it needs it.
    class Screen {
    public:
        virtual ~Screen() = default;
        virtual QString comPortText() const = 0;
        virtual QString baudRateText() const = 0;
        // "File directory:", a plain prefix of the watched folder's files.
        virtual QString fileDirectoryText() const = 0;
        virtual void enableOpenConnection(bool enabled) = 0;
        virtual void minimizeWindow() = 0;
        // The service's icon in the notification area, restoring the window when clicked.
        virtual void showTrayIcon() = 0;
    };

    // `timer` is the resident service's polling timer, whose ticks call tick().
    ResidentService(DeviceState& device, Screen& screen, EnabledTimer& timer);
    ~ResidentService();
    ResidentService(const ResidentService&) = delete;
    ResidentService& operator=(const ResidentService&) = delete;

    // What a shop may add to the service. Answer files go to `windowsFolder` (a folder in the same
    // form as the watched folder's); empty, the default: none are written.
    void setAnswerFolder(const QString& windowsFolder);
    // A change in the watched folder starts a tick early; `requestTick` runs one as the timer does.
    // Only while the service waits for its next tick, and only when a script is there to take.
    void enableEarlyPickUp(std::function<void()> requestTick);
    // The "ssmaxage" setting: a script whose file is older than this many seconds when the service
    // would take it is set aside unrun and answered expired, also while the link is closed. Empty: no
    // limit. Anything but a whole number of seconds from 1 up is told in the log and means no limit.
    void setMaxAge(const QString& secondsText);
    // Asked before each script a tick would take; once it says yes, the tick takes no further script
    // and ends as usual, so that a program asked to end stops after the script under way. Empty, the
    // default: every script found is taken.
    void setStopBetweenScripts(std::function<bool()> stopRequested)
    {
        m_stopRequested = std::move(stopRequested);
    }

    // Serial transport, the port and baud rate of the two fields, open_Connection; each step's result
    // goes to error_Code and the first nonzero one ends it. The baud-rate field is converted before the
    // COM-port field, and a conversion error escapes to the caller.
    SerialOpening openSerialLink();

    // "Open connection". In LAN programming mode (screen mode "2") it reports nothing and leaves ok
    // alone; a failed close of a link that was open is logged in every mode.
    void openConnection(const QString& screenMode);
    // "Stop connection": closes the link whatever the outcome, lets the driver go, and allows a new
    // "Open connection".
    void stopConnection();
    // One of the four fixed commands. A command file that cannot be written escapes as FileError before
    // any driver call; every error after that is answered with the "Eroare !! " box.
    void runOneShotCommand(OneShot command);

    // One tick of the resident service: makes sure the link is open, sets aside a working script file
    // left from before, then moves each dropped "*.inp" script onto the working script file and runs
    // it, deleting it when the register took it. The timer is off for the whole tick and is switched on
    // again at its end; a failed choice of transport or port leaves it off. An error escapes to the caller
    // with the timer on again; a script whose run raised is set aside as cut short first. Nothing happens in
    // LAN programming mode.
    void tick(const QString& screenMode);
    // START in resident mode. `openConnection` is "Open connection" as the window runs it.
    void startResident(const std::function<void()>& openConnection);
    // The hidden "zi-1-BON" button: runs the working script file once, with the timer off meanwhile;
    // every error is swallowed. Opens no link.
    void runWorkingScriptOnce();

private:
    // The parts of a tick.
    bool claimFolder(const QString& folderText);
    // The check of who still writes a file of the watched folder, kept for as long as the folder stays.
    WriterCheck& writerCheckFor(const QString& nativeFolder);
    void tellLockTrouble(const QString& folderText, const QString& why);
    // Sets aside whatever stands under `nativePath`, one of the service's own names, when it is no
    // plain file, with one log line. False when something is still in the way.
    bool clearOwnName(const QString& nativePath, const QString& what);
    void setAsideLeftover();
    // Runs the script just moved onto the working file. False when the link was closed before any of
    // it went out: it is back under its own name, and the pass ends.
    bool runTakenScript(const QString& folderText, const QString& name);
    // The link could not be opened at a tick: the button, the log's lines of a lost link, and each
    // waiting script told once after a minute, or expired when it is too old.
    void whileLinkClosed(const QString& folderText, const QString& reason);
    void linkOpened();
    // True when the dropped script `name` was too old and has been set aside and answered.
    bool expireIfTooOld(const QString& folderText, const QString& name);
    // A run that raised: the working file is set aside, logged and answered as cut short.
    void setAsideCutShort(const QString& name, const QString& why);
    // A script that ran but whose working file could not be deleted (an indexer or a virus scanner
    // holds it): set aside as one that ran, never run again.
    void settleRanButKept(const QString& name, const FileStatus& deleted);
    void noteNotTaken(const QString& name, const QString& reason);
    QString setAsideAndTell(const QString& text);
    // The message line of a script that ran: empty, or the register's warnings that the run left.
    QString ranMessage() const;
    void answer(const QString& scriptName, int32_t code, const QString& message, const QString& whereNow);
    void logLine(const QString& text);
    // The tray icon's look and text; the link's state as the caller last learnt it, without asking the
    // driver.
    void showStatus(bool linkOpen);
    QString comPortName() const;
    void wakeEarly();

    DeviceState& m_device;
    Screen& m_screen;
    EnabledTimer& m_timer;
    FolderLock m_folderLock;
    QString m_otherHolderTold; // the other holder of the watched folder that the log has named
    QString m_lockTroubleTold; // why the folder cannot be locked, as the log last said it
    QString m_ownNameTroubleTold; // what the log last said of an own name that cannot be cleared
    StuckScripts m_stuck;
    QString m_answerFolder;
    std::unique_ptr<WriterCheck> m_writers;
    std::unique_ptr<FolderWake> m_wake;
    std::function<void()> m_requestTick;
    std::function<bool()> m_stopRequested;
    QString m_lastFailure;
    bool m_lastRunFailed = false; // the latest script run failed; the icon says so until one succeeds
    bool m_linkOpen = false; // as the service last found it
    bool m_linkDown = false; // an open failed since the link was last open: its return is told
    QString m_linkReason; // why the link cannot be opened, as the last try said
    std::optional<qint64> m_maxAgeMs;
};

} // namespace plukora
