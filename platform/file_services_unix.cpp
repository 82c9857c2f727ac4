#include "platform/file_services.h"

#include "base/ansi_codec.h"
#include "platform/rename_no_replace.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/wildcard.h"
#include "platform/writer_check.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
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
    else if (error == EAGAIN || error == EWOULDBLOCK || error == ETXTBSY || error == EBUSY)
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

// How a file to be read is opened: never through a link, never waiting on a pipe.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// An open file with the lease this program may hold on it, which is let go before the file is closed.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_file(fd)
    {
    }
    ~Descriptor()
    {
        if (m_leased)
            fcntl(m_file.get(), F_SETLEASE, F_UNLCK);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return m_file.get(); }
    // Takes a descriptor that nothing holds yet.
    void adopt(int fd) { m_file.reset(fd); }
    void markLeased() { m_leased = true; }
    void closeNow()
    {
        m_file.reset();
        m_leased = false;
    }

    // Without a lease nothing keeps a writer out while the file is read: how the file looked when it
    // was opened, to see afterwards whether it changed meanwhile.
    bool unguarded = false;
    struct stat atOpen { };

private:
    UniqueFd m_file;
    bool m_leased = false;
};

// Leases need the file's owner (or CAP_LEASE) and a file system that supports them.
bool leaseRefused(int error)
{
    return error == EACCES || error == EPERM || error == EINVAL || error == ENOLCK;
}

// Asks for a lease; 0 or the errno of the refusal. A check that takes leases as unsupported answers
// for the kernel.
int takeLease(Descriptor& file, int type, const WriterCheck* writers)
{
    keepLeaseBreaksHarmless();
    if (writers && writers->leases() == WriterCheck::Leases::RefusedAsUnsupported)
        return EINVAL;
    if (fcntl(file.fd(), F_SETLEASE, type) == 0) {
        file.markLeased();
        return 0;
    }
    return errno;
}

