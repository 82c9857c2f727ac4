#include "platform/safe_write.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plukora {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A hidden name beside the target that nothing else uses yet; opened with O_EXCL, so that an entry
// planted under it in the meantime is refused rather than written through.
int createBeside(const QString& path, QByteArray& tempName, int& error)
{
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.path());
    const QByteArray name = QFile::encodeName(target.fileName());
    // A few tries: a clash with a name already there is a matter of chance, not of waiting.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        tempName = folder + "/." + name.left(200) + ".part-" + QByteArray::number(tag, 36);
        const int fd
            = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

bool writeAll(int fd, const QByteArray& content, int& error)
{
    const char* at = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        // A write that takes nothing and reports no error cannot make progress.
        if (written == 0) {
            error = EIO;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

} // namespace

bool writeFileReplacing(const QString& path, const QByteArray& content, QString& error)
{
    int failure = 0;
    QByteArray tempName;
    const int fd = createBeside(path, tempName, failure);
    if (fd < 0) {
        error = systemError(failure);
        return false;
    }
    bool ok = writeAll(fd, content, failure);
    // Some file systems (network shares, quotas) report a refused write only at the close. On Linux
    // the descriptor is gone even when close fails, so it is never closed twice.
    if (::close(fd) != 0 && ok && errno != EINTR) {
        failure = errno;
        ok = false;
    }
    // rename replaces the entry under the name, whatever it is, and never follows a link there.
    if (ok && ::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        failure = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tempName.constData());
        error = systemError(failure);
    }
    return ok;
}

} // namespace plukora
