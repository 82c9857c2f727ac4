// Fiscal and non-fiscal receipts, and the X and Z reports that close the day.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

#include <algorithm>
#include <utility>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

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

} // namespace plukora::sim
