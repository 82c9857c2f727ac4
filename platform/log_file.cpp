#include "platform/log_file.h"

#include "platform/own_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace plukora {

namespace {

QString lines(qint64 count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

} // namespace

LogFile::LogFile(QString nativePath, qint64 rotationLimit, qsizetype lateLimit)
    : m_path(std::move(nativePath))
    , m_rotationLimit(rotationLimit)
    , m_lateLimit(qMax<qsizetype>(lateLimit, 1))
{
}

QString LogFile::prefix(const QDateTime& when)
{
    // A fixed-width, sortable stamp of its own, apart from the memo line's date-time text (whose form
    // varies with the log form and drops the time at midnight).
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" | ");
}

bool LogFile::append(const QDateTime& when, QStringView line) noexcept
{
    try {
        // The memo shows a line with breaks in it as several lines; the file does the same, so that
        // every file line carries its date.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
        const QString stamp = prefix(when);
        QByteArray bytes;
        for (const QString& part : line.toString().split(lineBreak))
            bytes += (stamp + part).toUtf8() + '\n';
        return take(when, std::move(bytes));
    } catch (...) {
        return false;
    }
}

bool LogFile::writeWaiting(const QDateTime& when) noexcept
{
    try {
        return !waiting() || take(when, QByteArray());
    } catch (...) {
        return false;
    }
}

bool LogFile::take(const QDateTime& when, QByteArray bytes)
{
    QByteArray notice;
    if (!m_late.empty()) {
        QString text = m_late.size() == 1
                           ? QStringLiteral("Written late: the next line, which the log file could not take "
                                            "when it came")
                           : QStringLiteral("Written late: the next %1, which the log file could not take "
                                            "when they came")
                                 .arg(lines(static_cast<qint64>(m_late.size())));
        if (m_dropped > 0)
            text += QStringLiteral("; %1 before them dropped, for want of room to keep them")
                        .arg(lines(m_dropped));
        notice = (prefix(when) + text).toUtf8() + '\n';
    }
    if (!bytes.isEmpty()) {
        m_lateBytes += bytes.size();
        m_late.push_back(std::move(bytes));
    }

    QByteArray all = m_rest + notice;
    for (const QByteArray& late : m_late)
        all += late;
    qint64 done = write(when, all);
    if (done >= all.size()) {
        m_late.clear();
        m_lateBytes = 0;
        m_dropped = 0;
        m_rest.clear();
        return true;
    }

    // A write that stopped partway left a start in the file: what it holds is not written again, and
    // the line it cut is ended first next time.
    const qint64 ofRest = qMin<qint64>(done, m_rest.size());
    m_rest.remove(0, ofRest);
    done -= ofRest;
    if (done > 0 && !notice.isEmpty()) {
        const qint64 ofNotice = qMin<qint64>(done, notice.size());
        m_rest = notice.mid(ofNotice);
        done -= ofNotice;
        m_dropped = 0; // told
    }
    while (done > 0 && !m_late.empty()) {
        QByteArray& first = m_late.front();
        if (done < first.size())
            m_rest = first.mid(done);
        done -= first.size();
        m_lateBytes -= first.size();
        m_late.pop_front();
    }
    while (!m_late.empty()
           && (static_cast<qsizetype>(m_late.size()) > m_lateLimit || m_lateBytes > kMaxLateBytes)) {
        m_lateBytes -= m_late.front().size();
        m_late.pop_front();
        ++m_dropped;
    }
    return false;
}

qint64 LogFile::write(const QDateTime& when, const QByteArray& bytes)
{
    // Nothing under either name is followed or waited on: something that is no plain file (a link to a
    // file elsewhere, a pipe that would block the first line) is set aside under its kind, and the
    // fresh file's first line says so.
    QByteArray setAside;
    auto clear = [&](const QString& path, EntryKind kind) {
        const QString aside = setAsideEntry(path, kind, when);
        setAside += (prefix(when)
                     + QStringLiteral("\"%1\" (the log file) was a %2, not a file of this program; it was %3")
                           .arg(QFileInfo(path).fileName(), entryKindWord(kind),
                                aside.isEmpty()
                                    ? QStringLiteral("left where it is")
                                    : QStringLiteral("set aside as \"%1\"").arg(QFileInfo(aside).fileName())))
                        .toUtf8()
                    + '\n';
    };
    const qint64 size = ownFileSize(m_path);
    if (size > 0 && size + bytes.size() > m_rotationLimit) {
        // One old file is kept. On Windows a rename does not replace, so the old one goes first.
        const EntryKind old = entryKindAt(oldPath());
        if (old == EntryKind::File)
            QFile::remove(oldPath());
        else if (old != EntryKind::Missing)
            clear(oldPath(), old);
        QFile::rename(m_path, oldPath());
    }
    const auto append = [&] { return appendToOwnFile(m_path, setAside + bytes); };
    OwnFileAppend written = append();
    if (written.status.fault == FileFault::NotFound && written.kind == EntryKind::Missing
        && !QFileInfo(m_path).dir().exists() && QDir().mkpath(QFileInfo(m_path).path())) {
        // The program's own folder is made when it is missing (a start without a settings file), so
        // that no line is lost for want of it.
        written = append();
    } else if (!written.status.ok() && written.kind != EntryKind::File && written.kind != EntryKind::Missing
               && written.kind != EntryKind::Unreadable && written.kind != EntryKind::Other) {
        clear(m_path, written.kind);
        written = append();
    }
    // The lines that say what was set aside go ahead of `bytes`; only what reached the file of `bytes`
    // counts.
    if (written.status.ok())
        return bytes.size();
    return qBound<qint64>(0, written.written - setAside.size(), bytes.size());
}

} // namespace plukora
