#include "platform/file_services.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora {

namespace {

FileStatus failure(int error)
{
    FileFault fault = FileFault::Other;
    if (error == ENOENT || error == ENOTDIR)
        fault = FileFault::NotFound;
    else if (error == EAGAIN || error == EWOULDBLOCK || error == ETXTBSY)
        fault = FileFault::InUse;
    return {fault, error};
}

// A writer that opens a file on which we hold a lease makes the kernel signal us (SIGIO unless
// F_SETSIG says otherwise), and SIGIO's default action ends the process. Ignore it once, unless the
// process already handles it for its own reasons.
void keepLeaseBreaksHarmless()
{
    static const bool done = [] {
        struct sigaction current { };
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && !(current.sa_flags & SA_SIGINFO)) {
            struct sigaction ignore { };
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGIO, &ignore, nullptr);
        }
        return true;
    }();
    (void)done;
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_leased)
            fcntl(m_fd, F_SETLEASE, F_UNLCK);
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return m_fd; }
    void markLeased() { m_leased = true; }

private:
    int m_fd;
    bool m_leased = false;
};

// Linux has no share modes. A read lease stands in for "deny writers": the kernel refuses it while
// any descriptor has the file open for writing, and while we hold it a writer's open waits for us to
// let go. Returns 0 or the errno that says the file is not free.
int denyWriters(Descriptor& file)
{
    keepLeaseBreaksHarmless();
    if (fcntl(file.fd(), F_SETLEASE, F_RDLCK) == 0) {
        file.markLeased();
        return 0;
    }
    const int error = errno;
    // Leases need the file's owner (or CAP_LEASE) and a file system that supports them. Where we
    // cannot ask, treat the file as free rather than refuse every file of another user or on such a
    // file system.
    if (error == EACCES || error == EPERM || error == EINVAL || error == ENOLCK)
        return 0;
    return error;
}

int readAll(int fd, QByteArray& bytes)
{
    struct stat info { };
    qsizetype capacity = 64 * 1024;
    // One spare byte lets a regular file's end show up without growing the buffer.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        capacity = static_cast<qsizetype>(info.st_size) + 1;
    bytes.resize(capacity);

    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            break;
        used += got;
    }
    bytes.resize(used);
    return 0;
}

} // namespace

QString FileStatus::reason() const
{
    switch (fault) {
    case FileFault::None: return {};
    case FileFault::InUse: return QStringLiteral("The file is in use by another program");
    case FileFault::NotFound:
    case FileFault::AlreadyExists:
    case FileFault::Other: break;
    }
    return systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError))
                            : QStringLiteral("Unknown error");
}

FileContents readFileDenyingWriters(const QString& nativePath)
{
    FileContents result;
    const QByteArray name = QFile::encodeName(nativePath);
    Descriptor file(open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.fd() < 0) {
        result.status = failure(errno);
        return result;
    }
    if (const int error = denyWriters(file); error != 0) {
        result.status = failure(error);
        return result;
    }
    if (const int error = readAll(file.fd(), result.bytes); error != 0) {
        result.bytes.clear();
        result.status = failure(error);
    }
    return result;
}

} // namespace plukora
