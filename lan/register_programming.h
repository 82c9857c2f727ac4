#pragma once
// Programming the LAN registers' PLU tables: the six register slots, the transfer of the PLU source
// file to one register, and START over the ticked slots.
#include "device/device_state.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace plukora {

// Where the PLU table written by the shop program waits to be sent.
inline constexpr const char* kPluSourceFile = "c:\\zorvaerp\\datecs\\__zorva2datecs.inp";

// How a transfer tells the operator that a step failed.
enum class ReportForm { Nothing, PlainLogLine, CodedLogLine, DriverMessageBox };

struct SlotReports {
    ReportForm closeFailure = ReportForm::Nothing; // closing the link left open before
    ReportForm openFailure = ReportForm::Nothing;
    ReportForm scriptFailure = ReportForm::Nothing; // the register refused the PLU script
};

// The forms of registers 1 to 6; they differ from register to register.
inline constexpr std::array<SlotReports, 6> kRegisterReports{{
    {ReportForm::PlainLogLine, ReportForm::PlainLogLine, ReportForm::PlainLogLine},
    {ReportForm::PlainLogLine, ReportForm::Nothing, ReportForm::CodedLogLine},
    {ReportForm::CodedLogLine, ReportForm::Nothing, ReportForm::CodedLogLine},
    {ReportForm::CodedLogLine, ReportForm::Nothing, ReportForm::CodedLogLine},
    {ReportForm::PlainLogLine, ReportForm::Nothing, ReportForm::CodedLogLine},
    {ReportForm::DriverMessageBox, ReportForm::Nothing, ReportForm::PlainLogLine},
}};

// One LAN register: the controls of its row on the LAN programming screen, and how its transfer
// reports failures.
struct RegisterSlot {
    QCheckBox* checkBox = nullptr;
    QLineEdit* ipField = nullptr;
    QLineEdit* portField = nullptr;
    QPushButton* transferButton = nullptr; // hidden; START runs the transfers in code
    SlotReports reports;
};

using RegisterSlots = std::array<RegisterSlot, 6>;

// Sends the PLU source file to the slot's register: closes whatever link is open, opens a TCP/IP link
// to the slot's address and port and runs the file's script over it. The link is left open.
// Afterwards device.ok is "D" when the register took the whole script, and device.error_Code holds
// the result of the last connection step. Failures are reported in the slot's forms; anything that
// goes wrong while the script runs is swallowed. A port text that is no number, and a driver call
// that raises while the link is set up, escape.
void transferToRegister(DeviceState& device, const RegisterSlot& slot, QWidget* openConnectionButton);

// The name under which START keeps a PLU source file that did not reach every register, in the
// file's own folder.
QString failedPluFileName(const QDateTime& when);

// START in LAN programming and serial mode: runs `transfer(n)` for each ticked slot n (0 to 5) in turn,
// marking the slot's IP field yellow while it runs and then lime "1=OK" or red "1=ERROR" by
// device.ok. Then the PLU source file leaves its name: deleted when every ticked slot ended lime (or
// none was ticked), else moved aside under failedPluFileName() with a plain log line naming it. Last
// it says "Gata !". An error that escapes a transfer ends the whole run at once: the slot stays
// yellow and the file stays.
void programRegisters(DeviceState& device, const RegisterSlots& registers,
                      const std::function<void(int)>& transfer);

} // namespace plukora
