#include "sim/fiscal_register.h"

#include <optional>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

namespace {

constexpr int kMaxPluCode = 100000;
constexpr int kMaxNameBytes = 72;
constexpr int kMaxBarcodeBytes = 13;
// Base64 text per 128 reply: a multiple of four, so each chunk decodes on its own, and small enough
// that name and chunk fit the 218 reply bytes.
constexpr int kAnafChunkChars = 152;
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
    return ok({QByteArray::number(++m_slipNumber)});
}

CommandResult FiscalRegister::closeNonFiscal()
{
    if (m_receipt != Receipt::NonFiscal)
        return fail(e::kNonFiscalClosed, Status::CommandNotPermitted);
    m_receipt = Receipt::None;
    addDocument(4, {});
    return ok({QByteArray::number(m_slipNumber)});
}

CommandResult FiscalRegister::freeText(const Fields& f)
{
    if (m_receipt != Receipt::NonFiscal)
        return fail(e::kNonFiscalClosed, Status::CommandNotPermitted);
    if (f.isEmpty())
        return fail(e::kSyntax, Status::SyntaxError);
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
    CommandResult result = addSale(it->name, it->taxGroup, it->priceCents, *quantity, f.mid(2, 2));
    if (result.errorCode == e::kOk) {
        it->soldMilli += *quantity;
        it->stockMilli -= *quantity;
        it->turnoverCents += m_sales.back().amountCents;
    }
    return result;
}

CommandResult FiscalRegister::addSale(QByteArray name, int taxGroup, int64_t priceCents,
                                      int64_t quantityMilli, const Fields& discount)
{
    if (m_receipt == Receipt::NonFiscal)
        return fail(e::kNonFiscalOpen, Status::CommandNotPermitted);
    if (m_receipt != Receipt::Fiscal)
        return fail(e::kReceiptClosed, Status::CommandNotPermitted);
    if (m_paymentStarted)
        return fail(e::kPaymentStarted, Status::CommandNotPermitted);

    int64_t amount = (priceCents * quantityMilli + 500) / 1000;
    // Discount types: 0 none, 1 surcharge %, 2 discount %, 3 surcharge sum, 4 discount sum.
    const QByteArray typeText = field(discount, 0);
    const auto type = typeText.isEmpty() ? std::optional<int>(0) : parseInt(typeText, 0, 4);
    if (!type)
        return fail(e::kBadValue, Status::SyntaxError);
    if (*type != 0) {
        const auto value = parseFixed(field(discount, 1), 2);
        if (!value || *value < 0 || ((*type == 1 || *type == 2) && *value > 9999))
            return fail(e::kBadValue, Status::SyntaxError);
        const int64_t delta = *type <= 2 ? (amount * *value + 5000) / 10000 : *value;
        amount += (*type % 2 == 1) ? delta : -delta;
        if (amount < 0)
            return fail(e::kBadValue, Status::Overflow);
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
    m_paymentStarted = true;
    m_paidCents += *amount;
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
    QList<QByteArray> lines;
    for (const Sale& s : m_sales) {
        total += s.amountCents;
        m_dayTotals[s.taxGroup - 1] += s.amountCents;
        lines.append(s.name + ' ' + money(s.amountCents) + ' ' + char('A' + s.taxGroup - 1));
    }
    if (m_paidCents < total)
        return fail(e::kNotPaid, Status::CommandNotPermitted);
    lines.append("TOTAL " + money(total));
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
    QList<QByteArray> lines{type + "-REPORT"};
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
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Z serial=\"" + m_serial + "\" number=\""
                     + QByteArray::number(z.zNumber) + "\" time=\"" + z.time.toString(Qt::ISODate).toLatin1()
                     + "\">\n";
    for (int g = 0; g < 8; ++g)
        xml += "  <Tax group=\"" + QByteArray(1, char('A' + g)) + "\" total=\"" + money(m_dayTotals[g])
               + "\"/>\n";
    xml += "</Z>\n";
    const QByteArray name = m_serial + "_Z" + QByteArray::number(z.zNumber).rightJustified(4, '0') + '_'
                            + z.time.toString(QLatin1String("yyyyMMdd")).toLatin1() + ".xml";
    m_anafFiles.append({z.zNumber, name, xml});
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

// Fields: StartDate, EndDate ("DD-MM-YY hh:mm:ss"; empty is open-ended), DocType (0 any, 1 fiscal
// receipt, 2 Z report, 3 X report, 4 non-fiscal). Answers the first and last matching document numbers.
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
    // A date without a time stands for the whole day.
    if (to.isValid() && field(f, 1).trimmed().size() <= 8)
        to = to.addSecs(24 * 3600 - 1);

    int first = 0;
    int last = 0;
    for (const JournalDocument& doc : m_journal) {
        if ((*type != 0 && doc.type != *type) || (from.isValid() && doc.time < from)
            || (to.isValid() && doc.time > to))
            continue;
        if (first == 0)
            first = doc.number;
        last = doc.number;
    }
    if (first == 0)
        return fail(e::kJournalNotFound, Status::CommandNotPermitted);
    return ok({QByteArray::number(first), QByteArray::number(last)});
}

// Option 0: DocNum, [DocType] selects a document -> DocNum, "DD-MM-YY hh:mm:ss", DocType, ZNumber.
// Option 1: the next text line of the selected document -> Line; after the last line kEndOfData.
CommandResult FiscalRegister::journalRead(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "0") {
        const auto number = parseInt(field(f, 1), 1, 1'000'000);
        const QByteArray typeText = field(f, 2);
        const auto type = typeText.isEmpty() ? std::optional<int>(0) : parseInt(typeText, 0, 4);
        if (!number || !type)
            return fail(e::kSyntax, Status::SyntaxError);
        if (*number > m_journal.size() || (*type != 0 && m_journal[*number - 1].type != *type)) {
            m_selectedDocument = -1;
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        }
        m_selectedDocument = *number - 1;
        m_nextLine = 0;
        const JournalDocument& doc = m_journal[m_selectedDocument];
        return ok({QByteArray::number(doc.number),
                   doc.time.toString(QLatin1String(kDateTimeFormat)).toLatin1(), QByteArray::number(doc.type),
                   QByteArray::number(doc.zNumber)});
    }
    if (option == "1") {
        if (m_selectedDocument < 0)
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        const JournalDocument& doc = m_journal[m_selectedDocument];
        if (m_nextLine >= doc.lines.size())
            return refuse(e::kEndOfData);
        return ok({doc.lines[m_nextLine++]});
    }
    return fail(e::kSyntax, Status::SyntaxError);
}

