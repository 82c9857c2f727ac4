#pragma once
// Files that must survive the simulator being killed, or the machine losing power, at any instant: the
// register's state, replaced whole, and the journal, appended a line at a time. POSIX only.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace plukora::sim {

// Writes `bytes` to a temporary file beside `path`, syncs it to disk, renames it over `path` and syncs
// the folder, so that `path` holds either its old content or the new one, never a mix. False (and the
// reason in `error`) when any step fails; `path` is then unchanged.
bool replaceFileDurably(const QString& path, const QByteArray& bytes, QString* error);

// The whole content of `path`; nullopt when it does not exist. Any other failure to read it sets `error`.
std::optional<QByteArray> readWholeFile(const QString& path, QString* error);

// A file appended one whole line at a time with write(2), straight into the kernel: a process killed
// after appendLine returned has lost nothing of that line. (It is not synced to disk: the journal is
// the test's record of a run, and a killed process, not a power cut, is what the tests do to it.)
class AppendedLines {
public:
    AppendedLines() = default;
    ~AppendedLines();
    AppendedLines(const AppendedLines&) = delete;
    AppendedLines& operator=(const AppendedLines&) = delete;

    // Opens `path` for appending, creating it. A last line without its line break (a process killed in
    // the middle of writing it) is cut off, so that every line the file holds is whole.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_fd >= 0; }
    // The whole lines (without their breaks) among the last `maxBytes` bytes of the file, in order.
    QList<QByteArray> lastLines(qint64 maxBytes) const;
    // Appends `line` and a line break in one write.
    bool appendLine(const QByteArray& line);

private:
    int m_fd = -1;
};

} // namespace plukora::sim
