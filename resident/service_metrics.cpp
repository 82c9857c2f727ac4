#include "resident/service_metrics.h"

#include "platform/safe_write.h"

namespace plukora {

namespace {

void add(QByteArray& text, const char* name, const char* type, const char* help, qint64 value)
{
    text += QByteArrayLiteral("# HELP ") + name + ' ' + help + '\n';
    text += QByteArrayLiteral("# TYPE ") + name + ' ' + type + '\n';
    text += QByteArray(name) + ' ' + QByteArray::number(value) + '\n';
}

qint64 unixSeconds(const QDateTime& when)
{
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}

} // namespace

QByteArray metricsText(const ServiceMetrics& m)
{
    QByteArray text;
    add(text, "plukora_scripts_run_total", "counter",
        "Scripts answered after a run since the service started, whatever the answer.", m.tally.run);
    add(text, "plukora_scripts_failed_total", "counter",
        "Scripts run since the service started whose answer was not 0 (refused, cut short, the link).",
        m.tally.failed);
    add(text, "plukora_scripts_expired_total", "counter",
        "Scripts set aside unrun since the service started, older than ssmaxage.", m.tally.expired);
    add(text, "plukora_scripts_set_aside_total", "counter",
        "Script files set aside since the service started, for any reason.", m.tally.setAside);
    add(text, "plukora_link_up", "gauge", "1 while the link to the register is open, 0 while it is not.",
        m.linkUp ? 1 : 0);
    add(text, "plukora_register_busy", "gauge",
        "1 while the register's last answer was lost to its staying busy past the command's deadline.",
        m.registerBusy ? 1 : 0);
    add(text, "plukora_scripts_waiting", "gauge", "Dropped scripts waiting in the watched folder.",
        m.waiting);
    add(text, "plukora_oldest_waiting_script_age_seconds", "gauge",
        "Age of the oldest waiting script's file in seconds; 0 when none waits.",
        m.oldestWaitingSeconds.value_or(0));
    add(text, "plukora_last_success_timestamp_seconds", "gauge",
        "When the last script the register took whole was answered, in Unix seconds; 0 before the first.",
        unixSeconds(m.tally.lastSuccess));
    add(text, "plukora_settings_mistakes", "gauge",
        "Mistakes found in the settings file when the service started.", m.settingsMistakes);
    return text;
}

QString writeMetricsFile(const QString& nativePath, const ServiceMetrics& metrics)
{
    QString error;
    if (!writeFileReplacing(nativePath, metricsText(metrics), error))
        return error;
    return {};
}

} // namespace plukora
