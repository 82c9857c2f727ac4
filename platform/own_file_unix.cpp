#include "platform/own_file.h"

#include "platform/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora {

namespace {

// O_NOFOLLOW: a link under the name fails the open (ELOOP) instead of leading elsewhere. O_NONBLOCK:
// a pipe opens at once instead of waiting for a writer or reader that may never come; it is then
// refused by its type.
constexpr int kOwnFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

EntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    if (S_ISFIFO(mode))
        return EntryKind::Pipe;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISSOCK(mode))
        return EntryKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return EntryKind::Device;
    return EntryKind::Other;
}

FileStatus statusOf(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return {FileFault::NotFound, error};
    return {FileFault::Other, error};
}

// What an open that failed with `error` found under the name.
EntryKind kindAfterFailedOpen(const QByteArray& name, int error)
{
    const EntryKind kind = entryKindAt(QFile::decodeName(name));
    if (kind == EntryKind::File && (error == EACCES || error == EPERM))
        return EntryKind::Unreadable;
    return kind;
}

// Opens one of the program's own files with `flags` (kOwnFlags added) and checks that it is a plain
// file; otherwise `status` and `kind` say what stood there and no descriptor is returned.
template <typename Result>
UniqueFd openOwn(const QByteArray& name, int flags, Result& result, struct stat& info)
{
    UniqueFd file(open(name.constData(), flags | kOwnFlags, 0644));
    if (file.get() < 0) {
        const int error = errno;
        result.status = statusOf(error);
        result.kind = result.status.fault == FileFault::NotFound ? EntryKind::Missing
                                                                 : kindAfterFailedOpen(name, error);
        return UniqueFd();
    }
    if (fstat(file.get(), &info) != 0) {
        result.status = statusOf(errno);
        result.kind = EntryKind::Other;
        return UniqueFd();
    }
    result.kind = kindOf(info.st_mode);
    if (result.kind != EntryKind::File) {
        result.status = {FileFault::Other, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
        return UniqueFd();
    }
    return file;
}

} // namespace

EntryKind entryKindAt(const QString& nativePath)
{
    struct stat info { };
    if (lstat(QFile::encodeName(nativePath).constData(), &info) == 0)
        return kindOf(info.st_mode);
    return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Other;
}

qint64 ownFileSize(const QString& nativePath)
{
    struct stat info { };
    if (lstat(QFile::encodeName(nativePath).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<qint64>(info.st_size);
}

OwnFileContents readOwnFile(const QString& nativePath, qint64 maxBytes)
{
    OwnFileContents result;
    const QByteArray name = QFile::encodeName(nativePath);
    struct stat info { };
    const UniqueFd file = openOwn(name, O_RDONLY, result, info);
    if (file.get() < 0)
        return result;
    if (info.st_size > maxBytes) {
        result.status = {FileFault::Other, EFBIG};
        return result;
    }
    // One byte more than allowed shows a file that grew meanwhile.
    QByteArray bytes(static_cast<qsizetype>(maxBytes) + 1, '\0');
    qsizetype used = 0;
    while (used < bytes.size()) {
        const ssize_t got = read(file.get(), bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.status = statusOf(errno);
            return result;
        }
        if (got == 0)
            break;
        used += got;
    }
    if (used > maxBytes) {
        result.status = {FileFault::Other, EFBIG};
        return result;
    }
    bytes.truncate(used);
    result.bytes = bytes;
    return result;
}

OwnFileAppend appendToOwnFile(const QString& nativePath, const QByteArray& bytes)
{
    OwnFileAppend result;
    const QByteArray name = QFile::encodeName(nativePath);
    // A pipe without a reader fails this open (ENXIO) rather than blocking; a folder fails with EISDIR.
    struct stat info { };
    const UniqueFd file = openOwn(name, O_WRONLY | O_APPEND | O_CREAT, result, info);
    if (file.get() < 0)
        return result;
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(file.get(), at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            result.status = statusOf(written < 0 ? errno : EIO);
            return result;
        }
        at += written;
        left -= written;
        result.written += written;
    }
    return result;
}

namespace own_file_detail {

QByteArray entryIdentity(const QString& nativePath)
{
    struct stat info { };
    if (lstat(QFile::encodeName(nativePath).constData(), &info) != 0)
        return {};
    return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':'
           + QByteArray::number(static_cast<qulonglong>(info.st_ino));
}

} // namespace own_file_detail

} // namespace plukora
