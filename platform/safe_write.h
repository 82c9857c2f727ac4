#pragma once
// Writing a file whole into a folder whose entries someone else may have planted. This is the
// program's one way to write and replace a file: the answer files, the record of the running script
// and the tax office's files all go through it.
#include <QByteArray>
#include <QString>

namespace plukora {

enum class Durability {
    Cached, // the system writes the file out when it likes
    SyncedToDisk, // the file, then the folder's entry, are on the disk before the call returns
};

// Writes `content` as the file at `path`. The bytes go to a new file beside it under a short hidden
// name of its own (temporaryNameFor, below), created afresh and never opened through an entry that
// already exists, which then takes the name's place in one step. So whatever stands under the name, a file, a
// pipe or a symbolic link (dangling or not), is replaced and a link is never followed; and the name holds
// either what it held before or the whole content, never part of it. Every write and the close are checked,
// so a full disk or a refused write fails here. On failure `error` holds the system's reason and nothing new
// is left in the folder.
bool writeFileReplacing(const QString& path, const QByteArray& content, QString& error,
                        Durability durability = Durability::Cached);

// The hidden name beside the target that writeFileReplacing tries first for a target named
// `targetFileName`: ".plukora-<16 hex digits>.tmp" (so that it fits wherever the target's name fits),
// the digits fixed for each target name. Whatever already stands under it (a file, a link, a pipe,
// left by a crash or planted) is passed by, neither opened nor removed, and the write goes on under
// names of the same form with random digits, which cannot be known beforehand.
QString temporaryNameFor(const QString& targetFileName);

// Writing a file in two steps, for a writer that must know after a crash whether the file took its
// place. stageFileBeside writes `content` whole and on the disk under the hidden name
// stagedNameFor(path) beside `path` (replacing whatever stood there, never following a link), and
// placeStagedFile then moves it onto `path` in one step, replacing whatever stands under that name, and
// makes the move durable. Between the two the writer records that the file is staged: after a crash, a
// staged file still there has not taken its place, and one that is gone has.
QString stagedNameFor(const QString& targetFileName);
bool stageFileBeside(const QString& path, const QByteArray& content, QString& error);
bool placeStagedFile(const QString& path, QString& error);

// Removes the first temporary file of a write to `path` that a crash left behind (a plain file under
// temporaryNameFor, beside the target); anything else under that name is left as it is. For a program
// that has just written `path` anew, or knows that no write to it is under way.
void removeLeftTemporary(const QString& path);

} // namespace plukora
