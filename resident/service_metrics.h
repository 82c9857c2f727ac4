#pragma once
// The resident service's state for a monitoring system, as a file in the text format that the
// Prometheus node exporter's textfile collector reads: rewritten whole at each tick, so that a chain's
// monitoring watches every shop's service from one place.
#include "resident/script_outcomes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace plukora {

struct ServiceMetrics {
    ScriptTally tally;
    bool linkUp = false;
    bool registerBusy = false;
    qint64 waiting = 0; // dropped scripts in the watched folder, the one waiting to be settled included
    std::optional<qint64> oldestWaitingSeconds; // the age of the oldest of them; nothing when none waits
    qint64 settingsMistakes = 0; // found in the settings file as read at the start
};

// The file's text: each metric with its "# HELP" and "# TYPE" lines, names starting "plukora_".
QByteArray metricsText(const ServiceMetrics& metrics);

// Writes the file at `nativePath` whole (platform/safe_write.h: a new file beside it that takes its
// name in one step, so that the collector never reads half of it, and whatever was planted under the
// name is replaced, never followed). The system's reason when it cannot be; empty when it was written.
QString writeMetricsFile(const QString& nativePath, const ServiceMetrics& metrics);

} // namespace plukora
