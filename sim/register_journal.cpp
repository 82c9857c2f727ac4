// The electronic journal: searching documents by date and type, and reading their lines.
#include "sim/fiscal_register.h"
#include "sim/register_fields.h"

#include <QDateTime>
#include <algorithm>

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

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

} // namespace plukora::sim
