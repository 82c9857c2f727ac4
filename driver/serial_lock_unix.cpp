#include "driver/serial_lock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora {

namespace {

// A lock file that is still empty may be one that its maker has just created and not yet written;
// only an older empty one is taken for a leftover.
constexpr qint64 kFreshLockMs = 5000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The short name the kernel keeps for a process, where it can be read.
QString programName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

struct Holder {
    enum Kind { None, Live, Stale, Unknown } kind = None;
    pid_t pid = 0;
    QString why; // for Unknown
    dev_t dev = 0; // the file read, so that only that one is removed when stale
    ino_t ino = 0;
};

// What a lock file found at `path` says. Read without following a link and without blocking (the lock
// folders are shared by every account, /tmp most of all); anything but a plain file is no lock of any
// serial program and counts as stale.
Holder readHolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        if (errno == ELOOP) {
            struct stat link { };
            ::lstat(name.constData(), &link);
            return {Holder::Stale, 0, {}, link.st_dev, link.st_ino};
        }
        return {Holder::Unknown, 0, QStringLiteral("it cannot be read: %1").arg(systemError(errno))};
    }
    struct stat info { };
    char text[64] = {};
    ssize_t size = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size < 0)
        return {Holder::Stale, 0, {}, info.st_dev, info.st_ino};

    // The pid as UUCP writes it (ten digits, right-aligned) or as some programs do (left-aligned,
    // with more lines after it).
    const char* at = text;
    while (*at == ' ' || *at == '\t')
        ++at;
    long pid = 0;
    while (*at >= '0' && *at <= '9' && pid < 1'000'000'000)
        pid = pid * 10 + (*at++ - '0');
    if (pid <= 0) {
        const qint64 ageMs = QDateTime::currentMSecsSinceEpoch() - qint64(info.st_mtime) * 1000;
        if (size == 0 && ageMs < kFreshLockMs)
            return {Holder::Unknown, 0, QStringLiteral("it is being made just now")};
        return {Holder::Stale, 0, {}, info.st_dev, info.st_ino};
    }
    // EPERM: the process runs, under another account.
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
        return {Holder::Live, pid_t(pid), {}};
    return {Holder::Stale, pid_t(pid), {}, info.st_dev, info.st_ino};
}

// Removes the stale lock that was read, unless another program has put a fresh one in its place since:
// two programs that find one stale lock must not have the second remove the first's new one.
bool removeStale(const QString& path, const Holder& holder)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat now { };
    if (::lstat(name.constData(), &now) != 0)
        return errno == ENOENT;
    if (now.st_dev != holder.dev || now.st_ino != holder.ino)
        return true; // replaced: looked at again in the next round
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

QStringList lockFolders(const QStringList& given)
{
    const QStringList candidates
        = given.isEmpty()
              ? QStringList{QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp")}
              : given;
    // /var/lock is a link to /run/lock on most systems: one folder, looked at once.
    QStringList folders;
    for (const QString& folder : candidates) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty() && QFileInfo(real).isDir() && !folders.contains(real))
            folders.append(real);
    }
    return folders;
}

} // namespace

QString SerialDeviceLock::fileName(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : QFileInfo(device).fileName();
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

SerialDeviceLock::SerialDeviceLock(QString path, quint64 dev, quint64 ino)
    : m_path(std::move(path))
    , m_dev(dev)
    , m_ino(ino)
{
}

SerialDeviceLock::~SerialDeviceLock()
{
    // Only the file this lock made: one that replaced it (after someone took ours for stale) stays.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info { };
    if (::lstat(name.constData(), &info) == 0 && quint64(info.st_dev) == m_dev
        && quint64(info.st_ino) == m_ino)
        ::unlink(name.constData());
}

SerialDeviceLock::Taken SerialDeviceLock::take(const QString& device, const QStringList& givenFolders)
{
    const QStringList folders = lockFolders(givenFolders);
    if (folders.isEmpty())
        return {nullptr, QStringLiteral("no folder for the lock of %1").arg(device)};
    const QString name = fileName(device);
    const pid_t self = ::getpid();
    char content[16];
    std::snprintf(content, sizeof content, "%10ld\n", long(self));

    QSet<QString> stuck; // folders where a stale lock of another account blocks the name
    QString stuckWhy;
    // A few rounds: another program may make or drop its lock between our look and our create.
    for (int round = 0; round < 3; ++round) {
        for (const QString& folder : folders) {
            const QString path = folder + u'/' + name;
            const Holder holder = readHolder(path);
            switch (holder.kind) {
            case Holder::None: break;
            case Holder::Live: {
                if (holder.pid == self)
                    return {nullptr,
                            QStringLiteral("%1 is already open in this program (lock %2)").arg(device, path)};
                const QString program = programName(holder.pid);
                return {nullptr, QStringLiteral("%1 is in use by %2pid %3 (lock %4)")
                                     .arg(device, program.isEmpty() ? QString() : program + u' ')
                                     .arg(holder.pid)
                                     .arg(path)};
            }
            case Holder::Unknown:
                return {
                    nullptr,
                    QStringLiteral("%1 has a lock %2 of unknown holder: %3").arg(device, path, holder.why)};
            case Holder::Stale:
                // A stale lock this account may not remove (another account's, in the shared folder)
                // keeps nobody out; ours then goes into the next folder, where every program of ours
                // looks too.
                if (!removeStale(path, holder)) {
                    const int error = errno;
                    const QString left
                        = holder.pid > 0 ? QStringLiteral(" left by pid %1").arg(holder.pid) : QString();
                    stuck.insert(folder);
                    stuckWhy = QStringLiteral("%1 has a stale lock %2%3 that this account cannot remove "
                                              "(%4); its owner or root can")
                                   .arg(device, path, left, systemError(error));
                }
                break;
            }
        }

        for (const QString& folder : folders) {
            if (stuck.contains(folder) || ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
                continue;
            const QString path = folder + u'/' + name;
            const QByteArray encoded = QFile::encodeName(path);
            const int fd
                = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                if (errno == EEXIST)
                    break; // made meanwhile: look again
                continue;
            }
            // Readable by every account, whatever the umask: the others must see who holds the device.
            ::fchmod(fd, 0644);
            struct stat info { };
            const bool written = ::write(fd, content, std::strlen(content)) == ssize_t(std::strlen(content))
                                 && ::fstat(fd, &info) == 0;
            ::close(fd);
            if (!written) {
                ::unlink(encoded.constData());
                return {nullptr, QStringLiteral("cannot write the lock %1 of %2").arg(path, device)};
            }
            return {std::unique_ptr<SerialDeviceLock>(
                        new SerialDeviceLock(path, quint64(info.st_dev), quint64(info.st_ino))),
                    QString()};
        }
    }
    return {nullptr,
            QStringLiteral("cannot make a lock for %1 in %2").arg(device, folders.join(QLatin1String(", ")))};
}

} // namespace plukora
