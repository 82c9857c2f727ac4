#include "service/service_context.h"

#include "core/errors.h"
#include "core/operator_log.h"
#include "core/screen_modes.h"
#include "core/text_to_integer.h"
#include "platform/format_settings.h"
#include "resident/watched_folder.h"
#include "settings/settings_check.h"

namespace plukora {

namespace {

// A number field of the settings that the serial link needs; the line that says what is wrong with it.
std::optional<QString> numberFault(const ServiceContext& context, const char* key, const QString& value,
                                   const char* meaning)
{
    try {
        textToInteger(value);
        return std::nullopt;
    } catch (const ConversionError&) {
        return QStringLiteral("%1: %2 is \"%3\", which is no %4 (a whole number is needed); nothing was done")
            .arg(context.paths.toNative(QString::fromLatin1(kSettingsFilePath)), QLatin1String(key), value,
                 QLatin1String(meaning));
    }
}

} // namespace

ServiceContext::ServiceContext(DrivePaths drivePaths, DriverBinder binder)
    : paths(std::move(drivePaths))
    , log(paths)
    , desktop(log)
    , device(desktop, paths, std::move(binder), log)
    , settings(defaultSettings())
{
    // The forms the window sets at creation; the log lines' dates follow them.
    useTheProgramsFormats();
}

void ServiceContext::closeLink()
{
    device.dude->close_Connection();
    device.dude.Disconnect();
}

std::optional<QString> loadSettings(ServiceContext& context, SettingsUse use)
{
    CheckedSettings read
        = readCheckedSettingsFile(context.paths.toNative(QString::fromLatin1(kSettingsFilePath)));
    context.settings = std::move(read.settings);
    context.settingsMistakes = qsizetype(read.findings.size());
    const Settings& s = context.settings;
    // What the reading took in silence is told first, one line each, on standard error and in the log:
    // a file refused below is refused with the lines that say where it went wrong.
    for (const QString& line : settingsFindingLines(read.findings))
        context.log.appendLine(plainLogLine(context.desktop.now(), line));

    std::optional<QString> fault;
    if (use != SettingsUse::LanJob) {
        fault = numberFault(context, "sscom", s.sscom, "COM port number");
        if (!fault)
            fault = numberFault(context, "ssbaud", s.ssbaud, "baud rate");
    }
    if (!fault && use == SettingsUse::Serve && s.sscaredude == kLanProgrammingMode) {
        fault = QStringLiteral("%1: sscaredude is \"%2\", LAN programming, where no folder is served; the "
                               "service needs serial mode (sscaredude 4), and --program-plu runs the LAN "
                               "transfer")
                    .arg(context.paths.toNative(QString::fromLatin1(kSettingsFilePath)), s.sscaredude);
    }
    if (fault) {
        context.log.appendToFileOnly(plainLogLine(context.desktop.now(), *fault));
        return fault;
    }

    context.device.plukora_filename = workingScriptPath(s.ssfiledir);
    return std::nullopt;
}

} // namespace plukora
