#include "platform/safe_write.h"

#include "platform/safe_write_names.h"
#include "platform/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace plukora {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A hidden name in `folder` beside `target` that nothing else uses yet; opened with O_EXCL, so that an
// entry planted under it is refused rather than written through, and another name is drawn.
int createBeside(int folder, const QString& target, QByteArray& tempName, int& error)
{
    // A few tries: past the first name, a clash with a name already there is a matter of chance.
    for (int attempt = 0; attempt < 16; ++attempt) {
        tempName = QFile::encodeName(temporaryName(target, attempt));
        const int fd = openat(folder, tempName.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

int writeAll(int fd, const QByteArray& content)
{
    const char* at = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // A write that takes nothing and reports no error cannot make progress.
        if (written == 0)
            return EIO;
        at += written;
        left -= written;
    }
    return 0;
}

} // namespace

bool writeFileReplacing(const QString& path, const QByteArray& content, QString& error, Durability durability)
{
    const QFileInfo target(path);
    const QByteArray name = QFile::encodeName(target.fileName());
    // Everything is done relative to the folder, so that a folder swapped meanwhile cannot split the
    // temporary file from its target.
    const UniqueFd folder(
        open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        error = QStringLiteral("%1: %2").arg(target.path(), systemError(errno));
        return false;
    }
    int failure = 0;
    QByteArray tempName;
    UniqueFd file(createBeside(folder.get(), target.fileName(), tempName, failure));
    if (file.get() < 0) {
        error = systemError(failure);
        return false;
    }
    failure = writeAll(file.get(), content);
    if (failure == 0 && durability == Durability::SyncedToDisk && fsync(file.get()) != 0)
        failure = errno;
    if (file.closeNow() != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    // rename replaces the entry under the name, whatever it is but a folder, and never follows a link.
    if (failure == 0 && renameat(folder.get(), tempName.constData(), folder.get(), name.constData()) != 0)
        failure = errno;
    if (failure != 0) {
        unlinkat(folder.get(), tempName.constData(), 0);
        error = systemError(failure);
        return false;
    }
    // The rename itself survives a power cut only once the folder is on the disk too.
    if (durability == Durability::SyncedToDisk)
        fsync(folder.get());
    return true;
}

bool placeStagedFile(const QString& path, QString& error)
{
    const QFileInfo target(path);
    const UniqueFd folder(
        open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        error = QStringLiteral("%1: %2").arg(target.path(), systemError(errno));
        return false;
    }
    const QByteArray staged = QFile::encodeName(stagedNameFor(target.fileName()));
    const QByteArray name = QFile::encodeName(target.fileName());
    // Only our own plain file is moved; a link planted under the staged name is not.
    struct stat info { };
    if (fstatat(folder.get(), staged.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = systemError(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = systemError(EINVAL);
        return false;
    }
    if (renameat(folder.get(), staged.constData(), folder.get(), name.constData()) != 0) {
        error = systemError(errno);
        return false;
    }
    fsync(folder.get());
    return true;
}

} // namespace plukora
