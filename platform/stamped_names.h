#pragma once
// The names under which the program sets a file aside beside where it stood: a fixed start, the time
// of the move to the millisecond, and a fixed end, so that the operator sorts them by time and no two
// moves of one millisecond take the same name.
#include "platform/file_services.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace plukora {

// "<prefix><yyyyMMdd-hhmmsszzz><suffix>"; from the second attempt on "-2", "-3" ... stands before the
// suffix.
QString stampedName(const QString& prefix, const QDateTime& when, const QString& suffix, int attempt = 1);

// Calls `move` with each stamped name in turn while it answers AlreadyExists, up to a bound no folder
// reaches in one millisecond. Returns the name that `move` took; empty when it failed, with `status`
// holding its last answer (AlreadyExists when every name was taken).
QString moveUnderStampedName(const QString& prefix, const QDateTime& when, const QString& suffix,
                             const std::function<FileStatus(const QString& to)>& move, FileStatus& status);

} // namespace plukora
