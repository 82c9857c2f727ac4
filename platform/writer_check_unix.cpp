#include "platform/writer_check.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace plukora {

namespace {

using Steady = std::chrono::steady_clock;

// File systems whose files other machines write as well: inotify sees only the writers of this one,
// and a lease only this machine's opens. FUSE is among them, since what is behind a FUSE mount (a
// remote host, another folder) can be written without passing through it.
bool isNetworkFileSystem(long type)
{
    static constexpr unsigned long kNetworkTypes[] = {
        0x6969, // NFS
        0x517B, // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x65735546, // FUSE
        0x01021997, // 9P
        0x00C36400, // Ceph
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x564C, // NCP
        0x01161970, // GFS2
        0x7461636F, // OCFS2
        0x0BD00BD0, // Lustre
    };
    const auto value = static_cast<unsigned long>(type) & 0xFFFFFFFFUL;
    return std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), value) != std::end(kNetworkTypes);
}

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

QPair<quint64, quint64> idKey(const struct stat& info)
{
    return {static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file's name in the folder and the identity of the folder it is in.
struct Place {
    QByteArray name;
    FileId folder;
    bool folderKnown = false;
};

Place placeOf(const QByteArray& path)
{
    Place place;
    const qsizetype cut = path.lastIndexOf('/');
    place.name = path.mid(cut + 1);
    const QByteArray folder = cut < 0 ? QByteArray(".") : cut == 0 ? QByteArray("/") : path.left(cut);
    struct stat info { };
    if (stat(folder.constData(), &info) == 0) {
        place.folder = {info.st_dev, info.st_ino};
        place.folderKnown = true;
    }
    return place;
}

// More entries than a watched folder holds; past it the oldest knowledge is dropped, never kept growing.
constexpr qsizetype kMaxEntries = 100'000;
// One drain reads at most this many buffers; whatever is left waits for the next call.
constexpr int kMaxReadsPerDrain = 64;
// Names of closed files kept for the wake until it runs; a wake needs only one of them.
constexpr size_t kMaxClosedNames = 1024;

} // namespace

struct WriterCheck::State {
    // What the events say about a name: how many opens are not closed yet, and whether the file was
    // made while the folder was followed (only then do the counts cover every open).
    struct Entry {
        int opens = 0;
        bool known = false;
    };
    // A file judged by the quiet interval: how it looked when first seen so, and since when.
    struct Look {
        FileId id;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        Steady::time_point since;
    };
    // A file we moved in ourselves after judging it free: a rename changes the change time, not the
    // content, so the same inode, size and modification time mean it is still as we judged it.
    struct MovedIn {
        off_t size = 0;
        timespec modified{};
    };

    // The service asks from its own thread; a read of a file of the folder may come from another one.
    std::mutex mutex;
    QByteArray folder;
    std::chrono::milliseconds quiet;
    int inotify = -1;
    int watch = -1;
    FileId folderId;
    bool network = false;
    QHash<QByteArray, Entry> entries;
    QHash<quint32, Entry> movingOut; // by the rename's cookie, until the other half of the rename comes
    QHash<QByteArray, Look> looks;
    QHash<QPair<quint64, quint64>, MovedIn> movedIn; // by device and inode
    // Since when the events have been followed without a gap: the start of the watch, or the last
    // time opens went unseen (an overflow of the queue). Only a quiet interval from then on counts.
    const Clock* clock = nullptr;
    Steady::time_point followedSince;

    // The wake: who learns of closes after writing, and the names not told yet.
    std::function<void(const QString&)> closed;
    std::unique_ptr<QSocketNotifier> notifier;
    std::vector<QByteArray> closedNames;
    bool tellPosted = false;

    ~State()
    {
        notifier.reset(); // before the descriptor it watches
        if (inotify >= 0)
            close(inotify);
    }

    void forgetEvents()
    {
        entries.clear();
        movingOut.clear();
        followedSince = clock->steadyNow();
    }

    void dropWatch()
    {
        if (watch >= 0)
            inotify_rm_watch(inotify, watch);
        watch = -1;
        forgetEvents();
    }

    void ensureWatch()
    {
        if (watch >= 0)
            return;
        struct stat info { };
        if (stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return;
        struct statfs system { };
        network = statfs(folder.constData(), &system) == 0 && isNetworkFileSystem(system.f_type);
        if (inotify < 0) {
            inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (inotify < 0)
                return;
        }
        constexpr uint32_t kEvents = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_FROM
                                     | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR
                                     | IN_EXCL_UNLINK;
        watch = inotify_add_watch(inotify, folder.constData(), kEvents);
        if (watch < 0)
            return;
        folderId = {info.st_dev, info.st_ino};
        forgetEvents();
    }

    void take(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Opens were missed: nothing the counts say holds any more, and a file whose writer opened
            // it meanwhile has only its quiet interval from now on to speak for it.
            forgetEvents();
            return;
        }
        if (event.wd != watch)
            return; // left over from a watch given up already
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            dropWatch(); // the folder is gone or elsewhere; the next question watches it anew
            return;
        }
        if (event.len == 0 || (event.mask & IN_ISDIR))
            return;
        const QByteArray name(event.name, static_cast<qsizetype>(qstrnlen(event.name, event.len)));
        if (event.mask & IN_CREATE) {
            entries[name] = {0, true};
        } else if (event.mask & IN_OPEN) {
            ++entries[name].opens;
        } else if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            // The close of an open from before the watch began is one the count never had.
            Entry& entry = entries[name];
            entry.opens = std::max(0, entry.opens - 1);
            if ((event.mask & IN_CLOSE_WRITE) && closed && closedNames.size() < kMaxClosedNames)
                closedNames.push_back(name);
        } else if (event.mask & IN_MOVED_FROM) {
            const auto found = entries.constFind(name);
            if (movingOut.size() >= kMaxEntries)
                movingOut.clear();
            movingOut.insert(event.cookie, found != entries.cend() ? *found : Entry{});
            entries.remove(name);
        } else if (event.mask & IN_MOVED_TO) {
            // Renamed within the folder: the file keeps what is known of it. Moved in from elsewhere:
            // its opens are unknown.
            const auto from = movingOut.constFind(event.cookie);
            entries[name] = from != movingOut.cend() ? *from : Entry{};
            movingOut.remove(event.cookie);
        } else if (event.mask & IN_DELETE) {
            entries.remove(name);
        }
        if (entries.size() > kMaxEntries)
            forgetEvents();
    }

    // Reads the queue empty (up to a bound), also after the watch was given up, so that a notifier on
    // the descriptor never finds it readable for ever.
    void drain()
    {
        if (inotify < 0)
            return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
            const ssize_t got = read(inotify, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                return; // EAGAIN: nothing more for now
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                take(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Whether the file has stayed the same for the quiet interval, or is that old already, and the
    // events have been followed without a gap for as long.
    bool quietEnough(const QByteArray& key, const struct stat& info)
    {
        // The file system's stamps count from the same epoch as the wall clock.
        const std::chrono::nanoseconds wall = std::chrono::milliseconds(clock->now().toMSecsSinceEpoch());
        const auto age = [&](const timespec& t) {
            return wall - (std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
        };
        const Steady::time_point seen = clock->steadyNow();
        const bool followedLongEnough = seen - followedSince >= quiet;
        if (followedLongEnough && age(info.st_ctim) >= quiet && age(info.st_mtim) >= quiet) {
            looks.remove(key);
            return true;
        }
        const FileId id{info.st_dev, info.st_ino};
        const auto found = looks.find(key);
        if (found == looks.end() || !(found->id == id) || found->size != info.st_size
            || !sameTime(found->modified, info.st_mtim) || !sameTime(found->changed, info.st_ctim)) {
            if (looks.size() >= kMaxEntries)
                looks.clear();
            looks.insert(key, {id, info.st_size, info.st_mtim, info.st_ctim, seen});
            return false;
        }
        if (seen - found->since < quiet || !followedLongEnough)
            return false;
        looks.erase(found);
        return true;
    }

    // After a drain: the closes it found are told on the wake's own thread, outside the lock.
    void postTell()
    {
        if (closedNames.empty() || !notifier || tellPosted)
            return;
        tellPosted = true;
        QMetaObject::invokeMethod(
            notifier.get(), [this] { tell(); }, Qt::QueuedConnection);
    }

    void tell()
    {
        std::vector<QByteArray> names;
        std::function<void(const QString&)> told;
        {
            const std::lock_guard lock(mutex);
            names.swap(closedNames);
            tellPosted = false;
            told = closed;
        }
        for (const QByteArray& name : names)
            told(QFile::decodeName(name));
    }
};

WriterCheck::WriterCheck(const QString& nativeFolder, std::chrono::milliseconds quiet, const Clock& clock,
                         Leases leases)
    : m_folder(nativeFolder)
    , m_leases(leases)
    , m_state(std::make_unique<State>())
{
    m_state->folder = QFile::encodeName(nativeFolder);
    while (m_state->folder.size() > 1 && m_state->folder.endsWith('/'))
        m_state->folder.chop(1);
    m_state->quiet = quiet;
    m_state->clock = &clock;
    m_state->followedSince = clock.steadyNow(); // without a watch, from the check's start
    m_state->ensureWatch();
}

WriterCheck::~WriterCheck() = default;

bool WriterCheck::followsEvents() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->watch >= 0;
}

bool WriterCheck::mayBeHeldForWriting(const QString& nativePath)
{
    State& state = *m_state;
    const std::lock_guard lock(state.mutex);
    state.ensureWatch();
    state.drain();
    state.postTell();

    const QByteArray path = QFile::encodeName(nativePath);
    struct stat info { };
    if (lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false; // nothing to write to; the caller finds out what it is
    const Place place = placeOf(path);
    const bool inFolder = place.folderKnown && state.watch >= 0 && place.folder == state.folderId;
    if (inFolder) {
        const auto entry = state.entries.constFind(place.name);
        if (entry != state.entries.cend() && entry->opens > 0)
            return true;
        if (entry != state.entries.cend() && entry->known && !state.network) {
            state.looks.remove(path);
            return false;
        }
    }
    const auto moved = state.movedIn.constFind(idKey(info));
    if (moved != state.movedIn.cend() && moved->size == info.st_size
        && sameTime(moved->modified, info.st_mtim))
        return false;
    return !state.quietEnough(path, info);
}

void WriterCheck::readEvents()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->ensureWatch();
    m_state->drain();
    m_state->postTell();
}

bool WriterCheck::othersWriteUnseen() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->network;
}

void WriterCheck::onWrittenAndClosed(std::function<void(const QString& name)> closed)
{
    State& state = *m_state;
    const std::lock_guard lock(state.mutex);
    state.closed = std::move(closed);
    state.ensureWatch();
    if (state.notifier || state.inotify < 0)
        return;
    state.notifier = std::make_unique<QSocketNotifier>(state.inotify, QSocketNotifier::Read);
    QObject::connect(state.notifier.get(), &QSocketNotifier::activated, state.notifier.get(), [&state] {
        {
            const std::lock_guard lock(state.mutex);
            state.ensureWatch();
            state.drain();
        }
        state.tell();
    });
}

void WriterCheck::noteMovedIn(const QString& nativePath)
{
    State& state = *m_state;
    const std::lock_guard lock(state.mutex);
    const QByteArray path = QFile::encodeName(nativePath);
    struct stat info { };
    if (lstat(path.constData(), &info) != 0)
        return;
    if (state.movedIn.size() >= 256)
        state.movedIn.clear();
    state.movedIn.insert(idKey(info), {info.st_size, info.st_mtim});
}

bool WriterCheck::holdsFolderOf(const QString& nativePath) const
{
    const Place place = placeOf(QFile::encodeName(nativePath));
    struct stat info { };
    // m_state->folder is set once, at construction; the folder itself is looked at anew, since it may
    // have been made or replaced since.
    return place.folderKnown && stat(m_state->folder.constData(), &info) == 0
           && place.folder == FileId{info.st_dev, info.st_ino};
}

} // namespace plukora
