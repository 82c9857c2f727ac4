// Fiscal, storno and non-fiscal receipts: opening, sales and their voids, subtotal, payment, free texts,
// closing and cancelling.
#include "sim/fiscal_register.h"
#include "sim/register_codes.h"
#include "sim/register_fields.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace plukora::sim {

namespace e = protocol::error;

namespace {

constexpr int64_t kMaxSoldQuantity = 99'999'999; // 99999.999, what an article's sold quantity holds
constexpr int64_t kMaxSubtotalSum = 2'147'483'647; // 21474836.47, the largest sum of a subtotal discount

bool isLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlphanumeric(char c)
{
    return isDigit(c) || isLetter(c) || (c >= 'a' && c <= 'z');
}

// The unique sale number: "LLDDDDDD-CCCC-DDDDDDD", L a capital letter, D a digit, C a letter or digit.
bool isSaleNumber(const QByteArray& text)
{
    if (text.size() != 21 || text[8] != '-' || text[13] != '-')
        return false;
    for (int i = 0; i < 21; ++i) {
        const char c = text[i];
        bool fits = true;
        if (i < 2)
            fits = isLetter(c);
        else if (i < 8 || i > 13)
            fits = isDigit(c);
        else if (i > 8 && i < 13)
            fits = isAlphanumeric(c);
        if (!fits)
            return false;
    }
    return true;
}

bool allDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A discount or surcharge's value: empty without a type, else within the type's range (percentages in
// hundredths of a percent).
int64_t discountValue(FieldReader& r, int n, int type, int64_t maxPercent, int64_t maxSum)
{
    if (type == 0) {
        if (r.present(n))
            r.badValue(n);
        return 0;
    }
    return r.decimal(n, 2, 1, type <= 2 ? maxPercent : maxSum);
}

// Applies discount `type` (1 +%, 2 -%, 3 +sum, 4 -sum) of `value` to `amount`.
int64_t adjusted(int64_t amount, int type, int64_t value)
{
    if (type == 0)
        return amount;
    const int64_t delta = type <= 2 ? (amount * value + 5000) / 10000 : value;
    return type % 2 == 1 ? amount + delta : amount - delta;
}

} // namespace

CommandResult FiscalRegister::openNonFiscal(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    if (CommandResult refused = needsNoReceipt(); refused.errorCode != e::kOk)
        return refused;
    m_nonFiscalOpen = true;
    m_nonFiscalLines = {"NON-FISCAL RECEIPT"};
    return ok({QByteArray::number(++m_slipNumber)});
}

CommandResult FiscalRegister::closeNonFiscal(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    if (fiscalReceiptOpen())
        return refuse(e::kFiscalReceiptOpen);
    if (!m_nonFiscalOpen)
        return refuse(e::kReceiptClosed);
    m_nonFiscalOpen = false;
    addDocument(4, std::exchange(m_nonFiscalLines, {}));
    return ok({QByteArray::number(m_slipNumber)});
}

int FiscalRegister::textColumns() const
{
    return parameterValue("PrintColumns", 0).toInt() - 2;
}

// Fields: Text, [Bold], [Italic], [Height 0..2], [Underline], [Alignment 0..2].
CommandResult FiscalRegister::nonFiscalText(const Fields& f)
{
    FieldReader r(f);
    const QByteArray text = r.optionalText(1, textColumns());
    r.number(2, 0, 1, 0);
    r.number(3, 0, 1, 0);
    r.number(4, 0, 2, 0);
    r.number(5, 0, 1, 0);
    r.number(6, 0, 2, 0);
    r.end(6);
    if (!r.ok())
        return refuse(r.fault());
    if (fiscalReceiptOpen())
        return refuse(e::kFiscalReceiptOpen);
    if (!m_nonFiscalOpen)
        return refuse(e::kReceiptClosed);
    m_nonFiscalLines.append(text);
    return ok();
}

// Syntax 1: OpCode, OpPwd, TillNmb, [Invoice]. Syntax 2: OpCode, OpPwd, NSale, TillNmb, [Invoice]. The
// third field tells them apart: a till number is digits only, a unique sale number never is.
CommandResult FiscalRegister::openFiscal(const Fields& f)
{
    FieldReader r(f);
    const int op = r.number(1, 1, 30);
    r.digits(2, 1, 8);
    const QByteArray third = r.raw(3).trimmed();
    QByteArray saleNumber;
    if (third.isEmpty() || allDigits(third)) {
        r.number(3, 1, 99999);
        r.optionalWord(4, {"I"});
        r.end(4);
    } else {
        if (!isSaleNumber(third))
            r.syntaxFault();
        saleNumber = third;
        r.number(4, 1, 99999);
        r.optionalWord(5, {"I"});
        r.end(5);
    }
    if (!r.ok())
        return refuse(r.fault());
    CommandResult opened = openReceipt(Receipt::Kind::Sale, op);
    if (opened.errorCode == e::kOk && !saleNumber.isEmpty())
        m_lastSaleNumber = saleNumber;
    return opened;
}

// Fields: OpCode, OpPwd, TillNmb, Storno (0 operator error, 1 refund, 2 tax base reduction), DocNum,
// DateTime, FMNumber, [Invoice "I"], [ToInvoice], [Reason], [NSale]. ToInvoice and Reason go with an
// invoice only. The original document is not looked up: it may come from another register.
CommandResult FiscalRegister::openStorno(const Fields& f)
{
    FieldReader r(f);
    const int op = r.number(1, 1, 30);
    r.digits(2, 1, 8);
    r.number(3, 1, 99999);
    const int reason = r.number(4, 0, 2);
    r.number(5, 1, 9'999'999);
    const RegisterClock::Reading original = m_clock.read(r.text(6, 32));
    r.digits(7, 1, 8);
    const bool invoice = r.optionalWord(8, {"I"}) == "I";
    if (invoice) {
        r.digits(9, 1, 10);
        r.text(10, kMaxNameBytes);
    } else {
        if (r.present(9))
            r.badValue(9);
        if (r.present(10))
            r.badValue(10);
    }
    const QByteArray saleNumber = r.raw(11).trimmed();
    if (!saleNumber.isEmpty() && !isSaleNumber(saleNumber))
        r.syntaxFault();
    r.end(11);
    if (r.ok() && original.fault == RegisterClock::Reading::Fault::Form)
        r.syntaxFault();
    if (r.ok() && original.fault == RegisterClock::Reading::Fault::NoSuchTime)
        r.badValue(6);
    if (!r.ok())
        return refuse(r.fault());
    return openReceipt(Receipt::Kind::Storno, op, reason);
}

CommandResult FiscalRegister::openReceipt(Receipt::Kind kind, int operatorNumber, int stornoReason)
{
    if (CommandResult refused = needsNoReceipt(); refused.errorCode != e::kOk)
        return refused;
    m_receipt = Receipt{};
    m_receipt.kind = kind;
    m_receipt.stornoReason = stornoReason;
    m_receipt.open = true;
    m_receipt.slip = ++m_slipNumber;
    m_receipt.operatorNumber = operatorNumber;
    return ok({QByteArray::number(m_slipNumber)});
}

CommandResult FiscalRegister::needsFiscalReceipt() const
{
    if (nonFiscalReceiptOpen())
        return refuse(e::kNonFiscalReceiptOpen);
    if (!fiscalReceiptOpen())
        return refuse(e::kReceiptClosed);
    return refuse(e::kOk);
}

std::array<int64_t, 8> FiscalRegister::receiptGroupTotals() const
{
    std::array<int64_t, 8> totals{};
    for (const Sale& s : m_receipt.sales)
        totals[s.taxGroup - 1] += s.amountCents;
    return totals;
}

int64_t FiscalRegister::receiptTotal() const
{
    const std::array<int64_t, 8> totals = receiptGroupTotals();
    return std::accumulate(totals.begin(), totals.end(), int64_t(0));
}

// Fields: PluName, TaxCd (1..8), Price (negative: a void), [Quantity], [DiscountType, DiscountValue],
// [Department], [Unit].
CommandResult FiscalRegister::sale(const Fields& f)
{
    FieldReader r(f);
    Sale s;
    s.name = r.text(1, kMaxNameBytes);
    s.taxGroup = r.number(2, 1, 8);
    s.priceCents = r.decimal(3, 2, -kMaxAmount, kMaxAmount);
    s.quantityMilli = r.decimal(4, 3, 1, kMaxQuantity, 1000);
    const int type = r.number(5, 0, 4, 0);
    const int64_t value = discountValue(r, 6, type, 9999, kMaxAmount);
    r.number(7, 0, 99, 0);
    r.optionalText(8, 6);
    r.end(8);
    if (r.ok() && s.priceCents < 0 && type != 0)
        r.badValue(5);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_receipt.paymentStarted)
        return refuse(e::kPaymentStarted);
    return s.priceCents < 0 ? voidSale(std::move(s)) : addSale(std::move(s), type, value, 6, nullptr);
}

