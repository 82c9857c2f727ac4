#include "platform/rename_no_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora {

namespace {

// Whether `path` is, by its entry, the file `made` describes.
bool isEntry(const QByteArray& path, const struct stat& made)
{
    struct stat now { };
    return lstat(path.constData(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == made.st_dev
           && now.st_ino == made.st_ino;
}

// The last way to rename without replacing: take the name `to` with an empty file of our own, made
// exclusively (so that nothing that was there is touched), then rename over that file, and only while
// the name still holds it. Another program that may write the folder could still swap the name
// between that look and the rename; a folder with the sticky bit keeps it from removing our file.
int renameOverPlaceholder(const QByteArray& from, const QByteArray& to)
{
    const int fd = open(to.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return errno;
    struct stat made { };
    const bool known = fstat(fd, &made) == 0;
    const int statError = errno;
    close(fd);
    if (!known) {
        unlink(to.constData()); // just made by us, under a name that was free
        return statError;
    }
    if (!isEntry(to, made))
        return EEXIST; // swapped meanwhile: whatever is there now is not ours to replace or remove
    if (rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        if (isEntry(to, made))
            unlink(to.constData());
        return error;
    }
    return 0;
}

} // namespace

int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from.constData(), to.constData()) == 0) {
        if (unlink(from.constData()) != 0) {
            const int error = errno;
            unlink(to.constData());
            return error;
        }
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV)
        return errno;
    return renameOverPlaceholder(from, to);
}

} // namespace plukora
