#include "platform/log_file.h"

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
        return write(bytes);
    } catch (...) {
        return false;
    }
}

bool LogFile::write(const QByteArray& bytes)
{
    const QFileInfo current(m_path);
    if (current.exists() && current.isFile() && current.size() > 0
        && current.size() + bytes.size() > m_rotationLimit) {
        // One old file is kept. On Windows a rename does not replace, so the old one goes first.
        QFile::remove(oldPath());
        QFile::rename(m_path, oldPath());
    }
    QFile file(m_path);
    // The program's own folder is made when it is missing (a start without a settings file), so that
    // no line is lost for want of it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
        && !(!current.dir().exists() && QDir().mkpath(current.path())
             && file.open(QIODevice::WriteOnly | QIODevice::Append)))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    return file.flush() && written;
}

} // namespace plukora
