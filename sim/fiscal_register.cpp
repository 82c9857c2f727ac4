// The register's state and the commands every family shares: the dispatch of a frame's command,
// the refusals that the printer and the clock impose, the status, the clock and the journal's documents.
#include "sim/fiscal_register.h"
#include "base/register_commands.h"
#include "sim/register_fields.h"

#include <QDateTime>
#include <utility>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

namespace {

// Commands that print, refused while the paper is out or the cover is open.
bool prints(int command)
{
    switch (command) {
    case command::kOpenNonFiscalReceipt:
    case command::kCloseNonFiscalReceipt:
    case command::kPrintNonFiscalText:
    case command::kOpenFiscalReceipt:
    case command::kSale:
    case command::kPayment:
    case command::kCloseFiscalReceipt:
    case command::kSaleOfProgrammedArticle:
    case command::kCancelFiscalReceipt:
    case command::kReport: return true;
    default: return false;
    }
}

// Commands that start a dated document, refused while the clock is not set.
bool needsClock(int command)
{
    return command == command::kOpenNonFiscalReceipt || command == command::kOpenFiscalReceipt
           || command == command::kReport;
}

} // namespace

FiscalRegister::FiscalRegister(QByteArray serialNumber)
    : m_serial(std::move(serialNumber))
{
}

QDateTime FiscalRegister::now() const
{
    return QDateTime::currentDateTime().addSecs(m_clockOffsetSecs);
}

CommandResult FiscalRegister::execute(int command, const QByteArray& data)
{
    if (data.size() > protocol::kMaxRequestData)
        return fail(e::kSyntax, Status::SyntaxError);
    const Fields f = protocol::splitFields(data);
    if (CommandResult refused = refusedByState(command); refused.errorCode != e::kOk)
        return refused;
    switch (command) {
    case command::kOpenNonFiscalReceipt: return openNonFiscal();
    case command::kCloseNonFiscalReceipt: return closeNonFiscal();
    case command::kPrintNonFiscalText: return freeText(f);
    case command::kOpenFiscalReceipt: return openFiscal(f);
    case command::kSale: return sale(f);
    case command::kPayment: return payment(f);
    case command::kCloseFiscalReceipt: return closeFiscal();
    case command::kSaleOfProgrammedArticle: return pluSale(f);
    case command::kCancelFiscalReceipt: return cancel();
    case command::kSetDateTime: return setDateTime(f);
    case command::kReadDateTime: return readDateTime();
    case command::kReport: return report(f);
    case command::kStatus: return status();
    case command::kDiagnostics: return diagnostics();
    case command::kArticles: return plu(f);
    case command::kJournalSearch: return journalSearch(f);
    case command::kJournalRead: return journalRead(f);
    case command::kAnafFiles: return anaf(f);
    default: return fail(e::kInvalidCommand, Status::InvalidCommand);
    }
}

CommandResult FiscalRegister::refusedByState(int command) const
{
    if (prints(command) && m_coverOpen)
        return fail(e::kCoverOpen, Status::CoverOpen);
    if (prints(command) && m_paperOut)
        return fail(e::kEndOfPaper, Status::EndOfPaper);
    if (needsClock(command) && m_clockNotSet)
        return fail(e::kClockNotSet, Status::ClockNotSet);
    return refuse(e::kOk);
}

CommandResult FiscalRegister::ok(const Fields& fields) const
{
    CommandResult result = refuse(e::kOk);
    result.data += protocol::joinFields(fields);
    return result;
}

CommandResult FiscalRegister::refuse(int errorCode) const
{
    CommandResult result;
    result.errorCode = errorCode;
    result.data = QByteArray::number(errorCode) + protocol::kTab;
    result.status.set(Status::FiscalReceiptOpen, m_receipt == Receipt::Fiscal);
    result.status.set(Status::NonFiscalReceiptOpen, m_receipt == Receipt::NonFiscal);
    result.status.set(Status::EndOfPaper, m_paperOut);
    result.status.set(Status::CoverOpen, m_coverOpen);
    result.status.set(Status::ClockNotSet, m_clockNotSet);
    return result;
}

CommandResult FiscalRegister::fail(int errorCode, Status::Bit bit) const
{
    CommandResult result = refuse(errorCode);
    result.status.set(bit);
    return result;
}

// Field: "DD-MM-YY hh:mm:ss", optionally followed by " DST".
CommandResult FiscalRegister::setDateTime(const Fields& f)
{
    QByteArray text = field(f, 0).trimmed();
    if (text.endsWith(" DST"))
        text.chop(4);
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), QLatin1String(kDateTimeFormat));
    if (!when.isValid())
        return fail(e::kSyntax, Status::SyntaxError);
    // Two-digit years: Qt reads them as 19xx.
    if (when.date().year() < 2000)
        when = when.addYears(100);
    if (m_receipt != Receipt::None)
        return fail(m_receipt == Receipt::Fiscal ? e::kReceiptOpen : e::kNonFiscalOpen,
                    Status::CommandNotPermitted);
    m_clockOffsetSecs = QDateTime::currentDateTime().secsTo(when);
    m_clockNotSet = false;
    return ok();
}

CommandResult FiscalRegister::readDateTime()
{
    return ok({now().toString(QLatin1String(kDateTimeFormat)).toLatin1()});
}

CommandResult FiscalRegister::status()
{
    CommandResult result = ok();
    result.data += result.status.bytes().toHex().toUpper() + protocol::kTab;
    return result;
}

CommandResult FiscalRegister::diagnostics()
{
    return ok(
        {"FP-700X", "1.00RO", "01Jan26", "1200", "3F2A", "00000000", m_serial, "02" + m_serial.right(6)});
}

int FiscalRegister::addDocument(int type, QList<QByteArray> lines)
{
    JournalDocument doc;
    doc.number = m_journal.size() + 1;
    doc.type = type;
    doc.time = now();
    doc.zNumber = type == 2 ? m_zCounter : m_zCounter + 1;
    doc.lines = std::move(lines);
    m_journal.append(doc);
    return doc.number;
}

} // namespace plukora::sim