// Fields: PluCode ("-" before it: a void), [Quantity], [Price], [DiscountType, DiscountValue]. A fixed
// price may be given only as programmed, a maximum price no higher; a free price is the one given, or
// the programmed one.
CommandResult FiscalRegister::pluSale(const Fields& f)
{
    FieldReader r(f);
    const int signedCode = r.number(1, -kMaxPluCode, kMaxPluCode);
    const int64_t quantity = r.decimal(2, 3, 1, kMaxQuantity, 1000);
    const bool priceGiven = r.present(3);
    const int64_t price = r.decimal(3, 2, 0, kMaxAmount, 0);
    const int type = r.number(4, 0, 4, 0);
    const int64_t value = discountValue(r, 5, type, 10000, kMaxAmount);
    r.end(5);
    if (r.ok() && signedCode == 0)
        r.badValue(1);
    if (r.ok() && signedCode < 0 && type != 0)
        r.badValue(4);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_receipt.paymentStarted)
        return refuse(e::kPaymentStarted);
    const auto it = m_plus.find(std::abs(signedCode));
    if (it == m_plus.end())
        return refuse(e::kPluNotFound);

    Sale s;
    s.name = it->name;
    s.taxGroup = it->taxGroup;
    s.quantityMilli = quantity;
    s.plu = it->code;
    s.priceCents = priceGiven ? price : it->priceCents;
    if (it->priceType == 0 && s.priceCents != it->priceCents)
        return refuse(code::kFixedPrice);
    if (it->priceType == 2 && s.priceCents > it->priceCents)
        return refuse(code::kAboveMaximumPrice);
    if (it->priceType == 1 && !priceGiven && it->priceCents == 0)
        return refuse(code::kPluHasNoPrice);
    if (signedCode < 0) {
        s.priceCents = -s.priceCents;
        return voidSale(std::move(s));
    }
    return addSale(std::move(s), type, value, 5, &*it);
}

