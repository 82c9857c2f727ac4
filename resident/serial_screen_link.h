#pragma once
// The link to one register on a COM port as the serial screen has it: opened with the screen's fields,
// "Open connection" and "Stop connection", and the four one-shot commands. It needs neither the
// watched folder nor a timer, so that a job of the service program opens a link with it alone.
#include "core/device_state.h"
#include "resident/one_shot_commands.h"
#include "resident/serial_screen.h"

#include <QString>
#include <cstdint>

namespace plukora {

// Where the serial opening sequence ended.
enum class SerialOpening {
    SetupFailed, // choosing the transport or setting the port failed
    OpenFailed, // open_Connection failed
    CloseFailed, // an open link that was to be opened afresh could not be closed
    Opened,
};

struct LinkOpening {
    SerialOpening state = SerialOpening::SetupFailed;
    int32_t code = 0; // the failing step's result; 0 when opened
    // The driver's message for a failed open, when it was asked for; empty otherwise.
    QString reason;

    bool opened() const { return state == SerialOpening::Opened; }
};

// How a one-shot command ended.
struct OneShotResult {
    enum class Outcome {
        Ran, // the register took the whole command file, and it is deleted
        Failed, // the link could not be opened or the register refused; the file stays
        Raised, // an error cut it short, told in the "Eroare !! " box; the file stays
    };
    Outcome outcome = Outcome::Failed;
    int32_t code = 0; // the driver's code of a failure; 0 otherwise
    // The driver's message of a failure, or the error's text; empty when it ran, and when the
    // transport or the port was refused (the driver's message was not asked then).
    QString message;
};

class SerialScreenLink {
public:
    SerialScreenLink(DeviceState& device, SerialScreen& screen);
    SerialScreenLink(const SerialScreenLink&) = delete;
    SerialScreenLink& operator=(const SerialScreenLink&) = delete;

    // The screen mode of the run, from the settings as the program read them at its start.
    void setScreenMode(const QString& screenMode);

    // Serial transport, the port and baud rate of the two fields, open_Connection; each step's result
    // goes to error_Code and the first nonzero one ends it. The baud-rate field is converted before the
    // COM-port field, and a conversion error escapes to the caller. With `askWhy`, a failed open
    // carries the driver's message.
    LinkOpening openSerialLink(bool askWhy = true);

    // "Open connection": error_Code and, but in LAN programming mode, ok and the log as the handler
    // leaves them; returns how it ended. In LAN programming mode nothing is reported and the driver's
    // message is not asked; a failed close of a link that was open is logged in every mode.
    LinkOpening openConnection();
    // "Stop connection": closes the link whatever the outcome, lets the driver go, and allows a new
    // "Open connection".
    void stopConnection();
    // One of the four fixed commands. A command file that cannot be written escapes as FileError before
    // any driver call; every error after that is answered with the "Eroare !! " box.
    OneShotResult runOneShotCommand(OneShot command);

    // Runs a script file and deletes it when the register took it; a failure gets the coded log line,
    // and the file stays. Returns the driver's result, with its message in `message` on a failure.
    int32_t runAndDelete(const QString& windowsPath, QString& message);

private:
    // What "Open connection" and a one-shot command make of the opening: ok, and a failed open told
    // in the log.
    void settleOpening(const LinkOpening& opening);

    DeviceState& m_device;
    SerialScreen& m_screen;
    bool m_lanProgramming = false;
};

} // namespace plukora
