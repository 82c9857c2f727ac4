#include "sim/fiscal_register.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

namespace {

constexpr int kMaxPluCode = 100000;
constexpr int kMaxNameBytes = 72;
constexpr int kMaxBarcodeBytes = 13;
// Raw bytes per base64 part of a 128 reply: 114 bytes make 152 characters without padding, so every
// part decodes on its own and the parts joined are the base64 text of the whole.
constexpr int kAnafPartBytes = 114;
const char* const kDateTimeFormat = "dd-MM-yy HH:mm:ss";

QByteArray field(const QList<QByteArray>& f, int i)
{
    return i < f.size() ? f[i] : QByteArray();
}

std::optional<int> parseInt(const QByteArray& text, int min, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// Decimal text with at most `decimals` places, as a whole number of 10^-decimals units.
std::optional<int64_t> parseFixed(const QByteArray& raw, int decimals)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    int64_t whole = 0;
    int64_t fraction = 0;
    int places = -1;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && places < 0) {
            places = 0;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (places < 0) {
                whole = whole * 10 + (c - '0');
                if (whole > 1'000'000'000'000)
                    return std::nullopt;
            } else if (++places <= decimals) {
                fraction = fraction * 10 + (c - '0');
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    for (int p = std::max(places, 0); p < decimals; ++p)
        fraction *= 10;
    int64_t scale = 1;
    for (int p = 0; p < decimals; ++p)
        scale *= 10;
    const int64_t value = whole * scale + fraction;
    return negative ? -value : value;
}

QByteArray formatFixed(int64_t value, int decimals)
{
    int64_t scale = 1;
    for (int p = 0; p < decimals; ++p)
        scale *= 10;
    const int64_t magnitude = value < 0 ? -value : value;
    QByteArray text = QByteArray::number(magnitude / scale);
    if (decimals > 0)
        text += '.' + QByteArray::number(magnitude % scale).rightJustified(decimals, '0');
    return value < 0 ? '-' + text : text;
}

QByteArray money(int64_t cents)
{
    return formatFixed(cents, 2);
}

std::optional<int64_t> checkedAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

std::optional<int64_t> checkedMul(int64_t a, int64_t b)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

// Commands that print, refused while the paper is out or the cover is open.
bool prints(int command)
{
    switch (command) {
    case 38:
    case 39:
    case 42:
    case 48:
    case 49:
    case 53:
    case 56:
    case 58:
    case 60:
    case 69: return true;
    default: return false;
    }
}

// Commands that start a dated document, refused while the clock is not set.
bool needsClock(int command)
{
    return command == 38 || command == 48 || command == 69;
}

QByteArray xmlAttribute(const QByteArray& text)
{
    return QString::fromLatin1(text).toHtmlEscaped().toLatin1();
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
    case 38: return openNonFiscal();
    case 39: return closeNonFiscal();
    case 42: return freeText(f);
    case 48: return openFiscal(f);
    case 49: return sale(f);
    case 53: return payment(f);
    case 56: return closeFiscal();
    case 58: return pluSale(f);
    case 60: return cancel();
    case 61: return setDateTime(f);
    case 62: return readDateTime();
    case 69: return report(f);
    case 74: return status();
    case 90: return diagnostics();
    case 107: return plu(f);
    case 124: return journalSearch(f);
    case 125: return journalRead(f);
    case 128: return anaf(f);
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

CommandResult FiscalRegister::openNonFiscal()
{
    if (m_receipt == Receipt::Fiscal)
        return fail(e::kReceiptOpen, Status::CommandNotPermitted);
    if (m_receipt == Receipt::NonFiscal)
        return fail(e::kNonFiscalOpen, Status::CommandNotPermitted);
    m_receipt = Receipt::NonFiscal;
    m_nonFiscalLines = {"NON-FISCAL RECEIPT"};
    return ok({QByteArray::number(++m_slipNumber)});
}

CommandResult FiscalRegister::closeNonFiscal()
{
    if (m_receipt != Receipt::NonFiscal)
        return fail(e::kNonFiscalClosed, Status::CommandNotPermitted);
    m_receipt = Receipt::None;
    addDocument(4, std::exchange(m_nonFiscalLines, {}));
    return ok({QByteArray::number(m_slipNumber)});
}

CommandResult FiscalRegister::freeText(const Fields& f)
{
    if (m_receipt != Receipt::NonFiscal)
        return fail(e::kNonFiscalClosed, Status::CommandNotPermitted);
    if (f.isEmpty())
        return fail(e::kSyntax, Status::SyntaxError);
    m_nonFiscalLines.append(f[0]);
    return ok();
}

CommandResult FiscalRegister::openFiscal(const Fields& f)
{
    if (f.size() < 3)
        return fail(e::kSyntax, Status::SyntaxError);
    if (!parseInt(f[0], 1, 30) || !parseInt(f[2], 1, 99999))
        return fail(e::kBadValue, Status::SyntaxError);
    if (m_receipt == Receipt::Fiscal)
        return fail(e::kReceiptOpen, Status::CommandNotPermitted);
    if (m_receipt == Receipt::NonFiscal)
        return fail(e::kNonFiscalOpen, Status::CommandNotPermitted);
    m_receipt = Receipt::Fiscal;
    m_sales.clear();
    m_paidCents = 0;
    m_paymentStarted = false;
    return ok({QByteArray::number(++m_slipNumber)});
}

// Fields: PluName, TaxCd (1..8), Price, [Quantity], [DiscountType, DiscountValue], [Department], [Unit].
CommandResult FiscalRegister::sale(const Fields& f)
{
    if (f.size() < 3 || f[0].isEmpty())
        return fail(e::kSyntax, Status::SyntaxError);
    const auto tax = parseInt(f[1], 1, 8);
    const auto price = parseFixed(f[2], 2);
    const QByteArray qtyText = field(f, 3);
    const auto quantity = qtyText.isEmpty() ? std::optional<int64_t>(1000) : parseFixed(qtyText, 3);
    const QByteArray dep = field(f, 6);
    if (!tax || !price || *price < 0 || !quantity || *quantity <= 0 || f[0].size() > kMaxNameBytes
        || (!dep.isEmpty() && !parseInt(dep, 0, 99)))
        return fail(e::kBadValue, Status::SyntaxError);
    return addSale(f[0], *tax, *price, *quantity, f.mid(4, 2));
}

// Fields: PluCode, [Quantity], [DiscountType, DiscountValue]: sells a programmed article.
CommandResult FiscalRegister::pluSale(const Fields& f)
{
    const auto code = parseInt(field(f, 0), 1, kMaxPluCode);
    const QByteArray qtyText = field(f, 1);
    const auto quantity = qtyText.isEmpty() ? std::optional<int64_t>(1000) : parseFixed(qtyText, 3);
    if (!code || !quantity || *quantity <= 0)
        return fail(e::kBadValue, Status::SyntaxError);
    const auto it = m_plus.find(*code);
    if (it == m_plus.end())
        return fail(e::kPluNotFound, Status::CommandNotPermitted);
    return addSale(it->name, it->taxGroup, it->priceCents, *quantity, f.mid(2, 2), &*it);
}

// Nothing of a sale is kept unless every amount and total it touches stays in range.
CommandResult FiscalRegister::addSale(QByteArray name, int taxGroup, int64_t priceCents,
                                      int64_t quantityMilli, const Fields& discount, Plu* plu)
{
    if (m_receipt == Receipt::NonFiscal)
        return fail(e::kNonFiscalOpen, Status::CommandNotPermitted);
    if (m_receipt != Receipt::Fiscal)
        return fail(e::kReceiptClosed, Status::CommandNotPermitted);
    if (m_paymentStarted)
        return fail(e::kPaymentStarted, Status::CommandNotPermitted);

    const CommandResult overflow = fail(e::kAmountOverflow, Status::Overflow);
    const auto product = checkedMul(priceCents, quantityMilli);
    const auto rounded = product ? checkedAdd(*product, 500) : std::nullopt;
    if (!rounded)
        return overflow;
    int64_t amount = *rounded / 1000;
    // Discount types: 0 none, 1 surcharge %, 2 discount %, 3 surcharge sum, 4 discount sum.
    const QByteArray typeText = field(discount, 0);
    const auto type = typeText.isEmpty() ? std::optional<int>(0) : parseInt(typeText, 0, 4);
    if (!type)
        return fail(e::kBadValue, Status::SyntaxError);
    if (*type != 0) {
        const auto value = parseFixed(field(discount, 1), 2);
        if (!value || *value < 0 || ((*type == 1 || *type == 2) && *value > 9999))
            return fail(e::kBadValue, Status::SyntaxError);
        std::optional<int64_t> delta = *value;
        if (*type <= 2) {
            const auto scaled = checkedMul(amount, *value);
            delta = scaled ? checkedAdd(*scaled, 5000) : std::nullopt;
            if (delta)
                *delta /= 10000;
        }
        const auto adjusted = delta ? checkedAdd(amount, (*type % 2 == 1) ? *delta : -*delta) : std::nullopt;
        if (!adjusted)
            return overflow;
        amount = *adjusted;
        if (amount < 0)
            return fail(e::kBadValue, Status::Overflow);
    }

    // The receipt's total, the tax group's share of it and the day's total of the group.
    std::optional<int64_t> receiptTotal = amount;
    std::optional<int64_t> groupTotal = checkedAdd(m_dayTotals[taxGroup - 1], amount);
    for (const Sale& s : m_sales) {
        receiptTotal = receiptTotal ? checkedAdd(*receiptTotal, s.amountCents) : std::nullopt;
        if (s.taxGroup == taxGroup)
            groupTotal = groupTotal ? checkedAdd(*groupTotal, s.amountCents) : std::nullopt;
    }
    if (!receiptTotal || !groupTotal)
        return overflow;
    std::optional<int64_t> turnover, sold, stock;
    if (plu) {
        turnover = checkedAdd(plu->turnoverCents, amount);
        sold = checkedAdd(plu->soldMilli, quantityMilli);
        stock = checkedAdd(plu->stockMilli, -quantityMilli);
        if (!turnover || !sold || !stock)
            return overflow;
        plu->turnoverCents = *turnover;
        plu->soldMilli = *sold;
        plu->stockMilli = *stock;
    }
    m_sales.append({std::move(name), taxGroup, amount});
    return ok({QByteArray::number(m_slipNumber)});
}

// Fields: [PaidMode 0..9, empty is cash], [Amount, empty is the rest due]. Answers D and the amount
// still due, or R and the change.
CommandResult FiscalRegister::payment(const Fields& f)
{
    if (m_receipt != Receipt::Fiscal)
        return fail(m_receipt == Receipt::NonFiscal ? e::kNonFiscalOpen : e::kReceiptClosed,
                    Status::CommandNotPermitted);
    if (m_sales.isEmpty())
        return fail(e::kNoSales, Status::CommandNotPermitted);
    const QByteArray mode = field(f, 0);
    if (!mode.isEmpty() && !parseInt(mode, 0, 9))
        return fail(e::kBadValue, Status::SyntaxError);
    int64_t total = 0;
    for (const Sale& s : m_sales)
        total += s.amountCents;
    const QByteArray amountText = field(f, 1).trimmed();
    const auto amount = amountText.isEmpty()
                            ? std::optional<int64_t>(std::max<int64_t>(total - m_paidCents, 0))
                            : parseFixed(amountText, 2);
    if (!amount || *amount < 0)
        return fail(e::kBadValue, Status::SyntaxError);
    const auto paid = checkedAdd(m_paidCents, *amount);
    if (!paid)
        return fail(e::kAmountOverflow, Status::Overflow);
    m_paymentStarted = true;
    m_paidCents = *paid;
    if (m_paidCents < total)
        return ok({"D", money(total - m_paidCents)});
    return ok({"R", money(m_paidCents - total)});
}

CommandResult FiscalRegister::closeFiscal()
{
    if (m_receipt != Receipt::Fiscal)
        return fail(m_receipt == Receipt::NonFiscal ? e::kNonFiscalOpen : e::kReceiptClosed,
                    Status::CommandNotPermitted);
    int64_t total = 0;
    QList<QByteArray> lines{"FISCAL RECEIPT No. " + QByteArray::number(m_slipNumber)};
    for (const Sale& s : m_sales) {
        total += s.amountCents;
        lines.append(s.name + ' ' + money(s.amountCents) + ' ' + char('A' + s.taxGroup - 1));
    }
    if (m_paidCents < total)
        return fail(e::kNotPaid, Status::CommandNotPermitted);
    lines.append("TOTAL " + money(total));
    for (const Sale& s : m_sales)
        m_dayTotals[s.taxGroup - 1] += s.amountCents;
    m_receipt = Receipt::None;
    m_sales.clear();
    addDocument(1, lines);
    return ok({QByteArray::number(m_slipNumber)});
}

CommandResult FiscalRegister::cancel()
{
    if (m_receipt != Receipt::Fiscal)
        return fail(e::kReceiptClosed, Status::CommandNotPermitted);
    m_receipt = Receipt::None;
    m_sales.clear();
    m_paidCents = 0;
    m_paymentStarted = false;
    return ok();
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

// Field: X or Z. Answers the report's number and the totals of tax groups A..H since the last Z.
CommandResult FiscalRegister::report(const Fields& f)
{
    const QByteArray type = field(f, 0).trimmed().toUpper();
    if (type != "X" && type != "Z")
        return fail(e::kSyntax, Status::SyntaxError);
    if (m_receipt == Receipt::Fiscal)
        return fail(e::kReceiptOpen, Status::CommandNotPermitted);
    if (m_receipt == Receipt::NonFiscal)
        return fail(e::kNonFiscalOpen, Status::CommandNotPermitted);

    Fields reply{QByteArray::number(m_zCounter + 1)};
    QList<QByteArray> lines{type + "-REPORT No. " + QByteArray::number(m_zCounter + 1)};
    for (int g = 0; g < 8; ++g) {
        reply.append(money(m_dayTotals[g]));
        lines.append(QByteArray(1, char('A' + g)) + ' ' + money(m_dayTotals[g]));
    }
    if (type == "X") {
        addDocument(3, lines);
        return ok(reply);
    }
    ++m_zCounter;
    addDocument(2, lines);
    prepareAnafFile(m_journal.back());
    std::fill(std::begin(m_dayTotals), std::end(m_dayTotals), 0);
    return ok(reply);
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

void FiscalRegister::prepareAnafFile(const JournalDocument& z)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Z serial=\"" + xmlAttribute(m_serial)
                     + "\" number=\"" + QByteArray::number(z.zNumber) + "\" time=\""
                     + z.time.toString(Qt::ISODate).toLatin1() + "\">\n";
    for (int g = 0; g < 8; ++g)
        xml += "  <Tax group=\"" + QByteArray(1, char('A' + g)) + "\" total=\"" + money(m_dayTotals[g])
               + "\"/>\n";
    xml += "</Z>\n";
    const QByteArray zText = "Z" + QByteArray::number(z.zNumber).rightJustified(4, '0');
    const QByteArray date = z.time.toString(QLatin1String("yyyyMMdd")).toLatin1();
    const QByteArray saveAs = m_serial + '_' + zText + '_' + date + ".xml";
    QByteArray suggested = saveAs;
    if (m_collidingSaveAs) {
        suggested = m_serial + '_' + date + ".xml";
        if (z.zNumber % 2 == 0)
            suggested = suggested.toUpper();
    }
    m_anafFiles.append({z.zNumber, zText + '/' + saveAs, suggested, xml});
}

// P program: PLU, TaxCd, Dep, Group, PriceType, Price, AddQty ("A" adds Quantity to the stock),
//   Quantity, Bar1..Bar4, Name.
// R read: PLU -> PLU, TaxCd, Dep, Group, PriceType, Price, Turnover, SoldQty, StockQty, Bar1..Bar4, Name.
// D delete: PLU, or First and Last, or "A" for all.
CommandResult FiscalRegister::plu(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "R") {
        const auto code = parseInt(field(f, 1), 1, kMaxPluCode);
        if (!code)
            return fail(e::kBadValue, Status::SyntaxError);
        const auto it = m_plus.constFind(*code);
        if (it == m_plus.constEnd())
            return fail(e::kPluNotFound, Status::CommandNotPermitted);
        Fields reply{QByteArray::number(it->code),       QByteArray::number(it->taxGroup),
                     QByteArray::number(it->department), QByteArray::number(it->group),
                     QByteArray::number(it->priceType),  money(it->priceCents),
                     money(it->turnoverCents),           formatFixed(it->soldMilli, 3),
                     formatFixed(it->stockMilli, 3)};
        reply += it->barcodes;
        reply.append(it->name);
        return ok(reply);
    }
    if (option != "P" && option != "D")
        return fail(e::kSyntax, Status::SyntaxError);
    if (m_receipt == Receipt::Fiscal)
        return fail(e::kReceiptOpen, Status::CommandNotPermitted);

    if (option == "D") {
        if (field(f, 1) == "A") {
            m_plus.clear();
            return ok();
        }
        const auto first = parseInt(field(f, 1), 1, kMaxPluCode);
        const QByteArray lastText = field(f, 2);
        const auto last = lastText.isEmpty() ? first : parseInt(lastText, 1, kMaxPluCode);
        if (!first || !last || *last < *first)
            return fail(e::kBadValue, Status::SyntaxError);
        if (*first == *last && !m_plus.contains(*first))
            return fail(e::kPluNotFound, Status::CommandNotPermitted);
        m_plus.erase(m_plus.lowerBound(*first), m_plus.upperBound(*last));
        return ok();
    }

    if (f.size() < 14)
        return fail(e::kSyntax, Status::SyntaxError);
    auto optionalInt = [&](int i, int min, int max, int fallback) -> std::optional<int> {
        return f[i].isEmpty() ? std::optional<int>(fallback) : parseInt(f[i], min, max);
    };
    Plu p;
    const auto code = parseInt(f[1], 1, kMaxPluCode);
    const auto tax = parseInt(f[2], 1, 8);
    const auto dep = optionalInt(3, 0, 99, 0);
    const auto group = optionalInt(4, 1, 99, 1);
    const auto priceType = optionalInt(5, 0, 2, 0);
    const auto price = parseFixed(f[6], 2);
    const bool addQty = f[7] == "A";
    const auto quantity = f[8].isEmpty() ? std::optional<int64_t>(0) : parseFixed(f[8], 3);
    bool barcodesOk = true;
    for (int i = 9; i < 13; ++i) {
        barcodesOk = barcodesOk && f[i].size() <= kMaxBarcodeBytes;
        for (char c : f[i])
            barcodesOk = barcodesOk && c >= '0' && c <= '9';
    }
    if (!code || !tax || !dep || !group || !priceType || !price || *price < 0 || !quantity || !barcodesOk
        || (!f[7].isEmpty() && !addQty) || f[13].isEmpty() || f[13].size() > kMaxNameBytes)
        return fail(e::kBadValue, Status::SyntaxError);

    const auto existing = m_plus.constFind(*code);
    if (existing != m_plus.constEnd())
        p = *existing;
    else if (m_plus.size() >= kMaxPluCode)
        return fail(e::kPluTableFull, Status::CommandNotPermitted);
    p.code = *code;
    p.taxGroup = *tax;
    p.department = *dep;
    p.group = *group;
    p.priceType = *priceType;
    p.priceCents = *price;
    p.stockMilli = addQty ? p.stockMilli + *quantity : *quantity;
    p.barcodes = f.mid(9, 4);
    p.name = f[13];
    m_plus.insert(p.code, p);
    return ok();
}

// Fields: StartDate, EndDate ("DD-MM-YY hh:mm:ss"; a bare date stands for the whole day, empty is
// open-ended), DocType (0 any, 1 fiscal receipt, 2 Z report, 3 X report, 4 non-fiscal). Answers the
// times of the first and last matching documents, the type, the first number, the count and the last
// number.
CommandResult FiscalRegister::journalSearch(const Fields& f)
{
    auto parse = [](const QByteArray& raw, bool& bad) {
        const QString text = QString::fromLatin1(raw.trimmed());
        if (text.isEmpty())
            return QDateTime();
        QDateTime t = QDateTime::fromString(text, QLatin1String(kDateTimeFormat));
        if (!t.isValid())
            t = QDateTime(QDate::fromString(text, QLatin1String("dd-MM-yy")), QTime(0, 0));
        if (!t.isValid())
            bad = true;
        else if (t.date().year() < 2000)
            t = t.addYears(100);
        return t;
    };
    bool bad = f.size() < 3;
    const QDateTime from = parse(field(f, 0), bad);
    QDateTime to = parse(field(f, 1), bad);
    const auto type = parseInt(field(f, 2), 0, 4);
    if (bad || !type)
        return fail(e::kSyntax, Status::SyntaxError);
    if (to.isValid() && field(f, 1).trimmed().size() <= 8)
        to = to.addSecs(24 * 3600 - 1);

    const JournalDocument* first = nullptr;
    const JournalDocument* last = nullptr;
    int count = 0;
    for (const JournalDocument& doc : m_journal) {
        if ((*type != 0 && doc.type != *type) || (from.isValid() && doc.time < from)
            || (to.isValid() && doc.time > to))
            continue;
        if (!first)
            first = &doc;
        last = &doc;
        ++count;
    }
    if (!first)
        return fail(e::kJournalNotFound, Status::CommandNotPermitted);
    const QLatin1String format(kDateTimeFormat);
    return ok({first->time.toString(format).toLatin1(), last->time.toString(format).toLatin1(),
               QByteArray::number(*type), QByteArray::number(first->number), QByteArray::number(count),
               QByteArray::number(last->number)});
}

// Option 20: First, Last selects the documents First..Last, of every type.
// Option 21: the next text line of the selection, document after document; after the last, kEndOfData.
CommandResult FiscalRegister::journalRead(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "20") {
        const auto first = parseInt(field(f, 1), 1, 1'000'000);
        const auto last = parseInt(field(f, 2), 1, 1'000'000);
        if (!first || !last || *last < *first)
            return fail(e::kBadValue, Status::SyntaxError);
        m_journalLines.clear();
        m_nextJournalLine = 0;
        if (*first > m_journal.size())
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        for (int n = *first; n <= std::min<int>(*last, m_journal.size()); ++n)
            m_journalLines += m_journal[n - 1].lines;
        return ok();
    }
    if (option == "21") {
        if (m_nextJournalLine >= m_journalLines.size())
            return refuse(e::kEndOfData);
        return ok({m_journalLines[m_nextJournalLine++]});
    }
    return fail(e::kSyntax, Status::SyntaxError);
}

// Option 0 with FirstZ, LastZ prepares the listing of those Z reports' files; option 0 with a Name
// selects that file. Option 1 then hands out one text per call: a header (for the listing "XML LIST",
// for a file its name), then base64 parts; after the last, kEndOfData.
CommandResult FiscalRegister::anaf(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "0" && !field(f, 2).isEmpty()) {
        const auto first = parseInt(field(f, 1), 1, 1'000'000);
        const auto last = parseInt(field(f, 2), 1, 1'000'000);
        if (!first || !last || *last < *first)
            return fail(e::kBadValue, Status::SyntaxError);
        m_anaf.reset();
        HandOut listing;
        listing.listing = true;
        listing.header = "XML LIST";
        listing.raw = "<list><dir>";
        for (const AnafFile& file : m_anafFiles) {
            if (file.zNumber >= *first && file.zNumber <= *last)
                listing.raw += "<file name=\"" + xmlAttribute(file.name) + "\" saveas=\""
                               + xmlAttribute(file.saveAs) + "\"/>";
        }
        if (!listing.raw.contains("<file "))
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        if (m_anafFault != AnafFault::EndlessListing)
            listing.raw += "</dir></list>";
        m_anaf = std::move(listing);
        return ok();
    }
    if (option == "0") {
        const QByteArray name = field(f, 1);
        m_anaf.reset();
        const auto file = std::find_if(m_anafFiles.cbegin(), m_anafFiles.cend(),
                                       [&](const AnafFile& a) { return a.name == name; });
        if (name.isEmpty() || file == m_anafFiles.cend())
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        HandOut data;
        data.header = file->name;
        data.raw = file->content;
        m_anaf = std::move(data);
        return ok();
    }
    if (option == "1")
        return nextAnafText();
    return fail(e::kSyntax, Status::SyntaxError);
}

CommandResult FiscalRegister::nextAnafText()
{
    if (!m_anaf)
        return refuse(e::kEndOfData);
    HandOut& out = *m_anaf;
    if (!out.headerGiven) {
        out.headerGiven = true;
        return ok({out.header});
    }
    if (!out.listing && m_anafFault == AnafFault::EmptyPart)
        return ok({QByteArray()});
    if (!out.listing && m_anafFault == AnafFault::RepeatedPart && !out.lastPart.isEmpty())
        return ok({out.lastPart});
    if (out.listing && m_anafFault == AnafFault::EndlessListing) {
        while (out.raw.size() < kAnafPartBytes) {
            const QByteArray name
                = "DT_FILL" + QByteArray::number(++out.filler).rightJustified(6, '0') + ".xml";
            out.raw += "<file name=\"Z9999/" + name + "\" saveas=\"" + name + "\"/>";
        }
    }
    if (out.raw.isEmpty()) {
        m_anaf.reset();
        return refuse(e::kEndOfData);
    }
    out.lastPart = out.raw.left(kAnafPartBytes).toBase64();
    out.raw.remove(0, kAnafPartBytes);
    return ok({out.lastPart});
}

} // namespace plukora::sim