void FiscalRegister::bookOnPlu(const Sale& sale, int direction)
{
    const auto it = m_plus.find(sale.plu);
    if (sale.plu == 0 || it == m_plus.end())
        return;
    const int64_t quantity = (sale.priceCents < 0 ? -sale.quantityMilli : sale.quantityMilli) * direction;
    if (m_receipt.kind == Receipt::Kind::Storno) {
        it->stockMilli += quantity;
        return;
    }
    it->turnoverCents += sale.amountCents * direction;
    it->soldMilli += quantity;
    it->stockMilli -= quantity;
}

// Nothing of a sale is kept unless every amount and register it touches stays in range: the sale's own
// value (price x quantity), the receipt's total, the tax group's register of the day and the article's
// turnover and sold quantity.
CommandResult FiscalRegister::addSale(Sale sale, int discountType, int64_t discountValue,
                                      int discountParameter, Plu* plu)
{
    const int64_t value = (sale.priceCents * sale.quantityMilli + 500) / 1000;
    if (value > kMaxAmount)
        return refuse(code::kPriceTimesQuantityOverflow);
    sale.amountCents = adjusted(value, discountType, discountValue);
    if (sale.amountCents < 0)
        return refuse(e::badValueOfParameter(discountParameter));
    if (sale.amountCents > kMaxAmount)
        return refuse(e::kOverflow);
    if (receiptTotal() + sale.amountCents > kMaxAmount)
        return refuse(e::kReceiptTotalOverflow);
    const int g = sale.taxGroup - 1;
    const auto& day = m_receipt.kind == Receipt::Kind::Storno ? m_stornoTotals : m_dayTotals;
    if (day[g] + receiptGroupTotals()[g] + sale.amountCents > kMaxAmount)
        return refuse(e::kDailyRegistersOverflow);
    if (plu && m_receipt.kind == Receipt::Kind::Sale) {
        if (plu->turnoverCents + sale.amountCents > kMaxAmount)
            return refuse(code::kPluTurnoverOverflow);
        if (plu->soldMilli + sale.quantityMilli > kMaxSoldQuantity)
            return refuse(code::kPluQuantityOverflow);
    }
    sale.voidableMilli = sale.quantityMilli;
    bookOnPlu(sale, 1);
    m_receipt.sales.append(std::move(sale));
    return ok({QByteArray::number(m_receipt.slip)});
}

