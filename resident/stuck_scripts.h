#pragma once
// Dropped scripts that the service could not take: held open by their writer, unreadable, waiting for
// the working file name, named in bytes the file system's encoding cannot show, or waiting for a link
// to the register that cannot be opened. Each is told once in the operator log once it has been stuck for
// a minute, with the reason it is stuck for then, whatever other reasons held it before (a lost link
// is told in other words as the link's trouble changes: its tty gone, then its link, then the tty
// taken without it), and again only when the reason changes and the new one has held for a minute.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace plukora {

class StuckScripts {
public:
    static constexpr qint64 kPatienceMs = 60 * 1000;

    // Notes that `name` could not be taken at `when` because of `reason`. Returns the log text when it
    // has now been stuck for longer than the patience, once; after that, once for each new reason that
    // has held for longer than the patience.
    std::optional<QString> notTaken(const QString& name, const QString& reason, const QDateTime& when);
    // Forgets a script that was taken.
    void taken(const QString& name);
    // Forgets every script not in `present` (gone from the folder).
    void keepOnly(const QStringList& present);

private:
    struct Stuck {
        QString reason;
        QDateTime since; // of this reason
        QDateTime stuckSince; // of the first reason, while none has been told
        bool told = false; // this reason
        bool toldBefore = false; // any reason
    };
    QHash<QString, Stuck> m_stuck;
};

} // namespace plukora
