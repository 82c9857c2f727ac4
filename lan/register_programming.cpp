#include "lan/register_programming.h"

#include "core/text_to_integer.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "core/script_run.h"
#include "platform/file_services.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

namespace plukora {

namespace {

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
void tellFailedSlot(DeviceState& device, RegisterScreen& screen, int slot)
{
    const QString address = screen.addressText(slot).trimmed();
    const QString where
        = address.isEmpty() ? QStringLiteral("no IP address") : QStringLiteral("IP ") + address;
    const QString why = device.transferFailure.isEmpty() ? QStringLiteral("the transfer did not finish")
                                                         : device.transferFailure;
    device.log.appendLine(plainLogLine(
        device.desktop.now(), QStringLiteral("Register %1 (%2, port %3) did not take the PLU table: %4")
                                  .arg(slot + 1)
                                  .arg(where, screen.portText(slot).trimmed(), why)));
}

} // namespace

void transferToRegister(DeviceState& device, RegisterScreen& screen, int slot)
{
    const SlotReports& reports = kRegisterReports[size_t(slot)];
    device.ok = QStringLiteral("N");
    device.error_Code = 0;
    device.transferFailure.clear();
    screen.enableOpenConnection(false); // only Stop connection enables it again

    // The driver holds one link at a time: whatever the last transfer or the serial side left open
    // goes first. A failed close is reported but not stored, so error_Code stays 0.
    if (device.dude->connected_ToDevice() && device.dude->close_Connection() != 0) {
        device.transferFailure = QStringLiteral("the link left open before could not be closed: %1")
                                     .arg(lastErrorMessage(device));
        report(device, reports.closeFailure);
        return;
    }

    // Converted before the driver is touched again, so that a bad port leaves no half-made set-up.
    // The driver takes the port as 16 bits: larger numbers keep their low 16 bits.
    const auto port = static_cast<uint16_t>(textToInteger(screen.portText(slot)));
    const std::u16string address = screen.addressText(slot).toStdU16String(); // as typed, untrimmed

    device.error_Code = device.dude->set_TransportType(kTransportTcpIp);
    if (device.error_Code != 0) {
        device.transferFailure
            = failureText(device, QStringLiteral("the driver refused the TCP/IP link"), device.error_Code);
        return;
    }
    device.error_Code = device.dude->set_TCPIP(address, port);
    if (device.error_Code != 0) {
        device.transferFailure
            = failureText(device, QStringLiteral("the driver refused the address"), device.error_Code);
        return;
    }
    device.error_Code = device.dude->open_Connection();
    if (device.error_Code != 0) {
        device.transferFailure
            = screen.addressText(slot).trimmed().isEmpty()
                  ? failureText(device, QStringLiteral("its IP address is empty"), device.error_Code)
                  : failureText(device, QStringLiteral("cannot connect"), device.error_Code);
        report(device, reports.openFailure);
        return;
    }

    // From here on nothing may stop START: a missing PLU file, a driver that raises mid-script or a
    // failure while reporting all end this register's transfer quietly. Only a script the register
    // took whole counts as done, so that START never paints a register green that got nothing.
    bool sent = false;
    try {
        device.plukora_filename = QString::fromLatin1(kPluSourceFile);
        const int32_t result = scriptRun(device, device.plukora_filename);
        if (result == 0) {
            sent = true;
        } else {
            device.transferFailure
                = failureText(device, QStringLiteral("the register refused the table"), result);
            report(device, reports.scriptFailure);
        }
    } catch (const FileError& error) {
        device.transferFailure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        device.transferFailure
            = QStringLiteral("the transfer broke off: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    if (sent)
        device.ok = QStringLiteral("D");
}

QString failedPluFileName(const QDateTime& when)
{
    return QStringLiteral("__zorva2datecs.failed.%1.txt")
        .arg(when.toString(QStringLiteral("yyyyMMdd-hhmmsszzz")));
}

void programRegisters(DeviceState& device, RegisterScreen& screen, const std::function<void(int)>& transfer)
{
    device.plukora_filename = QString::fromLatin1(kPluSourceFile);
    int ticked = 0;
    int took = 0;
    for (int n = 0; n < kRegisterSlotCount; ++n) {
        if (!screen.isTicked(n))
            continue;
        ++ticked;
        screen.markSlot(n, SlotMark::Sending);
        transfer(n);
        const bool done = device.ok == u"D";
        took += done ? 1 : 0;
        screen.markSlot(n, done ? SlotMark::Took : SlotMark::Failed);
        if (!done)
            tellFailedSlot(device, screen, n);
    }
    const bool everyRegisterDone = took == ticked;

    // Either way the file leaves its name, so that the next START waits for a fresh table from the
    // shop program. A table that reached every ticked register is done with; one that some register
    // did not take whole is kept beside it, so that the operator can send it again without exporting
    // it anew. A file already gone is no matter.
    const QString source = device.paths.toNative(device.plukora_filename);
    if (everyRegisterDone) {
        deleteFile(source);
    } else if (QFileInfo(source).isFile()) { // a folder in its place is none of START's business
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
}

} // namespace plukora
