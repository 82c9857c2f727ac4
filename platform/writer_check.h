#pragma once
// Whether a file in a watched folder may still be open for writing, for the cases where the system
// cannot say so by itself. On Windows the share modes answer for every account and over the network,
// and this object does nothing. On Linux the move and the read first ask the kernel for a lease, which
// it grants only to the file's owner (or a process with CAP_LEASE) and only on file systems that keep
// leases; where it refuses, they ask the folder's WriterCheck instead. On a network share or a FUSE
// mount they ask it even where the lease was granted: the lease covers this machine's opens only,
// not those of other machines or of the folder behind the mount.
//
// - On a local disk it follows the folder's inotify events from the moment it was made: a file whose
//   creation it saw is held while some process, of any account, still has it open (every open counts,
//   since an event does not tell a reader from a writer), and is free once every open is closed.
// - A file it cannot follow that way (one that was there before the watch began, moved in from another
//   folder, or that was there when the event queue overflowed), and every file on a network share or
//   a FUSE mount, where inotify sees the writers of this machine only, is free once its size,
//   modification time and change time have stayed the same for the quiet interval, and the events
//   have been followed without a gap for the quiet interval as well: a writer that opened the file
//   before the watch began, or while the queue overflowed, made no event, so only a quiet interval
//   measured from then on speaks for it. Past that, a file whose times are that old already is free
//   at once, so a file that was closed long before the service found it does not wait.
//
// What no event shows is a writer that opened the file unseen (before the watch, during an overflow,
// or on another machine) and then pauses for longer than the quiet interval: such a file is taken
// as it stands. Writers that write a script whole under another name and then rename it are safe
// everywhere.
//
// The service keeps one WriterCheck per watched folder for as long as it runs, and hands it to the
// move and to the reads of the folder's files (see file_services.h).
#include "platform/clock.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace plukora {

class WriterCheck {
public:
    // Longer than the attribute caches of network clients (NFS revalidates a changing file's
    // attributes after 3 s by default), so that a cached look cannot pass for a quiet file.
    static constexpr std::chrono::milliseconds kDefaultQuiet{5000};

    // How the move and the read judged by this check take their leases (Linux).
    enum class Leases {
        // Asked of the kernel, which grants or refuses each.
        Asked,
        // Taken as refused, the way a file system that keeps no leases refuses them (EINVAL): for a
        // folder known to be on one, and for a test that stands in for one.
        RefusedAsUnsupported,
    };

    // `clock` must outlive the check. Its steady reading measures the intervals the check sees for
    // itself (how long a file has looked the same, how long the events have been followed); its wall
    // time is what the ages of a file's times are measured against.
    explicit WriterCheck(const QString& nativeFolder, std::chrono::milliseconds quiet = kDefaultQuiet,
                         const Clock& clock = systemClock(), Leases leases = Leases::Asked);
    ~WriterCheck();
    WriterCheck(const WriterCheck&) = delete;
    WriterCheck& operator=(const WriterCheck&) = delete;

    QString folder() const { return m_folder; }
    Leases leases() const { return m_leases; }

    // Whether `nativePath` names an entry of the folder itself (the same folder on the disk, by
    // whatever path): only those does the check judge for a read.
    bool holdsFolderOf(const QString& nativePath) const;

    // Whether the file may still be open for writing by some process, judged without a lease. A file
    // outside the folder is judged by the quiet interval alone; a missing file is not held.
    bool mayBeHeldForWriting(const QString& nativePath);

    // Whether the folder's events are being followed (false on Windows, where nothing is needed, and
    // where inotify is not available or the folder does not exist yet; it is tried again each time).
    bool followsEvents() const;

    // Takes in the folder's events so far. The move and the read call it right before they open a file
    // of the folder: inotify merges an event with an identical one still waiting in the queue, so an
    // open of ours right after a writer's open would otherwise count as one open, and our close would
    // then look like the writer's.
    void readEvents();

    // Whether the folder is on a file system that others write without this machine's kernel seeing
    // it (a network share, a FUSE mount): there a granted lease does not show that nobody writes.
    bool othersWriteUnseen() const;

    // From now on the folder's events are read as they come, on the event loop of the calling thread,
    // and `closed` is called with the name of each file of the folder that some program closes after
    // writing it (an early sign that a held script may be free). Nothing on Windows.
    void onWrittenAndClosed(std::function<void(const QString& name)> closed);

    // Called by the move after it renamed a file it judged free, so that the later read of the moved
    // file does not take the rename's new change time for a writer.
    void noteMovedIn(const QString& nativePath);

private:
    struct State;
    QString m_folder;
    Leases m_leases;
    std::unique_ptr<State> m_state;
};

} // namespace plukora
