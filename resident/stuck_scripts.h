#pragma once
// Dropped scripts that the service could not take: held open by their writer, unreadable, waiting for
// the working file name, named in bytes the file system's encoding cannot show, or waiting for a link
// to the register that cannot be opened. Each is told once in
// the operator log after it has been stuck for a minute for the same reason, and again only when the
// reason changes.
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
    // has now been stuck for longer than the patience for this same reason, once.
    std::optional<QString> notTaken(const QString& name, const QString& reason, const QDateTime& when);
    // Forgets a script that was taken.
    void taken(const QString& name);
    // Forgets every script not in `present` (gone from the folder).
    void keepOnly(const QStringList& present);

private:
    struct Stuck {
        QString reason;
        QDateTime since;
        bool told = false;
    };
    QHash<QString, Stuck> m_stuck;
};

} // namespace plukora
