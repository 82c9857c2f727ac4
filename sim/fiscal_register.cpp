// The register's state and what every command shares: the dispatch of a frame's command, the reply
// forms and status bytes, the refusals the printer imposes, the clock, diagnostics and the commands that
// leave no trace in the register's state.
#include "sim/fiscal_register.h"
#include "base/register_commands.h"
#include "base/register_errors.h"
#include "sim/register_codes.h"

#include <utility>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

namespace {

QByteArray fromView(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

FiscalRegister::FiscalRegister(QByteArray serialNumber, QTimeZone zone, std::function<QDateTime()> hostClock)
    : m_serial(std::move(serialNumber))
    , m_fmNumber("02" + m_serial.right(6))
    , m_clock(
          std::move(zone), hostClock ? std::move(hostClock) : [] { return QDateTime::currentDateTimeUtc(); })
{
    QList<QByteArray> header(10);
    header[0] = "SIMULATED REGISTER";
    header[1] = "PLUKORA";
    QList<QByteArray> names;
    for (int n = 1; n <= 30; ++n)
        names.append("Operator " + QByteArray::number(n));
    // The FP-700X's operators all start with the password 0000.
    m_parameters = {{"Header", header},       {"Footer", QList<QByteArray>(10)},
                    {"OperName", names},      {"OperPasw", QList<QByteArray>(30, "0000")},
                    {"PrintColumns", {"48"}}, {"CurrNameLocal", {"RON"}}};
}

Status FiscalRegister::status() const
{
    Status s = Status::fiscalizedIdle();
    s.set(Status::Fiscalized, m_fiscalized);
    s.set(Status::FiscalReceiptOpen, fiscalReceiptOpen());
    s.set(Status::NonFiscalReceiptOpen, nonFiscalReceiptOpen());
    s.set(Status::CoverOpen, m_coverOpen);
    s.set(Status::ClockNotSet, m_clockNotSet);
    s.set(Status::NearPaperEnd, m_paperLow);
    // End of paper is a "#" bit: while it holds, 0.5, the OR of those bits, shows with it.
    s.set(Status::EndOfPaper, m_paperOut);
    if (m_paperOut)
        s.set(Status::GeneralError);
    return s;
}

CommandResult FiscalRegister::ok(const Fields& fields) const
{
    CommandResult result;
    result.status = status();
    result.data = "0" + QByteArray(1, protocol::kTab) + protocol::joinFields(fields);
    return result;
}

CommandResult FiscalRegister::refuse(int errorCode) const
{
    CommandResult result;
    result.errorCode = errorCode;
    result.status = status();
    if (errorCode == e::kOk) {
        result.data = "0" + QByteArray(1, protocol::kTab);
        return result;
    }
    result.status.set(Status::GeneralError);
    result.status.set(refusalBit(errorCode));
    if (!refusedWithoutData(errorCode))
        result.data = QByteArray::number(errorCode) + protocol::kTab;
    return result;
}

CommandResult FiscalRegister::refuse(const RequestFault& fault) const
{
    return refuse(fault.kind == RequestFault::Kind::Syntax ? e::kSyntax
                                                           : e::badValueOfParameter(fault.parameter));
}

std::optional<CommandResult> FiscalRegister::refuseParameters(const Fields& f) const
{
    FieldReader r(f);
    r.end(0);
    if (r.ok())
        return std::nullopt;
    return refuse(r.fault());
}

CommandResult FiscalRegister::execute(int command, const QByteArray& data)
{
    if (data.size() > protocol::kMaxRequestData)
        return refuse(e::kSyntax);
    const Fields f = protocol::splitFields(data);
    if (prints(command, f))
        if (CommandResult refused = printerRefusal(); refused.errorCode != e::kOk)
            return refused;
    switch (command) {
    case command::kOpenNonFiscalReceipt: return openNonFiscal(f);
    case command::kCloseNonFiscalReceipt: return closeNonFiscal(f);
    case command::kPrintNonFiscalText: return nonFiscalText(f);
    case command::kOpenStorno: return openStorno(f);
    case command::kOpenFiscalReceipt: return openFiscal(f);
    case command::kSale: return sale(f);
    case command::kSubtotal: return subtotal(f);
    case command::kPayment: return payment(f);
    case command::kFiscalText: return fiscalText(f);
    case command::kCloseFiscalReceipt: return closeFiscal(f);
    case command::kSaleOfProgrammedArticle: return pluSale(f);
    case command::kCancelFiscalReceipt: return cancel(f);
    case command::kSetDateTime: return setDateTime(f);
    case command::kReadDateTime: return readDateTime(f);
    case command::kReport: return report(f);
    case command::kCashInOut: return cashInOut(f);
    case command::kStatus: return readStatus(f);
    case command::kTransactionStatus: return transactionStatus(f);
    case command::kLastFiscalRecord: return lastFiscalRecord(f);
    case command::kDiagnostics: return diagnostics(data);
    case command::kReadError: return readError(f);
    case command::kArticles: return plu(f);
    case command::kDeviceInformation: return deviceInformation(f);
    case command::kJournalSearch: return journalSearch(f);
    case command::kJournalRead: return journalRead(f);
    case command::kAnafFiles: return anaf(f);
    case command::kProgramming: return parameter(f);
    case command::kPaperFeed:
    case command::kCheckConnection:
    case command::kPaperCutting:
    case command::kPlaySound:
    case command::kSeparatingLine:
    case command::kDrawerOpening: return withoutEffect(command, f);
    default: return refuse(e::kInvalidCommand);
    }
}

bool FiscalRegister::prints(int command, const Fields& f) const
{
    switch (command) {
    case command::kOpenNonFiscalReceipt:
    case command::kCloseNonFiscalReceipt:
    case command::kPrintNonFiscalText:
    case command::kOpenStorno:
    case command::kPaperFeed:
    case command::kPaperCutting:
    case command::kOpenFiscalReceipt:
    case command::kSale:
    case command::kPayment:
    case command::kFiscalText:
    case command::kCloseFiscalReceipt:
    case command::kSaleOfProgrammedArticle:
    case command::kCancelFiscalReceipt:
    case command::kReport:
    case command::kSeparatingLine: return true;
    case command::kSubtotal: return field(f, 0).trimmed() == "1";
    case command::kCashInOut:
        return parseFixed(field(f, 1), 2).value_or(0) != 0; // 0 only asks what the safe holds
    default: return false;
    }
}

// The cover is not a "#" bit of its own: a command the open cover stops is refused with the printing
// mechanism's bit.
CommandResult FiscalRegister::printerRefusal() const
{
    if (m_coverOpen)
        return refuse(e::kCoverOpen);
    if (m_paperOut)
        return refuse(e::kNoPaper);
    return refuse(e::kOk);
}

CommandResult FiscalRegister::needsNoReceipt() const
{
    if (fiscalReceiptOpen())
        return refuse(e::kReceiptOpen);
    if (nonFiscalReceiptOpen())
        return refuse(e::kNonFiscalReceiptOpen);
    return refuse(e::kOk);
}

// Field: "DD-MM-YY hh:mm:ss", with " DST" when the time given is summer time.
CommandResult FiscalRegister::setDateTime(const Fields& f)
{
    FieldReader r(f);
    const RegisterClock::Reading reading = m_clock.read(r.text(1, 32));
    r.end(1);
    if (r.ok() && reading.fault == RegisterClock::Reading::Fault::Form)
        r.syntaxFault();
    if (!r.ok())
        return refuse(r.fault());
    if (reading.fault == RegisterClock::Reading::Fault::NoSuchTime)
        return refuse(e::kWrongDateTime);
    if (CommandResult refused = needsNoReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_lastZ.isValid() && reading.time < m_lastZ)
        return refuse(code::kEarlierThanLastZ);
    m_clock.set(reading.time);
    m_clockNotSet = false;
    return ok();
}

CommandResult FiscalRegister::readDateTime(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    return ok({m_clock.text(m_clock.now())});
}

// Syntax 1, "{Param}<SEP>" or nothing, answers in fields; syntax 2, "{Param}" without its separator,
// answers the older comma-separated form without an error code. Param "1" adds the checksum.
CommandResult FiscalRegister::diagnostics(const QByteArray& data)
{
    const bool commaForm = !data.isEmpty() && !data.endsWith(protocol::kTab);
    FieldReader r(protocol::splitFields(data));
    const QByteArray param = r.optionalWord(1, {"1"});
    r.end(1);
    if (!r.ok())
        return refuse(r.fault());
    const QByteArray name = "FP-700X";
    const QByteArray revision = "1.00RO";
    const QByteArray date = "01Jan26";
    const QByteArray time = "1200";
    const QByteArray checksum = param == "1" ? "3F2A" : "";
    const QByteArray switches = "00000000";
    if (!commaForm)
        return ok({name, revision, date, time, checksum, switches, m_serial, m_fmNumber});
    CommandResult result = ok();
    result.data = name + ',' + revision + ' ' + date + ' ' + time + ',' + checksum + ',' + switches + ','
                  + m_serial + ',' + m_fmNumber;
    return result;
}

// Field: Code, a negative error code. Answers the code and the manual's text for it.
CommandResult FiscalRegister::readError(const Fields& f)
{
    FieldReader r(f);
    const int code = r.number(1, -999'999, -1);
    r.end(1);
    if (!r.ok())
        return refuse(r.fault());
    const protocol::RegisterError* error = protocol::findRegisterError(code);
    if (!error)
        return refuse(e::badValueOfParameter(1));
    return ok({QByteArray::number(code), fromView(error->text)});
}

// Paper feed, the check of the PC link, paper cutting, a sound, a separating line and the drawer: their
// parameters are checked, and nothing of the register's state changes.
CommandResult FiscalRegister::withoutEffect(int command, const Fields& f)
{
    FieldReader r(f);
    switch (command) {
    case command::kPaperFeed:
        r.number(1, 1, 99, 1);
        r.end(1);
        break;
    case command::kCheckConnection:
        r.number(1, 0, 1, 1);
        r.end(1);
        break;
    case command::kPaperCutting: r.end(0); break;
    case command::kPlaySound:
        r.number(1, 0, 65535);
        r.number(2, 0, 65535);
        r.end(2);
        break;
    case command::kSeparatingLine:
        r.number(1, 1, 4);
        r.end(1);
        break;
    case command::kDrawerOpening:
        r.number(1, 0, 65535, 0);
        r.end(1);
        break;
    default: break;
    }
    if (!r.ok())
        return refuse(r.fault());
    return ok();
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
