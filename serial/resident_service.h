#pragma once
// The serial side of the program: the link to one register on a COM port, opened and stopped by hand,
// and the four one-shot commands of the serial screen.
#include "device/device_state.h"
#include "serial/one_shot_commands.h"

#include <QString>
#include <cstdint>

class QLineEdit;
class QPushButton;

namespace plukora {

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

private:
    DeviceState& m_device;
    Controls m_controls;
};

} // namespace plukora
