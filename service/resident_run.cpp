#include "service/resident_run.h"

#include "core/operator_log.h"
#include "core/screen_modes.h"

namespace plukora {

ResidentRun::ResidentRun(ServiceContext& context)
    : m_context(context)
    , m_screen(context.settings)
    , m_timer(5000)
    , m_service(context.device, m_screen, m_timer)
{
    QObject::connect(&m_timer, &EnabledTimer::timeout, &m_timer, [this] { runTick(); });
    m_service.setScreenMode(kResidentMode.toString());
    m_service.setAnswerFolder(context.settings.ssanswers);
    m_service.setMaxAge(context.settings.ssmaxage);
    m_service.setSettingsMistakes(context.settingsMistakes);
    m_service.setMetricsFile(context.settings.ssmetrics);
    if (context.settings.sswake == u"D")
        m_service.enableEarlyPickUp([this] { runTick(); });
}

ResidentRun::~ResidentRun()
{
    m_timer.setEnabled(false);
    try {
        m_context.closeLink();
    } catch (const std::exception& error) {
        m_context.log.appendLine(plainLogLine(m_context.desktop.now(), QString::fromUtf8(error.what())));
    }
}

void ResidentRun::setStopBetweenScripts(std::function<bool()> stopRequested)
{
    m_service.setStopBetweenScripts(std::move(stopRequested));
}

void ResidentRun::start()
{
    const Settings& s = m_context.settings;
    m_context.log.appendLine(plainLogLine(
        m_context.desktop.now(), QStringLiteral("%1 serves the folder \"%2\" with the register on COM %3")
                                     .arg(programCaption(), s.ssfiledir, s.sscom.trimmed())));
    try {
        m_service.startResident();
    } catch (const std::exception& error) {
        // As the window's default error box: told, and the ticks go on.
        m_context.log.appendLine(
            plainLogLine(m_context.desktop.now(), defaultErrorBoxText(QString::fromUtf8(error.what()))));
        m_timer.setEnabled(true);
    }
}

void ResidentRun::runTick()
{
    m_tickErrors.run([this] { m_service.tick(); },
                     [this](const QString& text) {
                         m_context.log.appendLine(plainLogLine(m_context.desktop.now(), text));
                     });
    // A line the log file could not take goes in once it can, though no other line comes to take it.
    m_context.log.writeWaiting();
    if (m_afterTick)
        m_afterTick();
}

} // namespace plukora
