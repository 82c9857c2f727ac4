#pragma once
// Renaming a file onto a name that must not exist, on POSIX systems, whatever the file system offers.
#include <QByteArray>

namespace plukora {

// Renames `from` to `to` without ever replacing `to`: 0, or the errno of the failure (EEXIST when `to`
// exists). Where the file system cannot rename that way, a hard link followed by the removal of the
// old name gives the same guarantee (link refuses an existing name), and where a hard link is refused
// too (a file of another account under protected hard links, a FUSE mount), an empty file of our own
// holds the name and is renamed over.
int renameNoReplace(const QByteArray& from, const QByteArray& to);

} // namespace plukora
