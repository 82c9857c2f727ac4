// plukora-register-sim: one simulated register on loopback TCP and/or a pseudo-terminal.
#include "sim/register_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

int usageError(const QString& text)
{
    std::fprintf(stderr, "plukora-register-sim: %s\n", qPrintable(text));
    return 2;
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
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("Listen on HOST:PORT (port 0: any free)."),
                                 QStringLiteral("HOST:PORT"));
    const QCommandLineOption pty(QStringLiteral("pty"),
                                 QStringLiteral("Open a pseudo-terminal linked from LINK."),
                                 QStringLiteral("LINK"));
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("Append one JSON line per command to FILE."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption latency(QStringLiteral("latency-ms"),
                                     QStringLiteral("Silent delay before replies."), QStringLiteral("N"),
                                     QStringLiteral("0"));
    const QCommandLineOption syn(QStringLiteral("syn-ms"), QStringLiteral("Busy time per command, with SYN."),
                                 QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption nakEvery(QStringLiteral("nak-every"), QStringLiteral("NAK every Nth frame."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dropAfter(QStringLiteral("drop-after"),
                                       QStringLiteral("Close a link after N commands."), QStringLiteral("N"),
                                       QStringLiteral("0"));
    const QCommandLineOption fail(QStringLiteral("fail"),
                                  QStringLiteral("Answer CODE to command CMD (repeatable)."),
                                  QStringLiteral("CMD:CODE"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("The register's serial number."),
                                    QStringLiteral("TEXT"), QStringLiteral("DT000001"));
    const QCommandLineOption paperOut(QStringLiteral("paper-out"),
                                      QStringLiteral("Start with the paper out: printing is refused."));
    const QCommandLineOption coverOpen(QStringLiteral("cover-open"),
                                       QStringLiteral("Start with the cover open: printing is refused."));
    const QCommandLineOption clockNotSet(
        QStringLiteral("clock-not-set"),
        QStringLiteral("Start with the clock not set: receipts and reports are refused until command 61."));
    const QCommandLineOption loseReply(QStringLiteral("lose-reply-every"),
                                       QStringLiteral("Run every Nth command but never send its reply."),
                                       QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption corruptReply(QStringLiteral("corrupt-reply-every"),
                                          QStringLiteral("Send every Nth reply with a wrong checksum."),
                                          QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption pieceBytes(QStringLiteral("reply-piece-bytes"),
                                        QStringLiteral("Send replies in pieces of N bytes."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption pieceDelay(QStringLiteral("reply-piece-delay-ms"),
                                        QStringLiteral("Pause between the pieces of a reply."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption stayBusy(
        QStringLiteral("stay-busy-every"),
        QStringLiteral("Never answer every Nth new command, SYN until another SEQ arrives (1: every)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption wireBaud(QStringLiteral("wire-baud"),
                                      QStringLiteral("Model the time bytes take on a wire at N baud."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption anafFault(
        QStringLiteral("anaf-fault"),
        QStringLiteral("Answer the ANAF reading wrongly: empty-part, repeated-part or endless-listing."),
        QStringLiteral("KIND"));
    const QCommandLineOption collidingNames(
        QStringLiteral("anaf-colliding-names"),
        QStringLiteral("Suggest one file name for all ANAF files of a day, differing only in case."));
    parser.addOptions({tcp,        pty,        journal,  latency,   syn,         nakEvery,      dropAfter,
                       fail,       serial,     paperOut, coverOpen, clockNotSet, loseReply,     corruptReply,
                       pieceBytes, pieceDelay, stayBusy, wireBaud,  anafFault,   collidingNames});
    parser.process(app);

    if (!parser.isSet(tcp) && !parser.isSet(pty))
        return usageError(QStringLiteral("give --tcp HOST:PORT and/or --pty LINK"));

    plukora::sim::SimulatorOptions options;
    const std::pair<const QCommandLineOption*, int*> numbers[]
        = {{&latency, &options.latencyMs},          {&syn, &options.synMs},
           {&nakEvery, &options.nakEvery},          {&dropAfter, &options.dropAfter},
           {&loseReply, &options.loseReplyEvery},   {&corruptReply, &options.corruptReplyEvery},
           {&pieceBytes, &options.replyPieceBytes}, {&pieceDelay, &options.replyPieceDelayMs},
           {&stayBusy, &options.stayBusyEvery},     {&wireBaud, &options.wireBaud}};
    for (const auto& [option, target] : numbers) {
        bool ok = false;
        *target = parser.value(*option).toInt(&ok);
        if (!ok || *target < 0)
            return usageError(QStringLiteral("--%1 needs a whole number >= 0").arg(option->names().first()));
    }
    for (const QString& failure : parser.values(fail)) {
        const QStringList parts = failure.split(u':');
        bool commandOk = false;
        bool codeOk = false;
        const int command = parts.value(0).toInt(&commandOk);
        const int code = parts.value(1).toInt(&codeOk);
        if (parts.size() != 2 || !commandOk || !codeOk)
            return usageError(QStringLiteral("--fail needs CMD:CODE, e.g. 49:-111016"));
        options.failures.insert(command, code);
    }
    if (parser.isSet(anafFault)) {
        const QString kind = parser.value(anafFault);
        if (kind == QLatin1String("empty-part"))
            options.anafFault = plukora::sim::AnafFault::EmptyPart;
        else if (kind == QLatin1String("repeated-part"))
            options.anafFault = plukora::sim::AnafFault::RepeatedPart;
        else if (kind == QLatin1String("endless-listing"))
            options.anafFault = plukora::sim::AnafFault::EndlessListing;
        else
            return usageError(
                QStringLiteral("--anaf-fault needs empty-part, repeated-part or endless-listing"));
    }
    options.paperOut = parser.isSet(paperOut);
    options.coverOpen = parser.isSet(coverOpen);
    options.clockNotSet = parser.isSet(clockNotSet);
    options.anafCollidingNames = parser.isSet(collidingNames);
    options.journalPath = parser.value(journal);
    options.serialNumber = parser.value(serial).toLatin1();

    plukora::sim::RegisterSimulator simulator(options);
    QString readyLine = QStringLiteral("ready");
    if (parser.isSet(tcp)) {
        QString host;
        uint16_t port = 0;
        if (!splitHostPort(parser.value(tcp), host, port))
            return usageError(QStringLiteral("--tcp needs HOST:PORT"));
        const uint16_t bound = simulator.listenTcp(host, port);
        if (bound == 0)
            return 1;
        readyLine += QStringLiteral(" tcp=%1:%2").arg(host).arg(bound);
    }
    if (parser.isSet(pty)) {
        const QString slave = simulator.openPty(parser.value(pty));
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
