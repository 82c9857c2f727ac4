#pragma once
// A small disk that really fills up: a tmpfs of a few hundred kilobytes, mounted in a mount namespace
// of the test's own, so that nothing of it is seen outside the test, and filled or emptied at will.
//
// The namespace is the calling thread's alone (a thread that unshares its mount namespace takes its
// own file system context with it): the test's thread and the programs it starts from then on see the
// tmpfs; the threads that ran before (a simulator's, say) keep the machine's view. Mounting needs root.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {

class PrivateTmpfs {
public:
    // Mounts a tmpfs of `bytes` on the folder `mountPoint`, which must exist; whatever it held is hidden
    // while the tmpfs is there. unavailable() says why when it could not be.
    PrivateTmpfs(const QString& mountPoint, qint64 bytes)
        : m_mountPoint(QFile::encodeName(mountPoint))
    {
        if (geteuid() != 0) {
            m_unavailable = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        m_machineView = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_machineView < 0) {
            m_unavailable = why("the mount namespace cannot be opened");
            return;
        }
        if (unshare(CLONE_NEWNS) != 0) {
            m_unavailable = why("no mount namespace of its own (unshare)");
            return;
        }
        // Private before anything is mounted: a mount that propagated back would show on the machine.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_unavailable = why("the mounts cannot be made private");
            leave();
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (mount("tmpfs", m_mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0) {
            m_unavailable = why("no tmpfs can be mounted");
            leave();
            return;
        }
        m_mounted = true;
    }
    ~PrivateTmpfs()
    {
        if (m_mounted)
            umount2(m_mountPoint.constData(), MNT_DETACH);
        leave();
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    // Empty when the tmpfs is mounted.
    const QString& unavailable() const { return m_unavailable; }

    // Writes the file `path` (on the tmpfs) until the tmpfs has no room left: what remains is the
    // unused ends of the pages its other files already have. False when it could not be filled.
    static bool fill(const QString& path)
    {
        const int fd
            = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(64 * 1024, 'f');
        int error = 0;
        // The last write that fits only in part is taken short; the one after it fails.
        while (write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) > 0) { }
        if (errno != ENOSPC)
            error = errno;
        close(fd);
        return error == 0;
    }

    // How many more bytes the file at `path` takes without a new page: the room at the end of its last.
    static qint64 roomInLastPage(const QString& path)
    {
        struct stat info { };
        if (stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return qMax<qint64>(0, static_cast<qint64>(info.st_blocks) * 512 - static_cast<qint64>(info.st_size));
    }

private:
    QString why(const char* what) const
    {
        return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                            QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Back to the machine's view of the mounts; the private namespace ends with its last member.
    void leave()
    {
        if (m_machineView < 0)
            return;
        setns(m_machineView, CLONE_NEWNS);
        close(m_machineView);
        m_machineView = -1;
    }

    QByteArray m_mountPoint;
    QString m_unavailable;
    int m_machineView = -1;
    bool m_mounted = false;
};

} // namespace plukora::test
