#pragma once
// Whether a file in a watched folder may still be open for writing, for the cases where the system
// cannot say so by itself. On Windows the share modes answer for every account and over the network,
// and this object does nothing. On Linux the move and the read first ask the kernel for a lease, which
// it grants only to the file's owner (or a process with CAP_LEASE) and only on file systems that keep
// leases; where it refuses, they ask the folder's WriterCheck instead:
//
// - On a local disk it follows the folder's inotify events from the moment it was made: a file whose
//   creation it saw is held while some process, of any account, still has it open (every open counts,
//   since an event does not tell a reader from a writer), and is free once every open is closed.
// - A file it cannot follow that way (one that was there before the watch began, moved in from another
//   folder, or seen only after the event queue overflowed), and every file on a network mount, where
//   inotify sees the writers of this machine only, is free once its size, modification time and change
//   time have stayed the same for the quiet interval. A file whose times are already that old is free
//   at once, so a file that was closed before the service found it does not wait.
//
// The service keeps one WriterCheck per watched folder for as long as it runs. While one exists for a
// folder, readFileDenyingWriters* of a file in that folder consults it as well.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace plukora {

class WriterCheck {
public:
    // Longer than the attribute caches of network clients (NFS revalidates a changing file's
    // attributes after 3 s by default), so that a cached look cannot pass for a quiet file.
    static constexpr std::chrono::milliseconds kDefaultQuiet{5000};

    explicit WriterCheck(const QString& nativeFolder, std::chrono::milliseconds quiet = kDefaultQuiet);
    ~WriterCheck();
    WriterCheck(const WriterCheck&) = delete;
    WriterCheck& operator=(const WriterCheck&) = delete;

    QString folder() const { return m_folder; }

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

    // Called by the move after it renamed a file it judged free, so that the later read of the moved
    // file does not take the rename's new change time for a writer.
    void noteMovedIn(const QString& nativePath);

    // The check of the folder that holds `nativePath`, if the process has one; else null.
    static WriterCheck* forFileIn(const QString& nativePath);

private:
    struct State;
    QString m_folder;
    std::unique_ptr<State> m_state;
};

namespace testing_seam {
// Makes every lease request of this process fail with `error` (EINVAL, as a file system without leases
// answers, or EACCES, as for a file of another account), or ask the kernel again with 0.
void refuseLeases(int error);
int leaseRefusal();
} // namespace testing_seam

} // namespace plukora
