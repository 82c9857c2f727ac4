#pragma once
// The operator log on disk: every line the operator log shows is also appended to a file, dated, so
// that what happened while nobody watched the window is still there after the program ends.
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <deque>

namespace plukora {

class LogFile {
public:
    // Past this size the file is renamed to "<name>.1" (one old file is kept) and a new one begun.
    static constexpr qint64 kDefaultRotationLimit = 10 * 1024 * 1024;

    // Lines the file could not take wait in memory for the next line it can, the last this many of
    // them (and no more than kMaxLateBytes); older ones are dropped, and counted.
    static constexpr qsizetype kDefaultLateLimit = 1000;
    static constexpr qsizetype kMaxLateBytes = 1024 * 1024;

    explicit LogFile(QString nativePath, qint64 rotationLimit = kDefaultRotationLimit,
                     qsizetype lateLimit = kDefaultLateLimit);

    const QString& path() const { return m_path; }
    // Where the next line goes; the lines still waiting go there with it.
    void setPath(QString nativePath) { m_path = std::move(nativePath); }
    QString oldPath() const { return m_path + QStringLiteral(".1"); }

    // Appends `line`, in UTF-8 with LF line ends, as one file line per line of its text, each behind
    // the prefix of `when`. The file is opened and closed for every call, so each line reaches the
    // file system at once, and another instance of the program may append to the same file meanwhile.
    // Returns false when the line could not be written; never throws, so a log that cannot be written
    // stops nothing. Such a line is kept, and goes into the file, in its place among the others, at
    // the next line that can be written, behind one line dated then that says how many lines come late
    // and how many older ones were dropped. The file is opened without following a link and without waiting;
    // whatever stands under either name that is no plain file is set aside as "<name>.<kind>.<stamp>", and
    // the line that says so goes first into the fresh file.
    bool append(const QDateTime& when, QStringView line) noexcept;

    // Writes what waits for the file, as the next line would take it in ahead of itself (the end of a
    // line cut short, the lines kept behind the line that counts them, dated `when`), without waiting
    // for a line to come. A program that logs nothing for hours calls it now and then, so that a line
    // the file could not take reaches it soon after the file can take it again. True when nothing waits
    // any more; never throws.
    bool writeWaiting(const QDateTime& when) noexcept;

    // The prefix that dates each file line: "yyyy-MM-dd HH:mm:ss.zzz | ", always 26 characters.
    static QString prefix(const QDateTime& when);

    // How many lines wait for the file to take them.
    qsizetype lateLines() const { return static_cast<qsizetype>(m_late.size()); }
    // Whether anything waits for the file: a line kept, or the end of one it took only the start of.
    bool waiting() const { return !m_late.empty() || !m_rest.isEmpty(); }

private:
    // Writes what waits, then `bytes` (which may be empty); keeps what the file did not take.
    bool take(const QDateTime& when, QByteArray bytes);
    // How many of `bytes`, from the first, reached the file.
    qint64 write(const QDateTime& when, const QByteArray& bytes);

    QString m_path;
    qint64 m_rotationLimit;
    qsizetype m_lateLimit;
    std::deque<QByteArray> m_late; // whole lines, oldest first
    qsizetype m_lateBytes = 0;
    qint64 m_dropped = 0;
    // The end of a line the file took only the start of: it goes first, so that the line ends whole.
    QByteArray m_rest;
};

} // namespace plukora
