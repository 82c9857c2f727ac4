#include "serial/answer_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora {

namespace {

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now, for the close's own result: a full disk may show only here.
    int release()
    {
        const int result = close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

AnswerFileResult failed(const QString& what, int error)
{
    return {false, what + QStringLiteral(": ") + qt_error_string(error)};
}

int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

} // namespace

AnswerFileResult replaceFileWhole(const QString& folder, const QString& name, const QString& tempName,
                                  const QByteArray& bytes)
{
    const Fd dir(open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return failed(QStringLiteral("The answer folder %1 cannot be opened").arg(folder), errno);

    const QByteArray temp = QFile::encodeName(tempName);
    const QByteArray target = QFile::encodeName(name);
    const QString tempPath = folder + u'/' + tempName;

    // O_EXCL never opens an existing entry, a link included. What is there already is a temporary file
    // left by a program that stopped while writing it, or something planted: removed (a link itself,
    // not what it points to), and the name tried once more.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = openat(dir.get(), temp.constData(), flags, 0644);
    if (fd < 0 && errno == EEXIST && unlinkat(dir.get(), temp.constData(), 0) == 0)
        fd = openat(dir.get(), temp.constData(), flags, 0644);
    if (fd < 0)
        return failed(QStringLiteral("The answer file %1 cannot be created").arg(tempPath), errno);
    Fd file(fd);

    int error = writeAll(file.get(), bytes);
    if (error == 0 && fsync(file.get()) != 0)
        error = errno;
    if (file.release() != 0 && error == 0)
        error = errno;
    // rename() replaces the entry under the target name; a link there is replaced, not followed.
    if (error == 0 && renameat(dir.get(), temp.constData(), dir.get(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        unlinkat(dir.get(), temp.constData(), 0);
        return failed(QStringLiteral("The answer file %1 cannot be written").arg(folder + u'/' + name),
                      error);
    }
    fsync(dir.get()); // the rename itself survives a power cut
    return {true, {}};
}

} // namespace plukora
