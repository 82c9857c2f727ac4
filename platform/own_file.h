#pragma once
// The files the program keeps for itself in folders that other programs may write to (the record of
// the running script, the folder lock, the log, the answers, the working script file). Whatever stands
// under one of those names may have been planted there: a link to a file elsewhere, a pipe that would
// block the first read, a folder. These services never follow a link and never wait on an open; an
// entry that is no plain file is reported by its kind, so that the caller sets it aside and goes on.
#include "platform/file_services.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace plukora {

enum class EntryKind {
    Missing, // nothing under the name
    File, // a plain file
    Link, // a symbolic link (or, on Windows, any reparse point), dangling or not
    Pipe,
    Folder,
    Socket,
    Device,
    Unreadable, // a plain file this account may not open
    Other, // there, but not to be looked at (a folder on the way without permission, say)
};

// One word for the kind, as the name of a set-aside entry and the log show it: "link", "pipe", ...
QString entryKindWord(EntryKind kind);

// What stands under `nativePath`, looked at without following a link and without opening it.
EntryKind entryKindAt(const QString& nativePath);

struct OwnFileContents {
    FileStatus status;
    EntryKind kind = EntryKind::Missing; // what was found; File when the bytes were read
    QByteArray bytes;
};

// Reads a small file of the program's own whole. The open follows no link and never waits (a pipe
// opens at once and is refused), and only a plain file is read. A file longer than `maxBytes` is none
// of ours: it fails as Other. Never throws.
OwnFileContents readOwnFile(const QString& nativePath, qint64 maxBytes);

struct OwnFileAppend {
    FileStatus status;
    EntryKind kind = EntryKind::Missing; // what stood under the name; File when the bytes were written
    // How many of the bytes, from the first, are in the file: short of all of them when a write
    // stopped partway (a disk that filled up).
    qint64 written = 0;
};

// Appends `bytes` to the file at `nativePath`, creating it (readable by all) when there is none. The
// open follows no link and never waits, and only a plain file is written: whatever else is found is
// reported in `kind`, untouched. Never throws.
OwnFileAppend appendToOwnFile(const QString& nativePath, const QByteArray& bytes);

// The size of the plain file at `nativePath`; -1 when there is no plain file there. Follows no link.
qint64 ownFileSize(const QString& nativePath);

// Moves whatever stands under `nativePath` aside, without opening it or following it, to
// "<name>.<kind word>.<yyyyMMdd-hhmmsszzz>" in the same folder ("-2", "-3" ... after it when that name
// is taken), so that the name is free for the program's own file again and nothing planted is lost.
// Returns the new path; empty when nothing could be moved, with `status` saying why. Where the system
// can tell, an entry that changed between the look and the move (another program's own file that
// took the name meanwhile) is put back.
QString setAsideEntry(const QString& nativePath, EntryKind kind, const QDateTime& when,
                      FileStatus* status = nullptr);

namespace own_file_detail {
// Who the entry under `nativePath` is (device and file number), without following it; empty where the
// system cannot say. Built per OS.
QByteArray entryIdentity(const QString& nativePath);
} // namespace own_file_detail

} // namespace plukora
