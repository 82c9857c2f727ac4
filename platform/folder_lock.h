#pragma once
// The lock by which one program claims a watched folder while it serves it, so that two programs never
// take scripts from the same folder. It is a hidden file in the folder that the holder keeps locked
// and that names the holder; the system lets the lock go when the holder ends, however it ends, so a
// crash leaves nothing to clean up by hand.
#include "platform/file_services.h"
#include "platform/own_file.h"

#include <QString>

namespace plukora {

// Hidden: the folder search never returns it.
inline constexpr const char* kFolderLockName = ".plukora.lock";

// How this process describes itself in a lock it takes, for the program that finds the folder held:
// "<program> on COM <comPort> (process <id> on <host>)". `program` names the program and, for a job,
// what it runs.
QString folderHolderDescription(const QString& program, const QString& comPort);

enum class FolderLockState {
    Held, // this program holds the folder
    HeldByOther, // another program holds it; `holder` says which
    NoFolder, // there is no such folder (or something else stands where it should be)
    // Something that is no lock stands under the lock's name (a link, a pipe, a folder, a file this
    // account may not open that nobody holds locked); `planted` says what. Nothing was opened through
    // it. Once it is set aside, the next claim makes a lock of its own.
    Planted,
    Unavailable, // no lock could be made there for another reason (no right to create the file, say)
};

struct FolderLockOutcome {
    FolderLockState state = FolderLockState::Unavailable;
    QString holder; // HeldByOther: the other holder's own description, as it wrote it
    FileStatus status; // NoFolder, Planted, Unavailable: why
    EntryKind planted = EntryKind::Missing; // Planted: what stands under the name
};

class FolderLock {
public:
    // `name`: the lock file's name in the folder it claims.
    explicit FolderLock(QString name = QString::fromLatin1(kFolderLockName))
        : m_name(std::move(name))
    {
    }
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Claims `nativeFolder` and writes `description` into the lock file for whoever finds it held.
    // A lock on another folder is let go first; asking again for the folder already held only says so,
    // and writes the description there if it could not be written whole before.
    // The lock file is opened without following a link and without waiting, and only a plain file
    // counts as a lock: anything else is reported as Planted and left as it is.
    FolderLockOutcome take(const QString& nativeFolder, const QString& description);
    void release();

    bool held() const { return m_handle != kNoHandle; }
    // Whether the file this program holds locked is still the one under the lock's name. A lock file
    // moved away or replaced no longer keeps other programs out, so the holder lets it go.
    bool stillInPlace() const;
    const QString& folder() const { return m_folder; }

private:
    static constexpr long long kNoHandle = -1;
    QString m_name;
    long long m_handle = kNoHandle; // a descriptor or a Windows handle, whichever the system gives
    QString m_folder;
    // The description the lock file could not take when it was claimed (a full disk): written at the
    // next take() of the same folder, until it goes in whole.
    QByteArray m_unwrittenDescription;
};

} // namespace plukora
