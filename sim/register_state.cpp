// What the register keeps across a power cut, written as JSON and read back. Texts are the register's
// own Windows-1250 bytes, kept one character per byte (Latin-1) so that they come back byte for byte;
// times are milliseconds since the epoch, read back in the register's zone.
//
// The manual's pages at hand do not say what the register does with a receipt that was open when the
// power went: it is kept open, with its sales and payments, as the battery-backed memory holds it, and
// the host settles it (closes or cancels it) as with any receipt left open.
#include "sim/fiscal_register.h"

#include <QJsonArray>
#include <QJsonValue>

#include <utility>

namespace plukora::sim {

namespace {

// Raised the form of the state by one whenever a field changes meaning; a state of another form is
// refused rather than half read.
constexpr int kStateForm = 1;

// int64_t is long here, which QJsonValue takes only as qint64.
QJsonValue whole(int64_t value)
{
    return QJsonValue(qint64(value));
}

// Each byte becomes the character of the same number, so 0xE3 goes out as U+00E3 and toLatin1 in
// StateReader turns it back into 0xE3. Decoding as UTF-8 here would lose such bytes.
QJsonValue bytes(const QByteArray& raw)
{
    return QString::fromLatin1(raw);
}

// Order, duplicates and empty items are kept, and an empty list gives an empty array. restoreState
// relies on this where it compares the number of a parameter's values.
QJsonArray byteList(const QList<QByteArray>& list)
{
    QJsonArray out;
    for (const QByteArray& item : list)
        out.append(bytes(item));
    return out;
}

// An invalid time, meaning none is held, is written as null. The key is still there, so
// StateReader::time can tell "no time yet" from a field that was left out. One second after the
// epoch is written as 1000.
QJsonValue instant(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(time.toMSecsSinceEpoch()) : QJsonValue();
}

// The array's length is not written as a field of its own. StateReader::amounts takes N from the
// member it fills and refuses an array of any other length, so changing the size of such a member
// makes states saved before it unreadable.
template <size_t N>
QJsonArray amounts(const std::array<int64_t, N>& values)
{
    QJsonArray out;
    for (int64_t value : values)
        out.append(whole(value));
    return out;
}

// Reads the fields of a state, noting the first that is missing or of the wrong kind.
class StateReader {
public:
    // The zone serves only time(). The state holds bare milliseconds, so the same instant shows
    // the wall clock of whichever zone is given here.
    explicit StateReader(QTimeZone zone)
        : m_zone(std::move(zone))
    {
    }

    bool ok() const { return m_fault.isEmpty(); }
    const QString& fault() const { return m_fault; }

