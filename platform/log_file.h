#pragma once
// The operator log on disk: every line the operator log shows is also appended to a file, dated, so
// that what happened while nobody watched the window is still there after the program ends.
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace plukora {

class LogFile {
public:
    // Past this size the file is renamed to "<name>.1" (one old file is kept) and a new one begun.
    static constexpr qint64 kDefaultRotationLimit = 10 * 1024 * 1024;

    explicit LogFile(QString nativePath, qint64 rotationLimit = kDefaultRotationLimit);

    const QString& path() const { return m_path; }
    QString oldPath() const { return m_path + QStringLiteral(".1"); }

    // Appends `line`, in UTF-8 with LF line ends, as one file line per line of its text, each behind
    // the prefix of `when`. The file is opened and closed for every call, so each line reaches the
    // file system at once, and another instance of the program may append to the same file meanwhile.
    // Returns false when the line could not be written; never throws, so a log that cannot be written
    // stops nothing. The file is opened without following a link and without waiting; whatever stands
    // under either name that is no plain file is set aside as "<name>.<kind>.<stamp>", and the line
    // that says so goes first into the fresh file.
    bool append(const QDateTime& when, QStringView line) noexcept;

    // The prefix that dates each file line: "yyyy-MM-dd HH:mm:ss.zzz | ", always 26 characters.
    static QString prefix(const QDateTime& when);

private:
    bool write(const QDateTime& when, const QByteArray& bytes);

    QString m_path;
    qint64 m_rotationLimit;
};

} // namespace plukora