// Option 0: FirstZ, LastZ prepares the files of those Z reports -> FileCount.
// Option 1: hands out the next chunk -> Name, Base64. The listing comes first under the empty name
// (one "name;size" line per file, CR LF after each), then every file in turn, each in one or more
// chunks; once all is handed out, kEndOfData.
CommandResult FiscalRegister::anaf(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "0") {
        const auto first = parseInt(field(f, 1), 1, 1'000'000);
        const auto last = parseInt(field(f, 2), 1, 1'000'000);
        if (!first || !last || *last < *first)
            return fail(e::kBadValue, Status::SyntaxError);
        QList<const AnafFile*> files;
        for (const AnafFile& file : m_anafFiles) {
            if (file.zNumber >= *first && file.zNumber <= *last)
                files.append(&file);
        }
        m_anafQueue.clear();
        if (files.isEmpty())
            return fail(e::kJournalNotFound, Status::CommandNotPermitted);
        auto enqueue = [this](const QByteArray& name, const QByteArray& content) {
            const QByteArray encoded = content.toBase64();
            int at = 0;
            do {
                m_anafQueue.append({name, encoded.mid(at, kAnafChunkChars)});
                at += kAnafChunkChars;
            } while (at < encoded.size());
        };
        QByteArray listing;
        for (const AnafFile* file : files)
            listing += file->name + ';' + QByteArray::number(file->content.size()) + "\r\n";
        enqueue({}, listing);
        for (const AnafFile* file : files)
            enqueue(file->name, file->content);
        return ok({QByteArray::number(files.size())});
    }
    if (option == "1") {
        if (m_anafQueue.isEmpty())
            return refuse(e::kEndOfData);
        const auto [name, chunk] = m_anafQueue.takeFirst();
        return ok({name, chunk});
    }
    return fail(e::kSyntax, Status::SyntaxError);
}

} // namespace plukora::sim
