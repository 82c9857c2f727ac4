#pragma once
// File services with Windows semantics that the program relies on, built per OS. Each service reports
// how it ended in a FileStatus instead of raising, so that callers decide whether a failure is an error,
// a reason to wait, or no matter at all.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

namespace plukora {

class WriterCheck;

enum class FileFault {
    None,
    NotFound,
    // Another program holds the file in a way that forbids what was asked (open for writing, say).
    InUse,
    // The target of a move already exists.
    AlreadyExists,
    Other,
};

struct FileStatus {
    FileFault fault = FileFault::None;
    int systemError = 0; // errno on POSIX systems, the last-error code on Windows; 0 when unknown

    bool ok() const { return fault == FileFault::None; }
    // A sentence for the operator that says why the service failed.
    QString reason() const;
};

struct FileContents {
    FileStatus status;
    QByteArray bytes;
};

// Reads a whole file the way Windows opens it for sharing reads only: other programs may read it
// meanwhile but not write it, and the read fails (InUse) while another program has the file open for
// writing, so that a file still being written is never taken half-done. Anything but a plain file (a
// folder, a pipe, a device) fails as Other without being opened. Where the system cannot tell by itself
// whether the file is being written (see WriterCheck), `writers` tells, when it is given and the file
// is in its folder; otherwise the file is read as it is.
FileContents readFileDenyingWriters(const QString& nativePath, WriterCheck* writers = nullptr);

// The same read, with the bytes handed to `take` piece by piece as they come off the file, so that a
// large file can be worked on while each piece is still in the processor's cache instead of being
// held whole first. `opened` learns the file's size once it is open, before the first piece. The
// pieces together are the file; how it is cut is up to the platform. `writers` as above.
FileStatus readFileDenyingWritersInPieces(const QString& nativePath,
                                          const std::function<void(qint64 size)>& opened,
                                          const std::function<void(QByteArrayView piece)>& take,
                                          WriterCheck* writers = nullptr);

// Moves a file onto a target that must not exist, atomically: AlreadyExists when it does (nothing is
// replaced), InUse while another program still holds the source open for writing, as Windows refuses
// to move such a file. A script that is still being written is therefore never moved half-done.
// Where the system cannot tell whether another program still writes the file, the file is moved.
FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath);

// Renames an entry of any kind (a plain file, a symbolic link, a pipe, a folder) onto a name that must
// not exist, without opening it or following it: for putting aside what cannot be moved as a file.
FileStatus moveEntryNoReplace(const QString& fromNativePath, const QString& toNativePath);
// The same move for a file of a watched folder: where the system cannot tell by itself, `writers`
// tells whether some process may still be writing the file, and then the move fails with InUse.
FileStatus moveFileNoReplace(const QString& fromNativePath, const QString& toNativePath,
                             WriterCheck& writers);

// Deletes a file; NotFound when there is none.
FileStatus deleteFile(const QString& nativePath);

struct FoundFiles {
    FileStatus status;
    QStringList names;
};

// The names of the plain files in `nativeFolder` whose names match `namePattern` (wildcards * and ?,
// compared without regard to case), read-only files included; hidden files and folders are skipped.
// Sorted by name without regard to case, the order in which Windows lists an NTFS folder. NotFound when
// the folder does not exist; any other failure to list it (no descriptors left, no right to read it)
// as Other with the system's code, so that a folder that cannot be read is never taken for an empty one.
FoundFiles listFiles(const QString& nativeFolder, const QString& namePattern);
// The names of listFiles, where a folder that cannot be listed counts as empty: for a look that only
// asks whether there may be work.
QStringList findFiles(const QString& nativeFolder, const QString& namePattern);

// The plain files of `nativeFolder` that match `namePattern` as findFiles matches, but whose names are
// not valid in the file system's encoding, so that no path given as text can name them (listFiles
// leaves them out, since every move or read of such a name would fail as NotFound). Each is
// shown as text for a log line: bytes that do not decode, control characters and backslashes as \xNN.
// Sorted by that text; empty where every name decodes (always on Windows, whose names are UTF-16).
QStringList findUndecodableNames(const QString& nativeFolder, const QString& namePattern);

} // namespace plukora
