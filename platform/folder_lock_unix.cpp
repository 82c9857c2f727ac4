#include "platform/folder_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plukora {

namespace {

// Enough for any description we write; a longer text in the file is cut.
constexpr qsizetype kMaxDescriptionBytes = 1024;

QString readDescription(int fd)
{
    QByteArray bytes(kMaxDescriptionBytes, '\0');
    const ssize_t got = pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    return got > 0 ? QString::fromUtf8(bytes.constData(), got).trimmed() : QString();
}

// Who holds a lock on the file at `path` by the kernel's table of locks, for a file this account may
// not open; empty when nobody does (or the table cannot be read).
QString lockHolderOf(const QByteArray& path)
{
    struct stat info { };
    if (lstat(path.constData(), &info) != 0)
        return {};
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the file as major:minor:inode
    // with the device numbers in hexadecimal.
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':'
                            + QByteArray::number(static_cast<qulonglong>(info.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        for (qsizetype i = 0; i + 1 < fields.size(); ++i) {
            if (fields[i + 1] == file && !line.contains("->"))
                return QStringLiteral("a program of another account (process %1)")
                    .arg(QString::fromLatin1(fields[i]));
        }
    }
    return {};
}

// Writes all of `bytes` at `offset`; how many went in.
qint64 writeAllAt(int fd, const QByteArray& bytes, off_t offset)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                   offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += put;
    }
    return done;
}

// The description goes in over the last holder's, and the file is cut to its length only once all
// of it is there. Cutting first would leave an empty lock behind a write that fails (a full disk);
// a write that fails puts the old text back instead, over bytes the file already had room for.
bool writeDescription(int fd, const QByteArray& text)
{
    struct stat info { };
    if (fstat(fd, &info) != 0)
        return false;
    QByteArray old(static_cast<qsizetype>(qMin<qint64>(info.st_size, text.size())), '\0');
    if (!old.isEmpty()) {
        const ssize_t got = pread(fd, old.data(), static_cast<size_t>(old.size()), 0);
        if (got != static_cast<ssize_t>(old.size()))
            return false; // what stands there could not be put back
    }
    if (writeAllAt(fd, text, 0) == text.size() && ftruncate(fd, static_cast<off_t>(text.size())) == 0)
        return true;
    writeAllAt(fd, old, 0);
    (void)!ftruncate(fd, info.st_size);
    return false;
}

} // namespace

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (!held())
        return;
    // Closing the descriptor ends the lock; the file stays for the next holder, as it would after a
    // crash, so both ways out look the same to whoever comes next.
    close(static_cast<int>(m_handle));
    m_handle = kNoHandle;
    m_folder.clear();
    m_unwrittenDescription.clear();
}

bool FolderLock::stillInPlace() const
{
    if (!held())
        return false;
    struct stat mine { };
    struct stat named { };
    const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(m_name));
    return fstat(static_cast<int>(m_handle), &mine) == 0 && lstat(path.constData(), &named) == 0
           && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

FolderLockOutcome FolderLock::take(const QString& nativeFolder, const QString& description)
{
    if (held() && nativeFolder == m_folder) {
        if (!m_unwrittenDescription.isEmpty()
            && writeDescription(static_cast<int>(m_handle), m_unwrittenDescription))
            m_unwrittenDescription.clear();
        return {FolderLockState::Held, {}, {}};
    }
    release();

    const QString lockPath = QDir(nativeFolder).filePath(m_name);
    const QByteArray path = QFile::encodeName(lockPath);
    // Readable by every account, so that a program of another account can lock it too (a lock needs
    // no write access) and read who holds it. A link planted under the name is not followed, and a
    // pipe opens at once (and is then refused) rather than waiting for a writer.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.constData(), O_RDWR | O_CREAT | flags, 0644);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = open(path.constData(), O_RDONLY | flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return {FolderLockState::NoFolder, {}, {FileFault::NotFound, error}};
        const EntryKind kind = entryKindAt(lockPath);
        if (kind == EntryKind::File && error == EACCES) {
            // A file this account may not open: another account's live lock, made before every lock
            // was readable by all, or something planted. The kernel's table of locks tells which.
            if (const QString holder = lockHolderOf(path); !holder.isEmpty())
                return {FolderLockState::HeldByOther, holder, {FileFault::InUse, error}};
            return {FolderLockState::Planted, {}, {FileFault::Other, error}, EntryKind::Unreadable};
        }
        if (kind != EntryKind::File && kind != EntryKind::Missing && kind != EntryKind::Other)
            return {FolderLockState::Planted, {}, {FileFault::Other, error}, kind};
        return {FolderLockState::Unavailable, {}, {FileFault::Other, error}};
    }
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {FolderLockState::Planted, {}, {FileFault::Other, EINVAL}, entryKindAt(lockPath)};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        FolderLockOutcome outcome;
        if (error == EWOULDBLOCK) {
            outcome = {FolderLockState::HeldByOther, readDescription(fd), {FileFault::InUse, error}};
        } else {
            outcome = {FolderLockState::Unavailable, {}, {FileFault::Other, error}};
        }
        close(fd);
        return outcome;
    }
    // Made readable by all whatever the umask, so that another account's program can see it held.
    if (info.st_uid == geteuid() && (info.st_mode & 0644) != 0644)
        fchmod(fd, 0644);
    // The description is a courtesy to whoever finds the folder held; a file we may only read keeps
    // the last holder's text.
    const QByteArray text = description.toUtf8().left(kMaxDescriptionBytes) + '\n';
    m_unwrittenDescription.clear();
    if (writable && !writeDescription(fd, text))
        m_unwrittenDescription = text;
    m_handle = fd;
    m_folder = nativeFolder;
    return {FolderLockState::Held, {}, {}};
}

} // namespace plukora
