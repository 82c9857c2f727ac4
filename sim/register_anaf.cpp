// The ANAF files: one prepared at each Z report, listed and handed out in base64 parts.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

#include <algorithm>

namespace plukora::sim {

namespace e = protocol::error;

namespace {

// Raw bytes per base64 part of a 128 reply: 114 bytes make 152 characters without padding, so every
// part decodes on its own and the parts joined are the base64 text of the whole.
constexpr int kAnafPartBytes = 114;

} // namespace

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

// Option 0 with FirstZ, LastZ prepares the listing of those Z reports' files; option 0 with a Name
// selects that file (no file in the range, or none of that name: kNoRecords). Option 1 then hands out
// one text per call: a header (for the listing "XML LIST", for a file its name), then base64 parts;
// after the last, kEndOfData.
CommandResult FiscalRegister::anaf(const Fields& f)
{
    const QByteArray option = field(f, 0);
    if (option == "0" && !field(f, 2).isEmpty()) {
        FieldReader r(f);
        const int first = r.number(2, 1, 1'000'000);
        const int last = r.number(3, 1, 1'000'000);
        if (r.ok() && last < first)
            r.badValue(3);
        r.end(3);
        if (!r.ok())
            return refuse(r.fault());
        m_anaf.reset();
        HandOut listing;
        listing.listing = true;
        listing.header = "XML LIST";
        listing.raw = "<list><dir>";
        for (const AnafFile& file : m_anafFiles) {
            if (file.zNumber >= first && file.zNumber <= last)
                listing.raw += "<file name=\"" + xmlAttribute(file.name) + "\" saveas=\""
                               + xmlAttribute(file.saveAs) + "\"/>";
        }
        if (!listing.raw.contains("<file "))
            return refuse(e::kNoRecords);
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
            return refuse(e::kNoRecords);
        HandOut data;
        data.header = file->name;
        data.raw = file->content;
        m_anaf = std::move(data);
        return ok();
    }
    if (option == "1")
        return nextAnafText();
    return refuse(e::badValueOfParameter(1));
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
