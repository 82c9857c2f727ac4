#include "sim/durable_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::sim {

namespace {

QString systemError(const char* what, const QString& path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool replaceFileDurably(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    // One writer per state file, so one fixed temporary name is enough; a leftover of a killed writer is
    // simply truncated.
    const QString temporary
        = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = systemError("cannot create", temporary);
        return false;
    }
    const bool written = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    if (!written)
        *error = systemError("cannot write", temporary);
    if (::close(fd) != 0 && written) {
        *error = systemError("cannot write", temporary);
        ::unlink(temporaryName.constData());
        return false;
    }
    if (!written) {
        ::unlink(temporaryName.constData());
        return false;
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError("cannot rename onto", path);
        ::unlink(temporaryName.constData());
        return false;
    }
    // The rename itself is durable only once the folder's entry is on disk.
    const int folder
        = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

AppendedLines::~AppendedLines()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AppendedLines::open(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    m_fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *error = systemError("cannot open", path);
        return false;
    }
    struct stat st { };
    if (::fstat(m_fd, &st) != 0 || st.st_size == 0)
        return true;
    // Find the end of the last whole line, reading backwards.
    off_t end = st.st_size;
    char byte = 0;
    while (end > 0) {
        if (::pread(m_fd, &byte, 1, end - 1) != 1)
            break;
        if (byte == '\n')
            break;
        --end;
    }
    if (end != st.st_size && ::ftruncate(m_fd, end) != 0) {
        *error = systemError("cannot cut the partial last line of", path);
        return false;
    }
    return true;
}

QList<QByteArray> AppendedLines::lastLines(qint64 maxBytes) const
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size == 0)
        return {};
    const off_t start = st.st_size > maxBytes ? st.st_size - off_t(maxBytes) : 0;
    QByteArray tail(qsizetype(st.st_size - start), Qt::Uninitialized);
    if (::pread(m_fd, tail.data(), size_t(tail.size()), start) != ssize_t(tail.size()))
        return {};
    // The file ends with a line break (see open); a line cut by the start of the tail is left out.
    QList<QByteArray> lines = tail.split('\n');
    lines.removeLast();
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst();
    return lines;
}

bool AppendedLines::appendLine(const QByteArray& line)
{
    if (m_fd < 0)
        return false;
    const QByteArray whole = line + '\n';
    return writeAll(m_fd, whole.constData(), whole.size());
}

} // namespace plukora::sim
