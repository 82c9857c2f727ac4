#pragma once
// Programming the LAN registers' PLU tables: the six register slots, the transfer of the PLU source
// file to one register, and START over the ticked slots.
#include "core/device_state.h"
#include "lan/start_progress.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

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

inline constexpr int kRegisterSlotCount = static_cast<int>(kRegisterReports.size());

// Where a slot stands during START.
enum class SlotMark {
    Sending, // the transfer to its register is under way
    Took, // the register took the whole table
    Failed,
};

// What the LAN transfers read from the register slots (0 to 5) of the LAN programming screen and show
// on them. The window implements it.
class RegisterScreen {
public:
    virtual ~RegisterScreen() = default;
    virtual bool isTicked(int slot) const = 0;
    virtual QString addressText(int slot) const = 0; // as typed, untrimmed
    virtual QString portText(int slot) const = 0;
    // Shown at once: the window stays busy until START ends.
    virtual void markSlot(int slot, SlotMark mark) = 0;
    // "Open connection" of the serial screen: greyed by a transfer, since only Stop connection may
    // follow the link that a transfer leaves open.
    virtual void enableOpenConnection(bool enabled) = 0;
    // How far START has come, shown while it sends: now and then, and once more when a slot ends.
    // Called on START's thread. A screen without room for it shows nothing.
    virtual void showProgress(const StartProgress& progress) { (void)progress; }
};

// How one transfer ended.
struct TransferOutcome {
    bool took = false; // the register took the whole table; START paints the slot lime
    int32_t code = 0; // the result of the last connection step that ran, as error_Code holds it
    QString why; // why the register did not take it, in the operator's words; empty when it did
};

// Sends the PLU source file to the slot's register: closes whatever link is open, opens a TCP/IP link
// to the slot's address and port and runs the file's script over it. The link is left open. Each
// connection step's result goes to device.error_Code as it comes; device.ok is left "N" for the
// caller to set from the outcome (storeTransferOutcome). Failures are reported in the slot's forms
// of kRegisterReports; anything that goes wrong while the script runs is swallowed and told in the
// outcome. A port text that is no number, and a driver call that raises while the link is set up,
// escape.
TransferOutcome transferToRegister(DeviceState& device, RegisterScreen& screen, int slot);

// What a transfer leaves in the shared fields: ok "D" when the register took the table, else "N",
// and error_Code the last connection step's result.
void storeTransferOutcome(DeviceState& device, const TransferOutcome& outcome);

// The name under which START keeps a PLU source file that did not reach every register, in the
// file's own folder.
QString failedPluFileName(const QDateTime& when);

// How START ended: the outcome of each ticked slot that was tried (a ticked slot without one was never
// reached), and the error that ended it early.
struct StartOutcome {
    std::array<std::optional<TransferOutcome>, kRegisterSlotCount> bySlot; // by slot 0 to 5
    // An error that escaped a transfer ends START at once: its slot stays yellow, later slots are not
    // tried, the PLU source file stays and "Gata !" is not shown. The slot's outcome holds its words;
    // START's handler raises it again for the error box.
    std::exception_ptr raised;
};

// How START goes over the registers. Left empty, one after another over the shared driver.
struct StartWay {
    // Side by side: a fresh backend for each ticked register, bound on START's thread and then used on
    // a thread of its own, never shared. A backend that tells no progress (watchCommandsTaken says no:
    // the vendor's driver, which holds one link at a time) keeps START one after another, with a log
    // line saying why.
    DriverBinder sideBySide;
    // Side by side, START's thread calls this at least every kSideBySideSliceMs until every transfer
    // has ended: the window paints and takes STOP in it, and nothing else.
    std::function<void()> whileWaiting;
};

inline constexpr int kSideBySideSliceMs = 20;

// START in LAN programming and serial mode. The PLU source file is read once, before the first
// transfer, and every transfer sends that same text. One after another: transfers it to each ticked
// slot (0 to 5) in turn, marking the slot as sending while it runs and then as took or failed, with one
// log line for each failed slot. Side by side (`way`): the ports of the ticked slots are converted
// first, and a port that is no number ends START before anything is sent, its slot yellow; then every
// ticked slot is marked sending and its transfer runs on its own link at once; each slot takes its mark
// and its log lines as its own transfer ends, and the shared driver and its link are not touched.
// Either way, once every transfer has ended the PLU source file leaves its name: deleted when every
// ticked slot took it (or none was ticked), else moved aside under failedPluFileName() with a plain log
// line naming it. Last it says "Gata !". ok and error_Code are left as the last ticked slot's transfer
// stored them.
StartOutcome programRegisters(DeviceState& device, RegisterScreen& screen, const StartWay& way = {});

} // namespace plukora