// A void takes back (part of) an earlier sale of this receipt with the same name, tax group and price.
CommandResult FiscalRegister::voidSale(Sale sale)
{
    const int64_t unit = -sale.priceCents;
    const auto earlier = std::find_if(m_receipt.sales.begin(), m_receipt.sales.end(), [&](const Sale& s) {
        return s.priceCents == unit && s.name == sale.name && s.taxGroup == sale.taxGroup && s.plu == sale.plu
               && s.voidableMilli >= sale.quantityMilli;
    });
    if (earlier == m_receipt.sales.end())
        return refuse(code::kSaleNotInReceipt);
    sale.amountCents = -((unit * sale.quantityMilli + 500) / 1000);
    if (receiptGroupTotals()[sale.taxGroup - 1] + sale.amountCents < 0)
        return refuse(code::kNegativeTurnover);
    earlier->voidableMilli -= sale.quantityMilli;
    bookOnPlu(sale, 1);
    m_receipt.sales.append(std::move(sale));
    return ok({QByteArray::number(m_receipt.slip)});
}

// Fields: [Print 0/1], [Display 0/1], [DiscountType, DiscountValue]. A discount or surcharge on the
// subtotal is shared among the tax groups in proportion to their turnover; what rounding leaves goes to
// the largest. Answers SlipNumber, Subtotal and the receipt's turnover by tax group A..H.
CommandResult FiscalRegister::subtotal(const Fields& f)
{
    FieldReader r(f);
    r.number(1, 0, 1, 0);
    r.number(2, 0, 1, 0);
    const int type = r.number(3, 0, 4, 0);
    const int64_t value = discountValue(r, 4, type, 9999, kMaxSubtotalSum);
    r.end(4);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_receipt.sales.isEmpty())
        return refuse(e::kNoTransactions);
    if (type != 0) {
        if (m_receipt.paymentStarted)
            return refuse(e::kPaymentStarted);
        const std::array<int64_t, 8> totals = receiptGroupTotals();
        const int64_t total = receiptTotal();
        const int64_t change = adjusted(total, type, value) - total;
        if (total <= 0 || total + change < 0)
            return refuse(e::badValueOfParameter(4));
        if (total + change > kMaxAmount)
            return refuse(e::kReceiptTotalOverflow);
        std::array<int64_t, 8> shares{};
        int largest = 0;
        for (int g = 0; g < 8; ++g) {
            if (totals[g] > 0)
                shares[g] = change * totals[g] / total;
            if (totals[g] > totals[largest])
                largest = g;
        }
        shares[largest] += change - std::accumulate(shares.begin(), shares.end(), int64_t(0));
        const auto& day = m_receipt.kind == Receipt::Kind::Storno ? m_stornoTotals : m_dayTotals;
        for (int g = 0; g < 8; ++g) {
            if (totals[g] + shares[g] < 0)
                return refuse(e::badValueOfParameter(4));
            if (day[g] + totals[g] + shares[g] > kMaxAmount)
                return refuse(e::kDailyRegistersOverflow);
        }
        for (int g = 0; g < 8; ++g) {
            if (shares[g] != 0)
                m_receipt.sales.append({change > 0 ? "SURCHARGE" : "DISCOUNT", g + 1, 0, 0, shares[g], 0, 0});
        }
    }
    Fields reply{QByteArray::number(m_receipt.slip), money(receiptTotal())};
    for (int64_t total : receiptGroupTotals())
        reply.append(money(total));
    return ok(reply);
}

