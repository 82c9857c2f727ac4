#include "resident/stuck_scripts.h"

#include <QSet>

namespace plukora {

std::optional<QString> StuckScripts::notTaken(const QString& name, const QString& reason,
                                              const QDateTime& when)
{
    auto found = m_stuck.find(name);
    if (found == m_stuck.end()) {
        found = m_stuck.insert(name, Stuck{reason, when, when});
    } else if (found->reason != reason) {
        found->reason = reason;
        found->since = when;
        found->told = false;
    }
    // Before its first line, a script's minute runs whatever it was stuck for: reasons that change at
    // every tick must not keep it silent.
    const QDateTime& from = found->toldBefore ? found->since : found->stuckSince;
    if (found->told || from.msecsTo(when) <= kPatienceMs)
        return std::nullopt;
    found->told = true;
    found->toldBefore = true;
    return QStringLiteral("Script \"%1\" has waited in the folder for over a minute: %2").arg(name, reason);
}

void StuckScripts::taken(const QString& name)
{
    m_stuck.remove(name);
}

void StuckScripts::keepOnly(const QStringList& present)
{
    const QSet<QString> keep(present.begin(), present.end());
    for (auto it = m_stuck.begin(); it != m_stuck.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = m_stuck.erase(it);
    }
}

} // namespace plukora