// The change time is left out: a network client may refresh a cached one (after our own rename) while
// the file is read, and a writer changes the size or the modification time anyway.
bool sameLook(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Linux has no share modes. A read lease stands in for "deny writers": the kernel refuses it while
// any descriptor has the file open for writing, and while we hold it a writer's open waits for us to
// let go. Where the kernel will not grant leases, the WriterCheck of the file's folder judges instead,
// and without one the file is treated as free. On a network share or a FUSE mount the lease keeps out
// only this machine's writers, so the WriterCheck judges there as well, and the read is compared
// with the file afterwards all the same. Returns 0 or the errno that says the file is not free.
int denyWriters(Descriptor& file, const QByteArray& name, WriterCheck* writers)
{
    const int error = takeLease(file, F_RDLCK, writers);
    if (error != 0 && !leaseRefused(error))
        return error;
    const bool leased = error == 0;
    if (!writers || (leased && !writers->othersWriteUnseen()))
        return 0;
    // Our own open must not count as a writer's: ask with it closed, then open again.
    file.closeNow();
    if (writers->mayBeHeldForWriting(QFile::decodeName(name)))
        return EBUSY;
    file.adopt(open(name.constData(), kReadFlags));
    if (file.fd() < 0)
        return errno;
    if (leased) {
        if (const int again = takeLease(file, F_RDLCK, writers); again != 0 && !leaseRefused(again))
            return again; // a writer of this machine came meanwhile
    }
    if (fstat(file.fd(), &file.atOpen) != 0)
        return errno;
    if (!S_ISREG(file.atOpen.st_mode))
        return EINVAL;
    file.unguarded = true;
    return 0;
}

// After an unguarded read: EBUSY when a writer changed the file meanwhile.
int checkUnchanged(const Descriptor& file)
{
    struct stat now { };
    if (!file.unguarded)
        return 0;
    if (fstat(file.fd(), &now) != 0)
        return errno;
    return sameLook(file.atOpen, now) ? 0 : EBUSY;
}

// Linux lets a file be renamed under a program that is still writing it; Windows does not. A write
// lease stands in for that refusal: the kernel grants it only while no other descriptor, in any
// process, has the file open. Returns 0 when the file may be moved, EAGAIN or EBUSY when it may not,
// or the errno of the kernel's refusal, which leaseRefused recognises.
int leaseForMove(Descriptor& file, const WriterCheck* writers)
{
    return takeLease(file, F_WRLCK, writers);
}

// Opens `name` into `file` with kReadFlags, and keeps it only when what was opened is a plain file:
// 0, or the errno that says why not.
int openPlainFile(Descriptor& file, const QByteArray& name)
{
    file.adopt(open(name.constData(), kReadFlags));
    if (file.fd() < 0)
        return errno;
    struct stat entry { };
    if (fstat(file.fd(), &entry) != 0)
        return errno;
    if (!S_ISREG(entry.st_mode))
        return S_ISDIR(entry.st_mode) ? EISDIR : EINVAL;
    return 0;
}

// Opens a file for reading the way both reads need it: only a plain file (opening a pipe would wait
// for a writer that may never come, and a folder or a device holds no script), with writers denied.
// `writers` judges only a file of its own folder; the watched folder's check knows nothing of others.
FileStatus openDenyingWriters(const QString& nativePath, Descriptor& file, WriterCheck* given)
{
    const QByteArray name = QFile::encodeName(nativePath);
    WriterCheck* const writers = given && given->holdsFolderOf(nativePath) ? given : nullptr;
    if (writers)
        writers->readEvents();
    // The link is not followed (a working file planted as a link to a file elsewhere is never read),
    // and a pipe opens at once instead of waiting for a writer.
    if (const int error = openPlainFile(file, name); error != 0)
        return failure(error);
    if (const int error = denyWriters(file, name, writers); error != 0)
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

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it does not start with one.
qsizetype utf8SequenceLength(QByteArrayView bytes)
{
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const Utf8Lead lead = utf8Lead(at(0));
    if (lead.following < 0 || bytes.size() <= lead.following)
        return 0;
    if (lead.following > 0 && (at(1) < lead.lowest || at(1) > lead.highest))
        return 0;
    for (qsizetype i = 2; i <= lead.following; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return lead.following + 1;
}

// A raw file name as text for a log line: valid UTF-8 as it is, every other byte, control characters
// and backslashes as \xNN, so that the line names the file exactly and nothing in it acts on a terminal.
QString escapedName(QByteArrayView raw)
{
    QString text;
    for (qsizetype i = 0; i < raw.size();) {
        const qsizetype length = utf8SequenceLength(raw.sliced(i));
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F || byte == '\\'))) {
            text += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else {
            text += QString::fromUtf8(raw.sliced(i, length));
            i += length;
        }
    }
    return text;
}

} // namespace

QString systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

FileContents readFileDenyingWriters(const QString& nativePath, WriterCheck* writers)
{
    FileContents result;
    Descriptor file(-1);
    result.status = openDenyingWriters(nativePath, file, writers);
    if (!result.status.ok())
        return result;
    int error = readAll(file.fd(), result.bytes);
    if (error == 0)
        error = checkUnchanged(file);
    if (error != 0) {
        result.bytes.clear();
        result.status = failure(error);
    }
    return result;
}

FileStatus readFileDenyingWritersInPieces(const QString& nativePath,
                                          const std::function<void(qint64 size)>& opened,
                                          const std::function<void(QByteArrayView piece)>& take,
                                          WriterCheck* writers)
{
    Descriptor file(-1);
    if (const FileStatus status = openDenyingWriters(nativePath, file, writers); !status.ok())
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
        if (got == 0) {
            if (const int error = checkUnchanged(file); error != 0)
                return failure(error);
            return {};
        }
        take(QByteArrayView(piece.get(), static_cast<qsizetype>(got)));
    }
}

