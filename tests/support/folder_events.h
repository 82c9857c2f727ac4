#pragma once
// What another process does in one folder, seen as it happens (inotify): the files it creates, the
// names it renames a file to, and how often it opens the folder itself. A write that fails leaves
// nothing behind, but its created file, or its open of the folder, is seen.
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace plukora::test {

class FolderEvents {
public:
    explicit FolderEvents(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0
            && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                 IN_CREATE | IN_MOVED_TO | IN_OPEN)
                   < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderEvents()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool watching() const { return m_fd >= 0; }

    // How many files were created under a name that starts with `start`, up to now.
    int createdStartingWith(const QString& start)
    {
        readAll();
        int count = 0;
        for (auto it = m_created.cbegin(); it != m_created.cend(); ++it) {
            if (it.key().startsWith(start))
                count += it.value();
        }
        return count;
    }
    // How many times a file was renamed to `name`, up to now.
    int renamedTo(const QString& name)
    {
        readAll();
        return m_renamedTo.value(name);
    }

    // How many times the folder itself was opened (to list it, or to write a file in it relative to it),
    // up to now: this process's own opens count too.
    int folderOpened()
    {
        readAll();
        return m_folderOpened;
    }

private:
    void readAll()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        while (m_fd >= 0) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (event->mask & IN_CREATE)
                    ++m_created[name];
                if (event->mask & IN_MOVED_TO)
                    ++m_renamedTo[name];
                if ((event->mask & IN_OPEN) && name.isEmpty())
                    ++m_folderOpened;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd = -1;
    QMap<QString, int> m_created;
    QMap<QString, int> m_renamedTo;
    int m_folderOpened = 0;
};

} // namespace plukora::test
