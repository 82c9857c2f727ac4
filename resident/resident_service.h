#pragma once
// The resident service that runs the scripts other programs drop into the watched folder: its ticks
// take them one at a time and run them on the serial link, losing and finding the link and the folder
// as they go. It holds the serial screen's link and commands (resident/serial_screen_link.h), the
// folder's claim (resident/folder_claim.h) and the home of each script's outcome
// (resident/script_outcomes.h), and gives the window one object for all of the serial screen.
#include "core/device_state.h"
#include "resident/folder_claim.h"
#include "resident/one_shot_commands.h"
#include "resident/own_name_guard.h"
#include "resident/script_outcomes.h"
#include "resident/serial_screen.h"
#include "resident/serial_screen_link.h"
#include "resident/stuck_scripts.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plukora {

class EnabledTimer;
struct FileStatus;
class FolderWake;
class WriterCheck;

class ResidentService {
public:
    using Screen = SerialScreen;

    // `timer` is the resident service's polling timer, whose ticks call tick().
    ResidentService(DeviceState& device, Screen& screen, EnabledTimer& timer);
    ~ResidentService();
    ResidentService(const ResidentService&) = delete;
    ResidentService& operator=(const ResidentService&) = delete;

    // The screen mode of the run, from the settings as the program read them at its start. In LAN
    // programming mode ("2") the ticks do nothing and "Open connection" reports nothing.
    void setScreenMode(const QString& screenMode);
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
    // How many mistakes the reading of the settings file found at the start (each told in the log by the
    // program): the tray icon warns of them for the whole run, the settings being read once.
    void setSettingsMistakes(qsizetype count);
    // The "ssmetrics" setting: the file, in the same form as the watched folder, that each tick rewrites
    // with the service's state for a monitoring system (resident/service_metrics.h). Empty, the
    // default: none is written.
    void setMetricsFile(const QString& windowsPath) { m_metricsFile = windowsPath; }
    // Asked before each script a tick would take; once it says yes, the tick takes no further script
    // and ends as usual, so that a program asked to end stops after the script under way. Empty, the
    // default: every script found is taken.
    void setStopBetweenScripts(std::function<bool()> stopRequested)
    {
        m_stopRequested = std::move(stopRequested);
    }

    // "Open connection" (see SerialScreenLink::openConnection).
    LinkOpening openConnection() { return m_link.openConnection(); }
    // "Stop connection", and the tray icon says the link is closed.
    void stopConnection();
    // One of the four fixed commands (see SerialScreenLink::runOneShotCommand).
    OneShotResult runOneShotCommand(OneShot command) { return m_link.runOneShotCommand(command); }

    // One tick of the resident service: makes sure the link is open, sets aside a working script file
    // left from before, then moves each dropped "*.inp" script onto the working script file and runs
    // it, deleting it when the register took it. The timer is off for the whole tick and is switched on
    // again at its end; a failed choice of transport or port leaves it off. An error escapes to the caller
    // with the timer on again; a script whose run raised is set aside as cut short first. Nothing happens in
    // LAN programming mode.
    void tick();
    // START in resident mode: "Open connection" unless the link is open, the timer on, and the window
    // minimised once the link is open.
    void startResident();
    // The hidden "zi-1-BON" button: runs the working script file once, with the timer off meanwhile;
    // every error is swallowed. Opens no link.
    void runWorkingScriptOnce();

private:
    class MetricsAtEnd;
    // The check of who still writes a file of the watched folder, kept for as long as the folder stays.
    WriterCheck& writerCheckFor(const QString& nativeFolder);
    // Runs the script just moved onto the working file. False when the pass ends: the link was closed
    // before any of it went out (it is back under its own name), the register answered nothing (the
    // link is closed, to be opened afresh), or the script waits to be settled.
    // `followed`: the driver tells the run's steps, which are recorded as they go out.
    bool runTakenScript(const QString& folderText, const QString& name, bool followed);
    // Why the record of the script to be taken cannot be written, told once; empty: it can again.
    void recordTrouble(const QString& reason);
    // The scripts that wait behind one not yet settled: each told once after a minute.
    void holdWaitingScripts(const QString& folderText);
    // The link could not be opened at a tick: the button, the log's lines of a lost link, and each
    // waiting script told once after a minute, or expired when it is too old.
    void whileLinkClosed(const QString& folderText, const QString& reason);
    void linkOpened();
    // True when the dropped script `name` was too old and has been set aside and answered.
    bool expireIfTooOld(const QString& folderText, const QString& name);
    // Whether the watched folder's listing shows it as it is (a folder that does not exist counts as
    // empty); a failure is told once for each reason, and its end once.
    bool listedAsItIs(const QString& folderText, const FileStatus& listed);
    void noteNotTaken(const QString& name, const QString& reason);
    void logLine(const QString& text);
    // The tray icon's look and text; the link's state as the caller last learnt it, without asking the
    // driver.
    void showStatus(bool linkOpen);
    // The metrics file as the tick leaves things, when one is set; a failure is told once for each
    // reason, and its end once.
    void writeMetrics();
    QString comPortName() const;
    void wakeEarly();

    DeviceState& m_device;
    Screen& m_screen;
    EnabledTimer& m_timer;
    SerialScreenLink m_link;
    FolderClaim m_claim;
    OwnNameGuard m_ownNames;
    ScriptOutcomes m_outcomes;
    StuckScripts m_stuck;
    std::unique_ptr<WriterCheck> m_writers;
    std::unique_ptr<FolderWake> m_wake;
    std::function<void()> m_requestTick;
    std::function<bool()> m_stopRequested;
    bool m_lanProgramming = false;
    bool m_linkOpen = false; // as the service last found it
    bool m_linkDown = false; // an open failed since the link was last open: its return is told
    QString m_linkReason; // why the link cannot be opened, as the last try said
    QString m_recordTrouble; // why the record of the script to be taken cannot be written; or empty
    QString m_listingTrouble; // why the watched folder cannot be listed, as the last tick found; or empty
    std::optional<qint64> m_maxAgeMs;
    qsizetype m_settingsMistakes = 0;
    bool m_maxAgeRefused = false; // ssmaxage is no number of seconds: a mistake of the settings too
    QString m_metricsFile;
    QString m_metricsTrouble; // why the metrics file cannot be written, as the last tick found; or empty
};

} // namespace plukora
