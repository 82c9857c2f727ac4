#include "platform/file_services.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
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
    // Takes a descriptor that nothing holds yet.
    void adopt(int fd) { m_fd = fd; }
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

// Linux lets a file be renamed under a program that is still writing it; Windows does not. A write
// lease stands in for that refusal: the kernel grants it only while no other descriptor, in any
// process, has the file open. Returns 0 when the file may be moved (leased, or where leases cannot be
// asked for), else the errno that says why not.
int leaseForMove(Descriptor& file)
{
    keepLeaseBreaksHarmless();
    if (fcntl(file.fd(), F_SETLEASE, F_WRLCK) == 0) {
        file.markLeased();
        return 0;
    }
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EINVAL || error == ENOLCK)
        return 0; // not our file, or no leases on this file system: move as Windows would
    return error;
}

// Renames without ever replacing `to`. Where the file system cannot rename that way, a hard link
// followed by the removal of the old name gives the same guarantee (link refuses an existing name).
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from.constData(), to.constData()) != 0)
        return errno;
    if (unlink(from.constData()) != 0) {
        const int error = errno;
        unlink(to.constData());
        return error;
    }
    return 0;
}

// Windows wildcards: '*' any run of characters, '?' any one; everything else stands for itself,
// compared without regard to case.
bool matchesWildcard(QStringView name, QStringView pattern)
{
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1; // the pattern position after the last '*' seen
    qsizetype starName = 0; // where in the name that '*' currently stops
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size()
                   && (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Opens a file for reading the way both reads need it: only a plain file (opening a pipe would wait
// for a writer that may never come, and a folder or a device holds no script), with writers denied.
FileStatus openDenyingWriters(const QString& nativePath, Descriptor& file)
{
    const QByteArray name = QFile::encodeName(nativePath);
    struct stat entry { };
    if (stat(name.constData(), &entry) == 0 && !S_ISREG(entry.st_mode))
        return failure(S_ISDIR(entry.st_mode) ? EISDIR : EINVAL);
    file.adopt(open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.fd() < 0)
        return failure(errno);
    if (const int error = denyWriters(file); error != 0)
        return failure(error);
    return {};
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
    case FileFault::AlreadyExists: return QStringLiteral("A file of that name already exists");
    case FileFault::NotFound:
    case FileFault::Other: break;
    }
    return systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError))
                            : QStringLiteral("Unknown error");
}

FileContents readFileDenyingWriters(const QString& nativePath)
{
    FileContents result;
    Descriptor file(-1);
    result.status = openDenyingWriters(nativePath, file);
    if (!result.status.ok())
        return result;
    if (const int error = readAll(file.fd(), result.bytes); error != 0) {
        result.bytes.clear();
        result.status = failure(error);
    }
    return result;
}

FileStatus readFileDenyingWritersInPieces(const QString& nativePath,
                                          const std::function<void(qint64 size)>& opened,
                                          const std::function<void(QByteArrayView piece)>& take)
{
    Descriptor file(-1);
    if (const FileStatus status = openDenyingWriters(nativePath, file); !status.ok())
        return status;
    struct stat info { };
    opened(fstat(file.fd(), &info) == 0 ? static_cast<qint64>(info.st_size) : 0);
    // Big enough that the system calls cost nothing beside the copying, small enough that a piece is
    // still in the cache when `take` works on it.
    constexpr size_t kPieceBytes = 256 * 1024;
    const std::unique_ptr<char[]> piece(new char[kPieceBytes]);
    for (;;) {
        const ssize_t got = read(file.fd(), piece.get(), kPieceBytes);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno);
        }
        if (got == 0)
            return {};
        take(QByteArrayView(piece.get(), static_cast<qsizetype>(got)));
    }
}

FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath)
{
    const QByteArray from = QFile::encodeName(fromNativePath);
    const QByteArray to = QFile::encodeName(toNativePath);
    // Read-only and non-blocking: the open must neither need write access nor wait for a lease that
    // someone else holds; a symbolic link is not followed, so only the entry itself could move.
    Descriptor source(open(from.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (source.fd() < 0)
        return failure(errno);
    struct stat info { };
    if (fstat(source.fd(), &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return {FileFault::Other, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    if (const int error = leaseForMove(source); error != 0)
        return failure(error);
    // The lease is held across the rename, so that no writer can open the file in between; the
    // descriptor's destructor lets it go.
    if (const int error = renameNoReplace(from, to); error != 0) {
        if (error == EEXIST)
            return {FileFault::AlreadyExists, error};
        return failure(error);
    }
    return {};
}

FileStatus moveEntryNoReplace(const QString& fromNativePath, const QString& toNativePath)
{
    if (const int error = renameNoReplace(QFile::encodeName(fromNativePath), QFile::encodeName(toNativePath));
        error != 0) {
        if (error == EEXIST)
            return {FileFault::AlreadyExists, error};
        return failure(error);
    }
    return {};
}

FileStatus deleteFile(const QString& nativePath)
{
    if (unlink(QFile::encodeName(nativePath).constData()) != 0)
        return failure(errno);
    return {};
}

QStringList findFiles(const QString& nativeFolder, const QString& namePattern)
{
    // Without QDir::Hidden, names that begin with '.' are left out; NoSymLinks keeps to plain files.
    const QStringList entries = QDir(nativeFolder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    QStringList found;
    for (const QString& name : entries) {
        if (matchesWildcard(name, namePattern))
            found.append(name);
    }
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return found;
}

} // namespace plukora