// Fields: PaidMode (0 cash, 1 credit card, 2 debit card, 3..5 other; 6 foreign currency; empty: cash),
// Amount (empty: the rest due), [Type of card payment "1" or "12", or for mode 6 the kind of change].
// Answers "D" and the amount still due, or "R" and the change.
CommandResult FiscalRegister::payment(const Fields& f)
{
    FieldReader r(f);
    const int mode = r.number(1, 0, 6, 0);
    const int64_t amount = r.decimal(2, 2, 0, kMaxAmount, -1);
    if (mode == 6)
        r.optionalWord(3, {"0", "1"});
    else
        r.optionalWord(3, {"1", "12"});
    r.end(3);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_receipt.sales.isEmpty())
        return refuse(e::kNoTransactions);
    if (mode == 6)
        return refuse(code::kForeignPaymentDisabled);
    const int64_t total = receiptTotal();
    const int64_t paid = amount < 0 ? std::max(total, m_receipt.paidCents) : m_receipt.paidCents + amount;
    const bool storno = m_receipt.kind == Receipt::Kind::Storno;
    if (storno && paid > total)
        return refuse(code::kStornoChange);
    const int64_t cash = mode == 0 ? paid - m_receipt.paidCents : 0;
    if (storno && m_receipt.cashCents + cash > m_cashInSafe)
        return refuse(e::kNoCash);
    m_receipt.paymentStarted = true;
    m_receipt.paidCents = paid;
    m_receipt.cashCents += cash;
    if (paid < total)
        return ok({"D", money(total - paid)});
    return ok({"R", money(paid - total)});
}

// Fields: Text, [Bold], [Italic], [DoubleH], [Underline], [Alignment 0..2].
CommandResult FiscalRegister::fiscalText(const Fields& f)
{
    FieldReader r(f);
    const QByteArray text = r.optionalText(1, textColumns());
    for (int n = 2; n <= 5; ++n)
        r.number(n, 0, 1, 0);
    r.number(6, 0, 2, 0);
    r.end(6);
    if (!r.ok())
        return refuse(r.fault());
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    m_receipt.texts.append(text);
    return ok();
}

// Closing needs a receipt with sales that is paid in full. Its turnover goes to the day's registers
// (storno receipts to the storno registers), its cash to the safe, less the change.
CommandResult FiscalRegister::closeFiscal(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    if (m_receipt.sales.isEmpty())
        return refuse(e::kNoTransactions);
    if (!m_receipt.paymentStarted)
        return refuse(e::kPaymentNotStarted);
    const int64_t total = receiptTotal();
    if (m_receipt.paidCents < total)
        return refuse(code::kPaidLessThanTotal);

    const bool storno = m_receipt.kind == Receipt::Kind::Storno;
    QList<QByteArray> lines{(storno ? "STORNO RECEIPT No. " : "FISCAL RECEIPT No. ")
                            + QByteArray::number(m_receipt.slip)};
    for (const Sale& s : m_receipt.sales)
        lines.append(s.name + ' ' + money(s.amountCents) + ' ' + char('A' + s.taxGroup - 1));
    lines += m_receipt.texts;
    lines.append("TOTAL " + money(total));
    const std::array<int64_t, 8> totals = receiptGroupTotals();
    auto& day = storno ? m_stornoTotals : m_dayTotals;
    for (int g = 0; g < 8; ++g)
        day[g] += totals[g];
    const int64_t change = m_receipt.paidCents - total;
    m_cashInSafe += storno ? -m_receipt.cashCents : m_receipt.cashCents - change;
    m_receipt.open = false;
    const QDateTime time = now();
    m_lastFiscalRecord = time;
    if (!storno) {
        ++m_fiscalReceipts;
        m_lastFiscal = ClosedReceipt{m_receipt.slip, ++m_fiscalReceiptsToday, time, total};
    }
    addDocument(storno ? 6 : 1, lines);
    return ok({QByteArray::number(m_receipt.slip)});
}

// Cancelling takes the receipt's sales back from the articles; nothing of it reaches the day's registers.
CommandResult FiscalRegister::cancel(const Fields& f)
{
    if (std::optional<CommandResult> refused = refuseParameters(f))
        return *refused;
    if (CommandResult refused = needsFiscalReceipt(); refused.errorCode != e::kOk)
        return refused;
    for (const Sale& s : m_receipt.sales)
        bookOnPlu(s, -1);
    m_receipt.open = false;
    return ok();
}

} // namespace plukora::sim
