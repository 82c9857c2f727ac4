#include "service/service_options.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

namespace plukora {

namespace {

struct OneShotOption {
    const char* name;
    OneShot command;
};
constexpr OneShotOption kOneShotOptions[] = {
    {"--x-report", OneShot::XReport},
    {"--z-report", OneShot::ZReport},
    {"--cancel-receipt", OneShot::CancelReceipt},
    {"--close-receipt-cash", OneShot::CloseReceiptInCash},
};

// A date of the ANAF form, with the time of day when one is given, else `dayTime`.
std::optional<QDateTime> anafDate(const QString& text, QTime dayTime)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
    QTime time = dayTime;
    if (match.hasCaptured(4))
        time = QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.hasCaptured(6) ? match.captured(6).toInt() : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

ServiceRequest wrong(QString error)
{
    ServiceRequest request;
    request.error = std::move(error);
    return request;
}

} // namespace

ServiceRequest readServiceCommandLine(const QStringList& arguments)
{
    QStringList options;
    for (const QString& argument : arguments) {
        if (argument == u"--")
            break;
        if (argument == u"--help" || argument == u"-h" || argument == u"-?") {
            ServiceRequest request;
            request.job = ServiceJob::Help;
            return request;
        }
        if (argument == u"--version") {
            ServiceRequest request;
            request.job = ServiceJob::Version;
            return request;
        }
        options << argument;
    }

    ServiceRequest request;
    bool dst = false;
    QString from, to;
    for (qsizetype n = 0; n < options.size(); ++n) {
        const QString& option = options[n];
        const auto value = [&](int ahead) -> std::optional<QString> {
            if (n + ahead >= options.size() || options[n + ahead].startsWith(u"--"))
                return std::nullopt;
            return options[n + ahead];
        };
        const auto job = [&](ServiceJob kind) {
            if (request.job != ServiceJob::Serve)
                return false;
            request.job = kind;
            request.option = option;
            return true;
        };
        bool taken = false;
        for (const OneShotOption& oneShot : kOneShotOptions) {
            if (option == QLatin1String(oneShot.name)) {
                if (!job(ServiceJob::OneShotCommand))
                    return wrong(QStringLiteral("%1: only one job at a time").arg(option));
                request.command = oneShot.command;
                taken = true;
            }
        }
        if (taken)
            continue;
        if (option == u"--program-plu") {
            if (!job(ServiceJob::ProgramPlu))
                return wrong(QStringLiteral("%1: only one job at a time").arg(option));
        } else if (option == u"--anaf-z") {
            if (!job(ServiceJob::AnafDownload))
                return wrong(QStringLiteral("%1: only one job at a time").arg(option));
            static const QRegularExpression range(QStringLiteral("^(\\d{1,9})-(\\d{1,9})$"));
            const QRegularExpressionMatch match = range.match(value(1).value_or(QString()));
            if (!match.hasMatch())
                return wrong(QStringLiteral("--anaf-z takes a range of Z reports, FIRST-LAST (e.g. 12-15)"));
            request.range.rangeType = kZReportRange;
            request.range.startZReport = match.captured(1);
            request.range.endZReport = match.captured(2);
            ++n;
        } else if (option == u"--anaf-dates") {
            if (!job(ServiceJob::AnafDownload))
                return wrong(QStringLiteral("%1: only one job at a time").arg(option));
            const std::optional<QString> first = value(1);
            const std::optional<QString> last = first ? value(2) : std::nullopt;
            if (!last)
                return wrong(QStringLiteral("--anaf-dates takes two dates, FROM and TO, each as %1")
                                 .arg(QLatin1String(kAnafDateForm)));
            from = *first;
            to = *last;
            n += 2;
        } else if (option == u"--parallel" || option == u"--one-by-one") {
            const bool besideEachOther = option == u"--parallel";
            if (request.sideBySide && *request.sideBySide != besideEachOther)
                return wrong(QStringLiteral("--parallel and --one-by-one exclude each other"));
            request.sideBySide = besideEachOther;
        } else if (option == u"--dst") {
            dst = true;
        } else if (option == u"--to") {
            const std::optional<QString> folder = value(1);
            if (!folder || folder->isEmpty())
                return wrong(QStringLiteral("--to takes the folder the ANAF files go to"));
            request.folder = QDir::cleanPath(QFileInfo(*folder).absoluteFilePath());
            ++n;
        } else {
            return wrong(QStringLiteral("unknown option \"%1\"").arg(option));
        }
    }

    if (request.job == ServiceJob::AnafDownload) {
        if (request.folder.isEmpty())
            return wrong(QStringLiteral("%1 needs --to DIR, the folder the files go to").arg(request.option));
        if (request.option == u"--anaf-dates") {
            const std::optional<QDateTime> start = anafDate(from, QTime(0, 0, 0));
            const std::optional<QDateTime> end = anafDate(to, QTime(23, 59, 59));
            if (!start || !end)
                return wrong(QStringLiteral("--anaf-dates: \"%1\" is no date of the form %2")
                                 .arg(start ? to : from, QLatin1String(kAnafDateForm)));
            request.range.rangeType = kDateAndTimeRange;
            request.range.startDate = start->date();
            request.range.startTime = start->time();
            request.range.endDate = end->date();
            request.range.endTime = end->time();
            request.range.daylightSaving = dst;
        } else if (dst) {
            return wrong(QStringLiteral("--dst goes with --anaf-dates only"));
        }
    } else if (!request.folder.isEmpty() || dst) {
        return wrong(QStringLiteral("--to and --dst go with the ANAF download only"));
    }
    if (request.sideBySide && request.job != ServiceJob::ProgramPlu)
        return wrong(QStringLiteral("--parallel and --one-by-one go with --program-plu only"));
    return request;
}

QString serviceUsageText()
{
    return QStringLiteral(
        "Usage: plukora-service [JOB]\n"
        "\n"
        "Without a job, plukora-service is the resident service without a window: it opens the link to\n"
        "the register at the serial port of the settings file, runs the command scripts that other\n"
        "programs drop into the watched folder, and ends on SIGTERM or SIGINT once the script under way\n"
        "has finished (a second signal ends it at once). It logs to plukora.log and standard error.\n"
        "\n"
        "Jobs, each run once:\n"
        "      --program-plu          send the PLU file to the ticked register slots over the network;\n"
        "                             one line per slot, the exit code is the number that failed\n"
        "        --parallel           ... to every ticked register at once, each over its own link\n"
        "        --one-by-one         ... to one register after another\n"
        "                             (without either, as the settings key ssparallel says)\n"
        "      --anaf-z FIRST-LAST --to DIR\n"
        "                             download the ANAF files of these Z reports into DIR\n"
        "      --anaf-dates FROM TO [--dst] --to DIR\n"
        "                             the same by date, FROM and TO as DD.MM.YYYY[ HH:MM[:SS]]\n"
        "      --x-report, --z-report, --cancel-receipt, --close-receipt-cash\n"
        "                             the serial screen's one-shot commands\n"
        "The jobs on the serial link refuse to run while a service serves the watched folder.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "\n"
        "Everything else is set in the settings file c:\\plukora\\plukora.kvs, which is\n"
        "$PLUKORA_PREFIX/drive_c/plukora/plukora.kvs ($PLUKORA_PREFIX defaults to ~/.plukora).\n"
        "Exit codes: 0 done; 1 the job failed; 2 a wrong command line or settings file; 3 refused,\n"
        "a service holds the register; for --program-plu, the number of slots that failed.\n"
        "\n"
        "See man plukora-service, and the README in /usr/share/doc/plukora.\n");
}

} // namespace plukora
