// plukora-register-sim: one simulated register on loopback TCP and/or a pseudo-terminal.
#include "base/register_errors.h"
#include "sim/register_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <QStringList>
#include <QTimeZone>

#include <csignal>
#include <cstdio>
#include <functional>
#include <pthread.h>
#include <utility>
#include <vector>

namespace {

using plukora::sim::AnafFault;
using plukora::sim::SimulatorOptions;

// What the command line asks for: the register's options and the links to open.
struct Request {
    SimulatorOptions options;
    bool tcp = false;
    QString tcpHost;
    uint16_t tcpPort = 0;
    bool pty = false;
    QString ptyLink;
};

// Takes one value of an option into the request; false when the value does not fit.
using Setter = std::function<bool(Request&, const QString& value)>;

// One option of the command line and what it sets.
struct Option {
    const char* name;
    const char* valueName; // nullptr: a switch, which takes no value
    const char* help;
    const char* defaultValue; // nullptr: none, and the setter runs only when the option is given
    bool repeatable; // every value is taken; else the last one given
    const char* needs; // the error for a value that does not fit: "--<name> needs <this>"
    Setter set;
};

Setter wholeNumber(int SimulatorOptions::*field)
{
    return [field](Request& request, const QString& value) {
        bool ok = false;
        request.options.*field = value.toInt(&ok);
        return ok && request.options.*field >= 0;
    };
}

Setter turnOn(bool SimulatorOptions::*field)
{
    return [field](Request& request, const QString&) {
        request.options.*field = true;
        return true;
    };
}

bool splitHostPort(const QString& text, QString& host, uint16_t& port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    port = static_cast<uint16_t>(value);
    return ok && value <= 65535;
}

constexpr const char* kWholeNumber = "a whole number >= 0";

// Every option, in the order the help lists them.
const std::vector<Option>& commandLineOptions()
{
    static const std::vector<Option> table = {
        {"tcp", "HOST:PORT", "Listen on HOST:PORT (port 0: any free).", nullptr, false, "HOST:PORT",
         [](Request& request, const QString& value) {
             request.tcp = true;
             return splitHostPort(value, request.tcpHost, request.tcpPort);
         }},
        {"pty", "LINK", "Open a pseudo-terminal linked from LINK.", nullptr, false, "LINK",
         [](Request& request, const QString& value) {
             request.pty = true;
             request.ptyLink = value;
             return true;
         }},
        {"journal", "FILE", "Append one JSON line per command to FILE.", nullptr, false, "FILE",
         [](Request& request, const QString& value) {
             request.options.journalPath = value;
             return true;
         }},
        {"state", "FILE",
         "Keep the register's memory in FILE across restarts: read at start when it exists, written after "
         "every command before its reply.",
         nullptr, false, "FILE",
         [](Request& request, const QString& value) {
             request.options.statePath = value;
             return !value.isEmpty();
         }},
        {"latency-ms", "N", "Silent delay before replies.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::latencyMs)},
        {"syn-ms", "N", "Busy time per command, with SYN.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::synMs)},
        {"nak-every", "N", "NAK every Nth frame.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::nakEvery)},
        {"drop-after", "N", "Close a link after N commands.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::dropAfter)},
        {"fail", "CMD:CODE",
         "Answer CODE, a code of the manual's table, to command CMD instead of running it (repeatable).",
         nullptr, true, "CMD:CODE with a code of the manual's table, e.g. 49:-111016",
         [](Request& request, const QString& value) {
             const QStringList parts = value.split(u':');
             bool commandOk = false;
             bool codeOk = false;
             const int command = parts.value(0).toInt(&commandOk);
             const int code = parts.value(1).toInt(&codeOk);
             if (parts.size() != 2 || !commandOk || !codeOk || !plukora::protocol::findRegisterError(code))
                 return false;
             request.options.failures.insert(command, code);
             return true;
         }},
        {"serial", "TEXT", "The register's serial number.", "DT000001", false, "TEXT",
         [](Request& request, const QString& value) {
             request.options.serialNumber = value.toLatin1();
             return true;
         }},
        {"paper-out", nullptr, "Start with the paper out (status 2.0): printing is refused.", nullptr, false,
         "", turnOn(&SimulatorOptions::paperOut)},
        {"paper-low", nullptr, "Start near the paper's end (status 2.1, a warning).", nullptr, false, "",
         turnOn(&SimulatorOptions::paperLow)},
        {"cover-open", nullptr, "Start with the cover open (status 0.6): printing is refused.", nullptr,
         false, "", turnOn(&SimulatorOptions::coverOpen)},
        {"clock-not-set", nullptr,
         "Start with the clock not set: every reply shows status 0.2 until command 61; commands run.",
         nullptr, false, "", turnOn(&SimulatorOptions::clockNotSet)},
        {"not-fiscalized", nullptr, "Play a register that is not fiscalised (status 5.3 clear).", nullptr,
         false, "", turnOn(&SimulatorOptions::notFiscalized)},
        {"time-zone", "ZONE",
         "The register's time zone, e.g. Europe/Bucharest (default: this machine's); \" DST\" marks its "
         "summer time.",
         nullptr, false, "an IANA time zone, e.g. Europe/Bucharest",
         [](Request& request, const QString& value) {
             request.options.timeZone = QTimeZone(value.toUtf8());
             return request.options.timeZone.isValid();
         }},
        {"lose-reply-every", "N", "Run every Nth command but never send its reply.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::loseReplyEvery)},
        {"corrupt-reply-every", "N", "Send every Nth reply with a wrong checksum.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::corruptReplyEvery)},
        {"reply-piece-bytes", "N", "Send replies in pieces of N bytes.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::replyPieceBytes)},
        {"reply-piece-delay-ms", "N", "Pause between the pieces of a reply.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::replyPieceDelayMs)},
        {"stay-busy-every", "N",
         "Never answer every Nth new command, SYN until another SEQ arrives (1: every).", "0", false,
         kWholeNumber, wholeNumber(&SimulatorOptions::stayBusyEvery)},
        {"wire-baud", "N", "Model the time bytes take on a wire at N baud.", "0", false, kWholeNumber,
         wholeNumber(&SimulatorOptions::wireBaud)},
        {"anaf-fault", "KIND",
         "Answer the ANAF reading wrongly: empty-part, repeated-part or endless-listing.", nullptr, false,
         "empty-part, repeated-part or endless-listing",
         [](Request& request, const QString& value) {
             const std::pair<const char*, AnafFault> kinds[]
                 = {{"empty-part", AnafFault::EmptyPart},
                    {"repeated-part", AnafFault::RepeatedPart},
                    {"endless-listing", AnafFault::EndlessListing}};
             for (const auto& [name, fault] : kinds) {
                 if (value == QLatin1String(name)) {
                     request.options.anafFault = fault;
                     return true;
                 }
             }
             return false;
         }},
        {"anaf-colliding-names", nullptr,
         "Suggest one file name for all ANAF files of a day, differing only in case.", nullptr, false, "",
         turnOn(&SimulatorOptions::anafCollidingNames)},
    };
    return table;
}

QCommandLineOption parserOption(const Option& option)
{
    const QString name = QString::fromLatin1(option.name);
    const QString help = QString::fromLatin1(option.help);
    if (!option.valueName)
        return QCommandLineOption(name, help);
    return QCommandLineOption(name, help, QString::fromLatin1(option.valueName),
                              option.defaultValue ? QString::fromLatin1(option.defaultValue) : QString());
}

int usageError(const QString& text)
{
    std::fprintf(stderr, "plukora-register-sim: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts, so that every thread inherits the mask and only sigwait below
    // takes the signals: the simulator then stops from ordinary code, not from a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // A register answers within milliseconds; the plain Unix event dispatcher wakes sooner than GLib's.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plukora-register-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays one fiscal register for tests and demos."));
    parser.addHelpOption();
    for (const Option& option : commandLineOptions())
        parser.addOption(parserOption(option));
    parser.process(app);

    if (!parser.isSet(QStringLiteral("tcp")) && !parser.isSet(QStringLiteral("pty")))
        return usageError(QStringLiteral("give --tcp HOST:PORT and/or --pty LINK"));

    Request request;
    for (const Option& option : commandLineOptions()) {
        const QString name = QString::fromLatin1(option.name);
        QStringList values;
        if (!option.valueName)
            values = parser.isSet(name) ? QStringList{QString()} : QStringList{};
        else if (option.repeatable)
            values = parser.values(name);
        else if (parser.isSet(name) || option.defaultValue)
            values = {parser.value(name)};
        for (const QString& value : values) {
            if (!option.set(request, value))
                return usageError(
                    QStringLiteral("--%1 needs %2").arg(name, QString::fromLatin1(option.needs)));
        }
    }

    plukora::sim::RegisterSimulator simulator(request.options);
    if (const QString error = simulator.startError(); !error.isEmpty()) {
        std::fprintf(stderr, "plukora-register-sim: %s\n", qPrintable(error));
        return 1;
    }
    QString readyLine = QStringLiteral("ready");
    if (request.tcp) {
        const uint16_t bound = simulator.listenTcp(request.tcpHost, request.tcpPort);
        if (bound == 0)
            return 1;
        readyLine += QStringLiteral(" tcp=%1:%2").arg(request.tcpHost).arg(bound);
    }
    if (request.pty) {
        const QString slave = simulator.openPty(request.ptyLink);
        if (slave.isEmpty())
            return 1;
        readyLine += QStringLiteral(" pty=%1").arg(slave);
    }
    std::printf("%s\n", qPrintable(readyLine));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    simulator.stop();
    return 0;
}
