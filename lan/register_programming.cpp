#include "lan/register_programming.h"

#include "core/text_to_integer.h"

#include "core/error_text.h"
#include "core/errors.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "platform/file_services.h"
#include "platform/stamped_names.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace plukora {

namespace {

constexpr const char* kFailedPluPrefix = "__zorva2datecs.failed.";
constexpr const char* kFailedPluSuffix = ".txt";

void report(DeviceState& device, ReportForm form)
{
    switch (form) {
    case ReportForm::PlainLogLine: appendPlainLogLine(device); break;
    case ReportForm::CodedLogLine: appendCodedLogLine(device); break;
    case ReportForm::DriverMessageBox: showDriverMessageBox(device); break;
    case ReportForm::Nothing: break;
    }
}

// `why`, followed by the code and the driver's message when a driver call returned a code.
QString failureText(DeviceState& device, const QString& why, int32_t code)
{
    if (code == 0)
        return why;
    return QStringLiteral("%1 (%2: %3)").arg(why).arg(code).arg(lastErrorMessage(device));
}

// The one line that a slot ending red gets: which register, where, and why.
void tellFailedSlot(DeviceState& device, RegisterScreen& screen, int slot, const QString& why)
{
    const QString address = screen.addressText(slot).trimmed();
    const QString where
        = address.isEmpty() ? QStringLiteral("no IP address") : QStringLiteral("IP ") + address;
    device.log.appendLine(plainLogLine(
        device.desktop.now(), QStringLiteral("Register %1 (%2, port %3) did not take the PLU table: %4")
                                  .arg(slot + 1)
                                  .arg(where, screen.portText(slot).trimmed(),
                                       why.isEmpty() ? QStringLiteral("the transfer did not finish") : why)));
}

// Removes the PLU source file from its name once START is through with it: deleted when every ticked
// register took it, else kept beside it under failedPluFileName(), so that the operator can send it
// again without exporting it anew. Either way the next START waits for a fresh table from the shop
// program. A file already gone is no matter.
void clearPluFile(DeviceState& device, bool everyRegisterTookIt)
{
    const QString source = device.paths.toNative(device.plukora_filename);
    if (everyRegisterTookIt) {
        deleteFile(source);
        return;
    }
    if (!QFileInfo(source).isFile()) // a folder in its place is none of START's business
        return;
    const QDateTime when = device.desktop.now();
    const QString aside = QFileInfo(source).dir().filePath(failedPluFileName(when));
    const FileStatus moved = moveFileNoReplace(source, aside);
    const QString shownAside = device.paths.toWindows(aside);
    const QString line
        = moved.ok() ? QStringLiteral("PLU file kept as %1: not every register took it").arg(shownAside)
                     : QStringLiteral("PLU file %1 could not be kept as %2 and stays: %3")
                           .arg(device.plukora_filename, shownAside, moved.reason());
    device.log.appendLine(plainLogLine(when, line));
}

} // namespace

