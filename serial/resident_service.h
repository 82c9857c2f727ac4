#pragma once
// The serial side of the program: the link to one register on a COM port, opened and stopped by hand,
// the four one-shot commands of the serial screen, and the resident service that runs the scripts
// other programs drop into the watched folder.
#include "device/device_state.h"
#include "serial/one_shot_commands.h"

#include <QString>
#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;
class QWidget;

namespace plukora {

class EnabledTimer;

// How the serial opening sequence ended. Every caller reacts to it in its own way.
enum class SerialOpening {
    SetupFailed, // choosing the transport or setting the port failed; error_Code holds its code
    OpenFailed, // open_Connection failed; error_Code holds its code
    Opened,
};

class ResidentService {
public:
    // The serial screen's controls that the service reads or changes; the window owns them.
    struct Controls {
        const QLineEdit* ed_COMPort = nullptr;
        const QLineEdit* ed_BaudRate = nullptr;
        QPushButton* btn_OpenConnection = nullptr;
        const QLineEdit* Edit2 = nullptr; // "File directory:", a plain prefix of the watched folder's files
        EnabledTimer* Timer1 = nullptr; // the resident service's polling timer
        QWidget* window = nullptr; // what the resident start minimises
    };

    ResidentService(DeviceState& device, Controls controls);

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
    // again at its end; a failed choice of transport or port leaves it off, and so does an error, which
    // escapes. Nothing happens in LAN programming mode.
    void tick(const QString& screenMode);
    // START in resident mode. `openConnection` is "Open connection" as the window runs it.
    void startResident(const std::function<void()>& openConnection);
    // The hidden "zi-1-BON" button: runs the working script file once, with the timer off meanwhile;
    // every error is swallowed. Opens no link.
    void runWorkingScriptOnce();

private:
    DeviceState& m_device;
    Controls m_controls;
};

} // namespace plukora