namespace {

// The move, with `writers` to judge where the kernel refuses the lease, or none to move the file then.
FileStatus moveFile(const QString& fromNativePath, const QString& toNativePath, WriterCheck* writers)
{
    const QByteArray from = QFile::encodeName(fromNativePath);
    const QByteArray to = QFile::encodeName(toNativePath);
    if (writers)
        writers->readEvents();
    // Read-only and non-blocking: the open must neither need write access nor wait for a lease that
    // someone else holds; a symbolic link is not followed, so only the entry itself could move.
    Descriptor source(-1);
    if (const int error = openPlainFile(source, from); error != 0)
        return failure(error);
    // The lease, where granted, is held across the rename, so that no writer of this machine can open
    // the file in between; the descriptor's destructor lets it go. On a network share or a FUSE mount
    // the lease says nothing of the other writers, and the WriterCheck judges as well.
    bool judged = false;
    const int error = leaseForMove(source, writers);
    if (error != 0 && !leaseRefused(error))
        return failure(error);
    if (writers && (error != 0 || writers->othersWriteUnseen())) {
        // Our own open must not count as a writer's.
        source.closeNow();
        if (writers->mayBeHeldForWriting(fromNativePath))
            return {FileFault::InUse, EBUSY};
        judged = true;
        if (error == 0) {
            source.adopt(open(from.constData(), kReadFlags));
            if (source.fd() < 0)
                return failure(errno);
            if (const int again = leaseForMove(source, writers); again != 0 && !leaseRefused(again))
                return failure(again); // a writer of this machine came meanwhile
        }
    }
    if (const int error = renameNoReplace(from, to); error != 0) {
        if (error == EEXIST)
            return {FileFault::AlreadyExists, error};
        return failure(error);
    }
    if (judged)
        writers->noteMovedIn(toNativePath);
    return {};
}

} // namespace

FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath)
{
    return moveFile(fromNativePath, toNativePath, nullptr);
}

FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath, WriterCheck& writers)
{
    return moveFile(fromNativePath, toNativePath, &writers);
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

FoundFiles listFiles(const QString& nativeFolder, const QString& namePattern)
{
    // Read here rather than through QDir, which lists a folder it cannot open as an empty one.
    const QByteArray folder = QFile::encodeName(nativeFolder);
    DIR* const listing = opendir(folder.constData());
    if (!listing)
        return {failure(errno), {}};
    FoundFiles found;
    // A folder holds far fewer names; a bound for the loop all the same.
    constexpr int kMaxNames = 1'000'000;
    for (int n = 0; n < kMaxNames; ++n) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            if (errno != 0)
                found.status = failure(errno);
            break;
        }
        if (entry->d_name[0] == '.')
            continue; // hidden
        struct stat info { };
        // Not following links keeps to plain files; one removed meanwhile is simply not listed.
        if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw)
            continue; // no path given as text can name it: findUndecodableNames tells of it
        if (matchesWildcard(name, namePattern))
            found.names.append(name);
    }
    closedir(listing);
    if (!found.status.ok()) {
        found.names.clear();
        return found;
    }
    std::sort(found.names.begin(), found.names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return found;
}

QStringList findUndecodableNames(const QString& nativeFolder, const QString& namePattern)
{
    const QByteArray folder = QFile::encodeName(nativeFolder);
    DIR* const listing = opendir(folder.constData());
    if (!listing)
        return {};
    QStringList found;
    // A folder holds far fewer names; a bound for the loop all the same.
    constexpr int kMaxNames = 1'000'000;
    for (int n = 0; n < kMaxNames; ++n) {
        const dirent* entry = readdir(listing);
        if (!entry)
            break;
        const QByteArray raw(entry->d_name);
        if (raw.startsWith('.') || QFile::encodeName(QFile::decodeName(raw)) == raw)
            continue; // hidden, or a name that text can give
        struct stat info { };
        if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (matchesWildcard(QFile::decodeName(raw), namePattern))
            found.append(escapedName(raw));
    }
    closedir(listing);
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace plukora
