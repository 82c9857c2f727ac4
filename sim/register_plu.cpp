// The article (PLU) table: program, read and delete.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

namespace {

constexpr int kMaxBarcodeBytes = 13;

} // namespace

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

} // namespace plukora::sim