    // A fault does not stop the reading. The value is handed back as it is, and the callers'
    // conversions turn one of the wrong kind into 0, false, an empty text, array or object.
    // Callers may therefore read on and ask ok() once, before they use anything.
    QJsonValue value(const QJsonObject& o, const char* key, QJsonValue::Type type)
    {
        // A missing key gives an Undefined value, whose type matches none of those asked for, so
        // it fails in the same way as a wrong kind. Null fails here too, which is why fields that
        // may be null are tested before they come this far.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.type() != type && !(type == QJsonValue::Double && v.isDouble()))
            fail(key);
        return v;
    }
    int64_t integer(const QJsonObject& o, const char* key)
    {
        // toInteger keeps all 64 bits. Going through a double would be exact only up to
        // 9007199254740992, and the next whole number would come back one too small.
        return value(o, key, QJsonValue::Double).toInteger();
    }
    int number(const QJsonObject& o, const char* key) { return int(integer(o, key)); }
    bool flag(const QJsonObject& o, const char* key) { return value(o, key, QJsonValue::Bool).toBool(); }
    QByteArray text(const QJsonObject& o, const char* key)
    {
        return value(o, key, QJsonValue::String).toString().toLatin1();
    }
    QJsonArray array(const QJsonObject& o, const char* key)
    {
        return value(o, key, QJsonValue::Array).toArray();
    }
    QJsonObject object(const QJsonObject& o, const char* key)
    {
        return value(o, key, QJsonValue::Object).toObject();
    }
    // An item that is not a string notes the fault and still goes in as an empty text, so the list
    // keeps its length. The caller refuses the whole state afterwards in any case.
    QList<QByteArray> texts(const QJsonObject& o, const char* key)
    {
        QList<QByteArray> out;
        for (const QJsonValue& v : array(o, key)) {
            if (!v.isString())
                fail(key);
            out.append(v.toString().toLatin1());
        }
        return out;
    }
    QDateTime time(const QJsonObject& o, const char* key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // Only a null that was really written means "no time". A missing key is Undefined, not
        // null, and falls through to the fault below.
        if (v.isNull())
            return {};
        if (!v.isDouble())
            fail(key);
        return QDateTime::fromMSecsSinceEpoch(v.toInteger(), m_zone);
    }
    // With the wrong number of values, out is left as it was. A missing field arrives here as an
    // empty array, and the second call of fail then changes nothing, as value() has already noted
    // the fault.
    template <size_t N>
    void amounts(const QJsonObject& o, const char* key, std::array<int64_t, N>& out)
    {
        const QJsonArray values = array(o, key);
        if (values.size() != qsizetype(N))
            return fail(key);
        for (size_t i = 0; i < N; ++i)
            out[i] = values[qsizetype(i)].toInteger();
    }
    // Only the first fault is kept, because later ones often just follow from it. If "receipt" is
    // missing, "storno", "open" and the rest fail as well, but the message still names "receipt".
    // The key is given without the object around it, so "amount" may belong to a sale or to the
    // last fiscal receipt.
    void fail(const char* key)
    {
        if (m_fault.isEmpty())
            m_fault = QStringLiteral("the state's field \"%1\" is missing or of the wrong kind")
                          .arg(QLatin1String(key));
    }

private:
    QTimeZone m_zone;
    // Empty means that nothing has failed. ok() rests on this, so the text set by fail must never
    // be empty.
    QString m_fault;
};

} // namespace

// The keys must match those read in restoreState, letter for letter. A field that is read there
// but not written here makes each saved state fail, so add or rename a field in both places.
// Listings in progress are left out on purpose, as restoreState clears them.
QJsonObject FiscalRegister::saveState() const
{
    QJsonArray sales;
    for (const Sale& s : m_receipt.sales)
        sales.append(QJsonObject{{"name", bytes(s.name)},
                                 {"taxGroup", s.taxGroup},
                                 {"price", whole(s.priceCents)},
                                 {"quantity", whole(s.quantityMilli)},
                                 {"amount", whole(s.amountCents)},
                                 {"voidable", whole(s.voidableMilli)},
                                 {"plu", s.plu}});
    // The kind is kept as a yes or no: Storno is true, anything else is false and comes back as
    // Sale. A further kind would need a field of its own and a new form.
    const QJsonObject receipt{{"storno", m_receipt.kind == Receipt::Kind::Storno},
                              {"open", m_receipt.open},
                              {"slip", m_receipt.slip},
                              {"stornoReason", m_receipt.stornoReason},
                              {"operator", m_receipt.operatorNumber},
                              {"sales", sales},
                              {"paid", whole(m_receipt.paidCents)},
                              {"cash", whole(m_receipt.cashCents)},
                              {"paymentStarted", m_receipt.paymentStarted},
                              {"texts", byteList(m_receipt.texts)}};
    // Stays null when there has been no fiscal receipt. The key is written all the same, as
    // restoreState takes a missing one for a fault.
    QJsonValue lastFiscal;
    if (m_lastFiscal)
        lastFiscal = QJsonObject{{"slip", m_lastFiscal->slip},
                                 {"numberInDay", m_lastFiscal->numberInDay},
                                 {"time", instant(m_lastFiscal->time)},
                                 {"amount", whole(m_lastFiscal->amountCents)}};
    QJsonArray plus;
    for (const Plu& p : m_plus)
        plus.append(QJsonObject{{"code", p.code},
                                {"taxGroup", p.taxGroup},
                                {"department", p.department},
                                {"group", p.group},
                                {"priceType", p.priceType},
                                {"price", whole(p.priceCents)},
                                {"turnover", whole(p.turnoverCents)},
                                {"sold", whole(p.soldMilli)},
                                {"stock", whole(p.stockMilli)},
                                {"barcodes", byteList(p.barcodes)},
                                {"name", bytes(p.name)}});
    // An object keyed by parameter name, each with its list of values, so that restoreState can
    // look up the names it knows in any order.
    QJsonObject parameters;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        parameters.insert(QString::fromLatin1(it.key()), byteList(it.value()));
    QJsonArray journal;
    for (const JournalDocument& d : m_journal)
        journal.append(QJsonObject{{"number", d.number},
                                   {"type", d.type},
                                   {"time", instant(d.time)},
                                   {"z", d.zNumber},
                                   {"lines", byteList(d.lines)}});
    QJsonArray anafFiles;
    for (const AnafFile& a : m_anafFiles)
        anafFiles.append(QJsonObject{{"z", a.zNumber},
                                     {"name", bytes(a.name)},
                                     {"saveAs", bytes(a.saveAs)},
                                     {"content", bytes(a.content)}});

    return QJsonObject{{"form", kStateForm},
                       {"serial", bytes(m_serial)},
                       {"clockOffsetMs", m_clock.offsetMs()},
                       {"clockNotSet", m_clockNotSet},
                       {"fiscalized", m_fiscalized},
                       {"receipt", receipt},
                       {"nonFiscalOpen", m_nonFiscalOpen},
                       {"nonFiscalLines", byteList(m_nonFiscalLines)},
                       {"slipNumber", m_slipNumber},
                       {"fiscalReceipts", m_fiscalReceipts},
                       {"fiscalReceiptsToday", m_fiscalReceiptsToday},
                       {"lastFiscal", lastFiscal},
                       {"lastFiscalRecord", instant(m_lastFiscalRecord)},
                       {"lastZ", instant(m_lastZ)},
                       {"lastSaleNumber", bytes(m_lastSaleNumber)},
                       {"dayTotals", amounts(m_dayTotals)},
                       {"stornoTotals", amounts(m_stornoTotals)},
                       {"cashInSafe", whole(m_cashInSafe)},
                       {"cashIn", whole(m_cashIn)},
                       {"cashOut", whole(m_cashOut)},
                       {"foreignInSafe", whole(m_foreignInSafe)},
                       {"zCounter", m_zCounter},
                       {"plus", plus},
                       {"parameters", parameters},
                       {"journal", journal},
                       {"anafFiles", anafFiles}};
}

// Returns true with the whole state taken over, or false with the reason in *error and this
// register unchanged. error must point to a string, since it is written without a test on each
// failure; on success it is not touched.
bool FiscalRegister::restoreState(const QJsonObject& state, QString* error)
{
    StateReader r(m_clock.zone());
    // The form is checked before all else, since the fields of another form cannot be relied on. A
    // state without the field reads as 0, which is not 1, and is refused here with 0 in the
    // message.
    if (r.number(state, "form") != kStateForm) {
        *error = QStringLiteral("the state is of another form (%1, this simulator reads %2)")
                     .arg(state.value(QLatin1String("form")).toInteger())
                     .arg(kStateForm);
        return false;
    }
    const QByteArray serial = r.text(state, "serial");
    // The serials are compared only if one was read. When it is missing, the reading goes on and
    // the check at the end reports the missing field, instead of a mismatch with an empty serial.
    if (r.ok() && serial != m_serial) {
        *error = QStringLiteral("the state is of register %1, not of %2")
                     .arg(QString::fromLatin1(serial), QString::fromLatin1(m_serial));
        return false;
    }

    // Read into a copy, so that a state that fails half way changes nothing.
    FiscalRegister next = *this;
    next.m_clock.setOffsetMs(r.integer(state, "clockOffsetMs"));
    next.m_clockNotSet = r.flag(state, "clockNotSet");
    next.m_fiscalized = r.flag(state, "fiscalized");

    const QJsonObject receipt = r.object(state, "receipt");
    Receipt& rc = next.m_receipt;
    // next still carries the live receipt at this point. Without this reset the saved sales would
    // be appended to the ones already there.
    rc = Receipt{};
    rc.kind = r.flag(receipt, "storno") ? Receipt::Kind::Storno : Receipt::Kind::Sale;
    rc.open = r.flag(receipt, "open");
    rc.slip = r.number(receipt, "slip");
    rc.stornoReason = r.number(receipt, "stornoReason");
    rc.operatorNumber = r.number(receipt, "operator");
    // An entry that is not an object turns into an empty one, so its first field, "name", notes
    // the fault. The half-filled sale goes no further than the copy.
    for (const QJsonValue& v : r.array(receipt, "sales")) {
        const QJsonObject o = v.toObject();
        Sale s;
        s.name = r.text(o, "name");
        s.taxGroup = r.number(o, "taxGroup");
        s.priceCents = r.integer(o, "price");
        s.quantityMilli = r.integer(o, "quantity");
        s.amountCents = r.integer(o, "amount");
        s.voidableMilli = r.integer(o, "voidable");
        s.plu = r.number(o, "plu");
        rc.sales.append(std::move(s));
    }
    rc.paidCents = r.integer(receipt, "paid");
    rc.cashCents = r.integer(receipt, "cash");
    rc.paymentStarted = r.flag(receipt, "paymentStarted");
    rc.texts = r.texts(receipt, "texts");

    next.m_nonFiscalOpen = r.flag(state, "nonFiscalOpen");
    next.m_nonFiscalLines = r.texts(state, "nonFiscalLines");
    next.m_slipNumber = r.number(state, "slipNumber");
    next.m_fiscalReceipts = r.number(state, "fiscalReceipts");
    next.m_fiscalReceiptsToday = r.number(state, "fiscalReceiptsToday");
    // Drops the live register's last receipt, so that a null in the state really leaves none.
    next.m_lastFiscal.reset();
    // A missing field is not null, so it enters this branch and r.object notes the fault.
    if (const QJsonValue last = state.value(QLatin1String("lastFiscal")); !last.isNull()) {
        const QJsonObject o = r.object(state, "lastFiscal");
        // The values go in by position and must follow the order of ClosedReceipt's members.
        // Swapping the two numbers would still compile.
        next.m_lastFiscal = ClosedReceipt{r.number(o, "slip"), r.number(o, "numberInDay"), r.time(o, "time"),
                                          r.integer(o, "amount")};
    }
    next.m_lastFiscalRecord = r.time(state, "lastFiscalRecord");
    next.m_lastZ = r.time(state, "lastZ");
    next.m_lastSaleNumber = r.text(state, "lastSaleNumber");
    r.amounts(state, "dayTotals", next.m_dayTotals);
    r.amounts(state, "stornoTotals", next.m_stornoTotals);
    next.m_cashInSafe = r.integer(state, "cashInSafe");
    next.m_cashIn = r.integer(state, "cashIn");
    next.m_cashOut = r.integer(state, "cashOut");
    next.m_foreignInSafe = r.integer(state, "foreignInSafe");
    next.m_zCounter = r.number(state, "zCounter");

    // Emptied first, as the state replaces the articles and does not add to them: one that is
    // absent from the state must not survive from the live register.
    next.m_plus.clear();
    for (const QJsonValue& v : r.array(state, "plus")) {
        const QJsonObject o = v.toObject();
        Plu p;
        p.code = r.number(o, "code");
        p.taxGroup = r.number(o, "taxGroup");
        p.department = r.number(o, "department");
        p.group = r.number(o, "group");
        p.priceType = r.number(o, "priceType");
        p.priceCents = r.integer(o, "price");
        p.turnoverCents = r.integer(o, "turnover");
        p.soldMilli = r.integer(o, "sold");
        p.stockMilli = r.integer(o, "stock");
        p.barcodes = r.texts(o, "barcodes");
        p.name = r.text(o, "name");
        next.m_plus.insert(p.code, std::move(p));
    }
    const QJsonObject parameters = r.object(state, "parameters");
    // The loop goes over the register's own parameters, not those of the state. A name the
    // register does not know is ignored, while one it knows and the state lacks is a fault.
    for (auto it = next.m_parameters.begin(); it != next.m_parameters.end(); ++it) {
        // Each writable parameter keeps its number of values, whatever the file says.
        const QByteArray name = it.key();
        const QList<QByteArray> values = r.texts(parameters, name.constData());
        // A register parameter with three values, given two in the state, fails here, so code that
        // picks a value by its index still finds it.
        if (values.size() != it.value().size())
            r.fail(name.constData());
        else
            it.value() = values;
    }
    next.m_journal.clear();
    for (const QJsonValue& v : r.array(state, "journal")) {
        const QJsonObject o = v.toObject();
        // Filled by position, in the order of JournalDocument's members; number, type and z are
        // all plain numbers, so the compiler would not notice a swap.
        next.m_journal.append({r.number(o, "number"), r.number(o, "type"), r.time(o, "time"),
                               r.number(o, "z"), r.texts(o, "lines")});
    }
    next.m_anafFiles.clear();
    for (const QJsonValue& v : r.array(state, "anafFiles")) {
        const QJsonObject o = v.toObject();
        // By position again, and three of the four are byte texts: name, saveAs and content must
        // stay in the order of AnafFile's members.
        next.m_anafFiles.append(
            {r.number(o, "z"), r.text(o, "name"), r.text(o, "saveAs"), r.text(o, "content")});
    }
    // A listing in progress starts again after a restart.
    next.m_pluCursor.reset();
    // next began as a copy of the running register, so whatever the state does not name is carried
    // over from it. These leftovers would point into lists that have just been replaced, and have
    // to be cleared by hand.
    next.m_journalLines.clear();
    next.m_nextJournalLine = 0;
    next.m_anaf.reset();

    // The one check for all the reads above. It must stay ahead of the assignment below, which is
    // the only step that changes this register.
    if (!r.ok()) {
        *error = r.fault();
        return false;
    }
    *this = std::move(next);
    return true;
}

} // namespace plukora::sim
