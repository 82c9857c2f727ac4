// The article (PLU) table: program, change the stock, delete, read, walk and count.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

namespace plukora::sim {

namespace e = protocol::error;

CommandResult FiscalRegister::pluAnswer(const Plu& p) const
{
    Fields reply{
        QByteArray::number(p.code),  QByteArray::number(p.taxGroup),  QByteArray::number(p.department),
        QByteArray::number(p.group), QByteArray::number(p.priceType), money(p.priceCents),
        money(p.turnoverCents),      formatFixed(p.soldMilli, 3),     formatFixed(p.stockMilli, 3)};
    reply += p.barcodes;
    reply.append(p.name);
    return ok(reply);
}

// The next article from the cursor on, in its direction; after the last, kEndOfData.
CommandResult FiscalRegister::nextPlu()
{
    PluCursor& cursor = *m_pluCursor;
    const auto wanted
        = [&](const Plu& p) { return !cursor.withSales || p.soldMilli != 0 || p.turnoverCents != 0; };
    if (cursor.upwards) {
        for (auto it = m_plus.upperBound(cursor.after); it != m_plus.end(); ++it) {
            if (wanted(*it)) {
                cursor.after = it->code;
                return pluAnswer(*it);
            }
        }
    } else {
        for (auto it = m_plus.lowerBound(cursor.after); it != m_plus.begin();) {
            --it;
            if (wanted(*it)) {
                cursor.after = it->code;
                return pluAnswer(*it);
            }
        }
    }
    m_pluCursor.reset();
    return refuse(e::kEndOfData);
}

// P program: PLU, TaxGr (1..8, or A..H), Dep, Group, PriceType, Price, AddQty ("A" adds Quantity to the
//   stock), Quantity, Bar1..Bar4, Name, [Unit 0..19].
// A change the stock: PLU, Quantity (added to the stock, as AddQty "A" of P adds it).
// D delete: First [Last], or "A" for all.
// R read: PLU -> PLU, TaxCd, Dep, Group, PriceType, Price, Turnover, SoldQty, StockQty, Bar1..Bar4, Name.
// F [PLU] / L [PLU], then N: the programmed articles upwards from PLU (default 1) or downwards from it
//   (default 100000), one per call, each as R answers it; f / l / n the same over the articles with
//   sales. After the last: kEndOfData.
// X [PLU] / x [PLU] -> the first free code upwards / downwards from PLU (none: kPluDatabaseFull).
// I -> Total (100000), Prog (the articles programmed), NameLen (72).
CommandResult FiscalRegister::plu(const Fields& f)
{
    FieldReader r(f);
    const QByteArray option = r.word(1, {"P", "A", "D", "R", "F", "L", "N", "f", "l", "n", "X", "x", "I"});
    if (option == "R" || option == "A") {
        const int code = r.number(2, 1, kMaxPluCode);
        const int64_t quantity = option == "A" ? r.decimal(3, 3, -kMaxQuantity, kMaxQuantity) : 0;
        r.end(option == "A" ? 3 : 2);
        if (!r.ok())
            return refuse(r.fault());
        const auto it = m_plus.find(code);
        if (it == m_plus.end())
            return refuse(e::kPluNotFound);
        if (option == "R")
            return pluAnswer(*it);
        if (fiscalReceiptOpen())
            return refuse(e::kReceiptOpen);
        it->stockMilli += quantity;
        return ok();
    }
    if (option == "I") {
        r.end(1);
        if (!r.ok())
            return refuse(r.fault());
        return ok({QByteArray::number(kMaxPluCode), QByteArray::number(m_plus.size()),
                   QByteArray::number(kMaxNameBytes)});
    }
    if (option == "X" || option == "x") {
        const bool upwards = option == "X";
        const int from = r.number(2, 1, kMaxPluCode, upwards ? 1 : kMaxPluCode);
        r.end(2);
        if (!r.ok())
            return refuse(r.fault());
        for (int code = from; code >= 1 && code <= kMaxPluCode; code += upwards ? 1 : -1)
            if (!m_plus.contains(code))
                return ok({QByteArray::number(code)});
        return refuse(e::kPluDatabaseFull);
    }
    if (option == "N" || option == "n") {
        r.end(1);
        if (!r.ok())
            return refuse(r.fault());
        if (!m_pluCursor || m_pluCursor->withSales != (option == "n"))
            return refuse(e::kEndOfData);
        return nextPlu();
    }
    if (option == "F" || option == "L" || option == "f" || option == "l") {
        const bool upwards = option == "F" || option == "f";
        const int from = r.number(2, 1, kMaxPluCode, upwards ? 1 : kMaxPluCode);
        r.end(2);
        if (!r.ok())
            return refuse(r.fault());
        m_pluCursor = PluCursor{upwards ? from - 1 : from + 1, upwards, option == "f" || option == "l"};
        return nextPlu();
    }

    if (option == "D") {
        const bool all = r.raw(2) == "A";
        int first = 1;
        int last = kMaxPluCode;
        if (all) {
            if (r.present(3))
                r.badValue(3);
        } else {
            first = r.number(2, 1, kMaxPluCode);
            last = r.number(3, 1, kMaxPluCode, first);
            if (r.ok() && last < first)
                r.badValue(3);
        }
        r.end(3);
        if (!r.ok())
            return refuse(r.fault());
        if (fiscalReceiptOpen())
            return refuse(e::kReceiptOpen);
        if (first == last && !m_plus.contains(first))
            return refuse(e::kPluNotFound);
        m_plus.erase(m_plus.lowerBound(first), m_plus.upperBound(last));
        return ok();
    }

    Plu p;
    p.code = r.number(2, 1, kMaxPluCode);
    const QByteArray taxLetter = r.raw(3).trimmed();
    if (taxLetter.size() == 1 && taxLetter[0] >= 'A' && taxLetter[0] <= 'H')
        p.taxGroup = taxLetter[0] - 'A' + 1;
    else
        p.taxGroup = r.number(3, 1, 8);
    p.department = r.number(4, 0, 99, 0);
    p.group = r.number(5, 1, 99, 1);
    p.priceType = r.number(6, 0, 2, 0);
    p.priceCents = r.decimal(7, 2, 0, kMaxAmount);
    const bool addQty = r.optionalWord(8, {"A"}) == "A";
    const int64_t quantity = r.decimal(9, 3, -kMaxQuantity, kMaxQuantity, 0);
    for (int n = 10; n <= 13; ++n)
        if (r.present(n))
            r.digits(n, 1, 13);
    p.barcodes = {r.raw(10), r.raw(11), r.raw(12), r.raw(13)};
    p.name = r.text(14, kMaxNameBytes);
    r.number(15, 0, 19, 0);
    r.end(15);
    if (!r.ok())
        return refuse(r.fault());
    if (fiscalReceiptOpen())
        return refuse(e::kReceiptOpen);

    // The table has a place for every code, so it is never too full for a new article.
    const auto existing = m_plus.constFind(p.code);
    if (existing != m_plus.constEnd()) {
        p.turnoverCents = existing->turnoverCents;
        p.soldMilli = existing->soldMilli;
        p.stockMilli = existing->stockMilli;
    }
    p.stockMilli = addQty ? p.stockMilli + quantity : quantity;
    m_plus.insert(p.code, p);
    return ok();
}

} // namespace plukora::sim
