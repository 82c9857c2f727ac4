// The electronic journal: searching documents by date and type, and reading their lines.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

#include <QDateTime>
#include <algorithm>

namespace plukora::sim {

namespace e = protocol::error;

// Fields: StartDate, EndDate ("DD-MM-YY hh:mm:ss", with " DST" as command 61 takes it; a bare date
// stands for the whole day, empty is open-ended), DocType (0 any, 1 fiscal receipt, 2 Z report, 3 X
// report, 4 non-fiscal, 6 storno receipt). Answers the times of the first and last matching documents,
// the type, the first number, the count and the last number. Nothing matches: kNoRecords.
CommandResult FiscalRegister::journalSearch(const Fields& f)
{
    auto parse = [this](const QByteArray& raw, bool& bad) {
        const QByteArray text = raw.trimmed();
        if (text.isEmpty())
            return QDateTime();
        if (text.size() == 8) {
            const QDate day
                = QDate::fromString(QString::fromLatin1(text), QStringLiteral("dd-MM-yy")).addYears(100);
            if (!day.isValid())
                bad = true;
            return QDateTime(day, QTime(0, 0), m_clock.zone());
        }
        const RegisterClock::Reading reading = m_clock.read(text);
        bad = bad || reading.fault != RegisterClock::Reading::Fault::None;
        return reading.time;
    };
    bool bad = f.size() < 3;
    const QDateTime from = parse(field(f, 0), bad);
    QDateTime to = parse(field(f, 1), bad);
    const auto type = parseInt(field(f, 2), 0, 10);
    if (bad || !type)
        return refuse(e::kSyntax);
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
        return refuse(e::kNoRecords);
    auto text = [this](const QDateTime& time) {
        return time.toTimeZone(m_clock.zone()).toString(QStringLiteral("dd-MM-yy HH:mm:ss")).toLatin1();
    };
    return ok({text(first->time), text(last->time), QByteArray::number(*type),
               QByteArray::number(first->number), QByteArray::number(count),
               QByteArray::number(last->number)});
}

// Option 20: First, Last selects the documents First..Last, of every type (none from First on:
// kNoRecords).
// Option 21: the next text line of the selection, document after document; after the last, kEndOfData.
CommandResult FiscalRegister::journalRead(const Fields& f)
{
    FieldReader r(f);
    const QByteArray option = r.word(1, {"20", "21"});
    if (option == "20") {
        const int first = r.number(2, 1, 1'000'000);
        const int last = r.number(3, 1, 1'000'000);
        if (r.ok() && last < first)
            r.badValue(3);
    }
    r.end(3);
    if (!r.ok())
        return refuse(r.fault());
    if (option == "21") {
        if (m_nextJournalLine >= m_journalLines.size())
            return refuse(e::kEndOfData);
        return ok({m_journalLines[m_nextJournalLine++]});
    }
    const int first = r.number(2, 1, 1'000'000);
    const int last = r.number(3, 1, 1'000'000);
    m_journalLines.clear();
    m_nextJournalLine = 0;
    if (first > m_journal.size())
        return refuse(e::kNoRecords);
    for (int n = first; n <= std::min<int>(last, m_journal.size()); ++n)
        m_journalLines += m_journal[n - 1].lines;
    return ok();
}

} // namespace plukora::sim
