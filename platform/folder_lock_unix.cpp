#include "platform/folder_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
}

FolderLockOutcome FolderLock::take(const QString& nativeFolder, const QString& description)
{
    if (held() && nativeFolder == m_folder)
        return {FolderLockState::Held, {}, {}};
    release();

    const QByteArray path = QFile::encodeName(QDir(nativeFolder).filePath(QLatin1String(kFolderLockName)));
    // Readable by every account, so that a program of another account can lock it too (a lock needs
    // no write access) and read who holds it. A link planted under the name is not followed.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.constData(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = open(path.constData(), O_RDONLY | flags);
    if (fd < 0) {
        const int error = errno;
        return {FolderLockState::Unavailable,
                {},
                {error == ENOENT ? FileFault::NotFound : FileFault::Other, error}};
    }
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return {FolderLockState::Unavailable, {}, {FileFault::Other, EINVAL}};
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
    // The description is a courtesy to whoever finds the folder held; a file we may only read keeps
    // the last holder's text.
    const QByteArray text = description.toUtf8().left(kMaxDescriptionBytes) + '\n';
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
    m_handle = fd;
    m_folder = nativeFolder;
    return {FolderLockState::Held, {}, {}};
}

} // namespace plukora
