#include "platform/log_file.h"

#include "platform/own_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace plukora {

LogFile::LogFile(QString nativePath, qint64 rotationLimit)
    : m_path(std::move(nativePath))
    , m_rotationLimit(rotationLimit)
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
        return write(when, bytes);
    } catch (...) {
        return false;
    }
}

bool LogFile::write(const QDateTime& when, const QByteArray& bytes)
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
    return written.status.ok();
}

} // namespace plukora