TransferOutcome transferToRegister(DeviceState& device, RegisterScreen& screen, int slot)
{
    const SlotReports& reports = kRegisterReports[size_t(slot)];
    device.ok = QStringLiteral("N");
    device.error_Code = 0;
    screen.enableOpenConnection(false); // only Stop connection enables it again
    TransferOutcome outcome;

    // The driver holds one link at a time: whatever the last transfer or the serial side left open
    // goes first. A failed close is reported but not stored, so error_Code stays 0.
    if (device.dude->connected_ToDevice() && device.dude->close_Connection() != 0) {
        outcome.why = QStringLiteral("the link left open before could not be closed: %1")
                          .arg(lastErrorMessage(device));
        report(device, reports.closeFailure);
        return outcome;
    }

    // Converted before the driver is touched again, so that a bad port leaves no half-made set-up.
    // The driver takes the port as 16 bits: larger numbers keep their low 16 bits.
    const auto port = static_cast<uint16_t>(textToInteger(screen.portText(slot)));
    const std::u16string address = screen.addressText(slot).toStdU16String(); // as typed, untrimmed

    // Each step's result is the transfer's code, kept in error_Code too as it comes.
    const auto step = [&](int32_t result) {
        outcome.code = device.error_Code = result;
        return result == 0;
    };
    if (!step(device.dude->set_TransportType(kTransportTcpIp))) {
        outcome.why = failureText(device, QStringLiteral("the driver refused the TCP/IP link"), outcome.code);
        return outcome;
    }
    if (!step(device.dude->set_TCPIP(address, port))) {
        outcome.why = failureText(device, QStringLiteral("the driver refused the address"), outcome.code);
        return outcome;
    }
    if (!step(device.dude->open_Connection())) {
        outcome.why = screen.addressText(slot).trimmed().isEmpty()
                          ? failureText(device, QStringLiteral("its IP address is empty"), outcome.code)
                          : failureText(device, QStringLiteral("cannot connect"), outcome.code);
        report(device, reports.openFailure);
        return outcome;
    }

    // From here on nothing may stop START: a missing PLU file, a driver that raises mid-script or a
    // failure while reporting all end this register's transfer quietly. Only a script the register
    // took whole counts as done, so that START never paints a register green that got nothing.
    try {
        device.plukora_filename = QString::fromLatin1(kPluSourceFile);
        const int32_t result = scriptRun(device, device.plukora_filename);
        if (result == 0) {
            outcome.took = true;
        } else {
            outcome.why = failureText(device, QStringLiteral("the register refused the table"), result);
            report(device, reports.scriptFailure);
        }
    } catch (const FileError& error) {
        outcome.why = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        outcome.why = QStringLiteral("the transfer broke off: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return outcome;
}

void storeTransferOutcome(DeviceState& device, const TransferOutcome& outcome)
{
    device.ok = outcome.took ? QStringLiteral("D") : QStringLiteral("N");
    device.error_Code = outcome.code;
}

QString failedPluFileName(const QDateTime& when)
{
    return stampedName(QLatin1String(kFailedPluPrefix), when, QLatin1String(kFailedPluSuffix));
}

StartOutcome programRegisters(DeviceState& device, RegisterScreen& screen)
{
    device.plukora_filename = QString::fromLatin1(kPluSourceFile);
    StartOutcome start;
    int ticked = 0;
    int took = 0;
    for (int n = 0; n < kRegisterSlotCount; ++n) {
        if (!screen.isTicked(n))
            continue;
        ++ticked;
        screen.markSlot(n, SlotMark::Sending);
        TransferOutcome outcome;
        try {
            outcome = transferToRegister(device, screen, n);
        } catch (...) {
            start.raised = std::current_exception();
            outcome.why = errorText(start.raised);
            start.bySlot[size_t(n)] = outcome;
            return start;
        }
        storeTransferOutcome(device, outcome);
        start.bySlot[size_t(n)] = outcome;
        took += outcome.took ? 1 : 0;
        screen.markSlot(n, outcome.took ? SlotMark::Took : SlotMark::Failed);
        if (!outcome.took)
            tellFailedSlot(device, screen, n, outcome.why);
    }

    clearPluFile(device, took == ticked);
    device.log.appendLine(plainLogLine(
        device.desktop.now(),
        ticked == 0
            ? QStringLiteral("START: no register is ticked")
            : QStringLiteral("START: %1 of %2 ticked registers took the PLU table").arg(took).arg(ticked)));

    MessageBoxRequest done;
    done.caption = QStringLiteral("Information");
    done.text = QStringLiteral("Gata !");
    done.icon = MessageIcon::Information;
    done.buttons = {MessageButton::Ok, MessageButton::Cancel};
    done.defaultButton = MessageButton::Ok;
    device.desktop.showMessage(done); // either answer simply ends START
    return start;
}

} // namespace plukora
