/*
 * Builds time-stamped names and offers them one by one to the caller's move, whose own answer
 * decides whether a name is taken.
 */
#include "platform/stamped_names.h"

namespace plukora {

namespace {

constexpr int kMaxAttempts = 1000;

} // namespace

QString stampedName(const QString& prefix, const QDateTime& when, const QString& suffix, int attempt)
{
    // At 09:05:07.042 the time ends in 090507042; attempt 2 adds "-2".
    return prefix + when.toString(QStringLiteral("yyyyMMdd-hhmmsszzz"))
           + (attempt > 1 ? u'-' + QString::number(attempt) : QString()) + suffix;
}

QString moveUnderStampedName(const QString& prefix, const QDateTime& when, const QString& suffix,
                             const std::function<FileStatus(const QString& to)>& move, FileStatus& status)
{
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const QString to = stampedName(prefix, when, suffix, attempt);
        status = move(to);
        if (status.ok())
            return to;
        // Another name helps only against a clash.
        if (status.fault != FileFault::AlreadyExists)
            return {};
    }
    return {};
}

} // namespace plukora
