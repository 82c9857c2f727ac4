// The day of the register: its reports, the cash in its safe, and what it tells of its receipts (the
// open one, the last one, the last fiscal record).
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

#include <algorithm>

namespace plukora::sim {

namespace e = protocol::error;

// 0 no receipt open, 1 a fiscal receipt, 2..4 a storno receipt by its reason, 5 a non-fiscal receipt:
// the numbering of commands 74 and 76.
int FiscalRegister::receiptState() const
{
    if (m_nonFiscalOpen)
        return 5;
    if (!m_receipt.open)
        return 0;
    return m_receipt.kind == Receipt::Kind::Storno ? 2 + m_receipt.stornoReason : 1;
}

// Field: X, Z, D (departments) or G (item groups). X and Z answer nRep (the number the next Z report
// gets, or this one's), TotA..TotH (the day's sales by tax group) and StorA..StorH (the day's storno
// receipts); Z then clears the day's registers, adds a journal document of type 2 and one ANAF file.
// D and G answer the code alone.
CommandResult FiscalRegister::report(const Fields& f)
{
    FieldReader r(f);
    const QByteArray type = r.word(1, {"X", "Z", "D", "G"});
    r.end(1);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsNoReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (type == "D" || type == "G")
        return ok();

    Fields reply{QByteArray::number(m_zCounter + 1)};
    QList<QByteArray> lines{type + "-REPORT No. " + QByteArray::number(m_zCounter + 1)};
    for (int g = 0; g < 8; ++g) {
        reply.append(money(m_dayTotals[g]));
        lines.append(QByteArray(1, char('A' + g)) + ' ' + money(m_dayTotals[g]));
    }
    for (int64_t total : m_stornoTotals)
        reply.append(money(total));
    if (type == "X") {
        addDocument(3, lines);
        return ok(reply);
    }
    ++m_zCounter;
    addDocument(2, lines);
    prepareAnafFile(m_journal.back());
    m_lastZ = m_journal.back().time;
    m_lastFiscalRecord = m_lastZ;
    m_dayTotals.fill(0);
    m_stornoTotals.fill(0);
    m_cashInSafe = m_cashIn = m_cashOut = m_foreignInSafe = 0;
    m_fiscalReceiptsToday = 0;
    return ok(reply);
}

// Fields: Type (0 cash in, 1 cash out, 2 and 3 the same in foreign currency), [Amount]. An amount of 0
// (or none) only asks: nothing is printed or booked. Answers CashSum (the cash in the safe), CashIn and
// CashOut (the day's cash in and out operations), all in the local currency.
CommandResult FiscalRegister::cashInOut(const Fields& f)
{
    FieldReader r(f);
    const int type = r.number(1, 0, 3);
    const int64_t amount = r.decimal(2, 2, 0, kMaxAmount, 0);
    r.end(2);
    if (!r.ok())
        return refuse(r.fault());
    if (amount != 0) {
        if (CommandResult refused = needsNoReceipt(); refused.errorCode != e::kOk)
            return refused;
        const bool out = type % 2 == 1;
        int64_t& safe = type < 2 ? m_cashInSafe : m_foreignInSafe;
        if (out && amount > safe)
            return refuse(e::kNoCash);
        safe += out ? -amount : amount;
        if (type < 2)
            (out ? m_cashOut : m_cashIn) += amount;
    }
    return ok({money(m_cashInSafe), money(m_cashIn), money(m_cashOut)});
}

// Answers IsOpen (as receiptState), Number (the current or last receipt's number), and Items, Amount and
// Payed of the current or last fiscal receipt, whether that was closed or cancelled.
CommandResult FiscalRegister::transactionStatus(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    const auto items = std::count_if(m_receipt.sales.begin(), m_receipt.sales.end(),
                                     [](const Sale& s) { return s.quantityMilli > 0; });
    return ok({QByteArray::number(receiptState()), QByteArray::number(m_slipNumber),
               QByteArray::number(items), money(receiptTotal()), money(m_receipt.paidCents)});
}

// The last fiscal record is the last fiscal receipt (storno receipts too) or Z report, whichever came
// later: "DD-MM-YYYY hh:mm:ss".
CommandResult FiscalRegister::lastFiscalRecord(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    if (!m_lastFiscalRecord.isValid())
        return refuse(e::kNoRecords);
    return ok({m_clock.longText(m_lastFiscalRecord)});
}

// Field: Option. 1: SerialNumber, FiscalNumber, Header lines 1 and 2, TAXnumber, Header lines 3 and 4.
// 3: the last fiscal receipt of the day (its number in the day and its time; 0 and no time before the
// first) and the last Z report (its number and time; 0 and no time before the first). 4: the journal
// checks out. 2 and 5 tell the battery and the modem, which this register has not.
CommandResult FiscalRegister::deviceInformation(const Fields& f)
{
    FieldReader r(f);
    const int option = r.number(1, 1, 5);
    r.end(1);
    if (!r.ok())
        return refuse(r.fault());
    switch (option) {
    case 1:
        return ok({m_serial, m_fmNumber, parameterValue("Header", 0), parameterValue("Header", 1),
                   m_taxNumber, parameterValue("Header", 2), parameterValue("Header", 3)});
    case 3: {
        const bool today = m_fiscalReceiptsToday > 0 && m_lastFiscal;
        return ok({QByteArray::number(today ? m_lastFiscal->numberInDay : 0),
                   today ? m_clock.longText(m_lastFiscal->time) : QByteArray(),
                   QByteArray::number(m_zCounter),
                   m_lastZ.isValid() ? m_clock.longText(m_lastZ) : QByteArray()});
    }
    case 4: return ok();
    default: return refuse(e::kNotPossible);
    }
}

// Field: [Option]. None: the status bytes as 16 hex digits. 0: PrintBufferStatus, ReceiptStatus (as
// receiptState), Number (the current or last receipt), and the amount, number and time of the last
// fiscal receipt as its QR code tells them. 1: the QR code's text of the last fiscal receipt: fiscal
// memory number, receipt number, date, time and amount, joined by "*".
CommandResult FiscalRegister::readStatus(const Fields& f)
{
    FieldReader r(f);
    const QByteArray option = r.optionalWord(1, {"0", "1"});
    r.end(1);
    if (!r.ok())
        return refuse(r.fault());
    if (option.isEmpty())
        return ok({status().bytes().toHex().toUpper()});
    if (option == "0") {
        Fields reply{"0", QByteArray::number(receiptState()), QByteArray::number(m_slipNumber)};
        if (m_lastFiscal)
            reply += {money(m_lastFiscal->amountCents), QByteArray::number(m_lastFiscal->slip),
                      m_clock.longText(m_lastFiscal->time)};
        else
            reply += {money(0), "0", QByteArray()};
        return ok(reply);
    }
    if (!m_lastFiscal)
        return refuse(e::kNoRecords);
    const QDateTime local = m_lastFiscal->time.toTimeZone(m_clock.zone());
    return ok({m_fmNumber + '*' + QByteArray::number(m_lastFiscal->slip).rightJustified(7, '0') + '*'
               + local.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + '*'
               + local.toString(QStringLiteral("HH:mm:ss")).toLatin1() + '*'
               + money(m_lastFiscal->amountCents)});
}

} // namespace plukora::sim
