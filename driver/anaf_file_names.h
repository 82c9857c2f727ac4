#pragma once
// The names under which the ANAF download writes a register's files: the register's own names, made
// safe for a folder on Linux and Windows and kept apart within one download.
#include <QHash>
#include <QSet>
#include <QString>

namespace plukora {

// Longest name, in bytes of UTF-8, that the download writes (before a " (n)" that keeps two apart).
// Linux counts a name's bytes in UTF-8 and Windows its UTF-16 units, which are never more: one bound
// serves both, and leaves room below the 255 of either for the numbering and a temporary name.
inline constexpr qsizetype kMaxAnafNameBytes = 200;

// The register's name for a file made safe to use inside the download folder on Linux and Windows: a
// plain file name, never a path (separators become "_"), no device name of Windows ("_CON.xml"), no
// leading or trailing dots or spaces, and at most kMaxAnafNameBytes, cut in the stem so that a short
// extension stays. Empty when nothing usable is left.
QString safeAnafFileName(const QString& deviceName);

// The names of one download kept apart: a name that another already uses, compared without regard
// to case (the folder may live on a file system that ignores case), becomes "stem (2).ext",
// "stem (3).ext", ... Each name costs about the same however many came before.
class DistinctNames {
public:
    QString take(const QString& name);

private:
    QSet<QString> m_taken; // case-folded
    QHash<QString, int> m_next; // case-folded name -> the number to try first for it
};

} // namespace plukora
