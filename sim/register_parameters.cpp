// Command 255: reading and writing the register's named parameters.
#include "sim/fiscal_register.h"
#include "sim/register_codes.h"
#include "sim/register_fields.h"

namespace plukora::sim {

namespace e = protocol::error;

namespace {

// The read-only parameters the register tells, each a single value.
constexpr const char* kReadOnly[] = {
    "nZreport", "IDnumber", "FMnumber",       "TAXnumber",       "Fiscalized", "DFR_needed", "DecimalPoint",
    "nBon",     "nFBon",    "nLastFiscalDoc", "nFBonDailyCount", "CurrClerk",  "UNP"};

} // namespace

std::optional<FiscalRegister::Parameter> FiscalRegister::parameterInfo(const QByteArray& name) const
{
    const int columns = textColumns() + 2;
    if (name == "Header" || name == "Footer")
        return Parameter{10, columns, true};
    if (name == "OperName")
        return Parameter{30, 32, true};
    if (name == "OperPasw")
        return Parameter{30, 8, true};
    if (name == "PrintColumns")
        return Parameter{1, 2, true};
    if (name == "CurrNameLocal")
        return Parameter{1, 3, true};
    for (const char* readOnly : kReadOnly)
        if (name == readOnly)
            return Parameter{1, 0, false};
    return std::nullopt;
}

QByteArray FiscalRegister::parameterValue(const QByteArray& name, int index) const
{
    if (const auto stored = m_parameters.constFind(name); stored != m_parameters.constEnd())
        return stored->value(index);
    if (name == "nZreport")
        return QByteArray::number(m_zCounter);
    if (name == "IDnumber")
        return m_serial;
    if (name == "FMnumber")
        return m_fmNumber;
    if (name == "TAXnumber")
        return m_taxNumber;
    if (name == "Fiscalized")
        return m_fiscalized ? "1" : "0";
    if (name == "DFR_needed")
        return m_fiscalReceiptsToday > 0 ? "1" : "0";
    if (name == "DecimalPoint")
        return "2";
    if (name == "nBon")
        return QByteArray::number(m_slipNumber);
    if (name == "nFBon")
        return QByteArray::number(m_fiscalReceipts);
    if (name == "nLastFiscalDoc")
        return QByteArray::number(m_lastFiscal ? m_lastFiscal->slip : 0);
    if (name == "nFBonDailyCount")
        return QByteArray::number(m_fiscalReceiptsToday);
    if (name == "CurrClerk")
        return QByteArray::number(m_receipt.operatorNumber);
    if (name == "UNP")
        return m_lastSaleNumber;
    return {};
}

// Fields: Name, [Index] (default 0; lines and operators count from 0), [Value]. Without a value the
// answer is the current one; with one, it is written. An unknown name is a bad first parameter, an index
// past the parameter's lines a bad second one; the read-only parameters and the operators' passwords
// (which need the service jumper) are not written.
CommandResult FiscalRegister::parameter(const Fields& f)
{
    FieldReader r(f);
    const QByteArray name = r.text(1, 32);
    const int index = r.number(2, 0, 9999, 0);
    const QByteArray value = r.raw(3);
    r.end(3);
    if (!r.ok())
        return refuse(r.fault());
    const std::optional<Parameter> info = parameterInfo(name);
    if (!info)
        return refuse(e::badValueOfParameter(1));
    if (index >= info->count)
        return refuse(e::badValueOfParameter(2));
    if (value.isEmpty())
        return ok({parameterValue(name, index)});
    if (!info->writable)
        return refuse(e::kNotPermitted);
    if (name == "OperPasw")
        return refuse(code::kNeedServiceJumper);
    r.optionalText(3, info->maxBytes);
    if (name == "PrintColumns") {
        const int columns = r.number(3, 42, 64);
        if (columns != 42 && columns != 48 && columns != 64)
            r.badValue(3);
    }
    if (!r.ok())
        return refuse(r.fault());
    m_parameters[name][index] = name == "PrintColumns" ? QByteArray::number(r.number(3, 42, 64)) : value;
    return ok();
}

} // namespace plukora::sim
