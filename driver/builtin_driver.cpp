#include "driver/builtin_driver.h"

#include "base/register_commands.h"
#include "driver/anaf_files.h"
#include "driver/builtin_backend.h"
#include "driver/com_port_link.h"
#include "driver/error_texts.h"
#include "driver/script_parser.h"

#include <QDir>

namespace plukora {

namespace {

// What a command of a script does to the register's fiscal receipt.
ReceiptStep::Kind receiptStepKind(int number)
{
    switch (number) {
    case command::kOpenFiscalReceipt:
    case command::kOpenStorno: return ReceiptStep::Kind::Opens;
    case command::kCloseFiscalReceipt: return ReceiptStep::Kind::Closes;
    case command::kCancelFiscalReceipt: return ReceiptStep::Kind::Cancels;
    default: return ReceiptStep::Kind::Other;
    }
}

bool validBaudRate(int32_t baudRate)
{
    static constexpr int32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int32_t rate : kRates) {
        if (rate == baudRate)
            return true;
    }
    return false;
}

} // namespace

BuiltInDriver::BuiltInDriver(DrivePaths paths, WhileWaiting whileWaiting,
                             std::shared_ptr<ComPortLinksSeen> linksSeen)
    : m_paths(std::move(paths))
    , m_linksSeen(linksSeen ? std::move(linksSeen) : std::make_shared<ComPortLinksSeen>())
    , m_whileWaiting(std::move(whileWaiting))
{
}

BuiltInDriver::~BuiltInDriver() = default;

void BuiltInDriver::setTiming(const DriverTiming& timing)
{
    m_timing = timing;
    if (m_channel)
        m_channel->setTiming(timing.channel);
}

int32_t BuiltInDriver::succeed()
{
    m_lastError.clear();
    return 0;
}

int32_t BuiltInDriver::fail(int32_t code, const QString& message)
{
    m_lastError = message;
    return code;
}

int32_t BuiltInDriver::set_TransportType(int32_t transportType)
{
    if (transportType != kTransportSerial && transportType != kTransportTcpIp)
        return fail(driver_error::kBadArgument,
                    QStringLiteral("Unknown transport type %1 (1 serial, 2 TCP/IP)").arg(transportType));
    m_transport = transportType;
    return succeed();
}

int32_t BuiltInDriver::set_RS232(int32_t comPort, int32_t baudRate)
{
    if (comPort < 1 || comPort > 255)
        return fail(driver_error::kBadArgument, QStringLiteral("Invalid COM port %1").arg(comPort));
    if (!validBaudRate(baudRate))
        return fail(driver_error::kBadArgument, QStringLiteral("Invalid baud rate %1").arg(baudRate));
    m_comPort = comPort;
    m_baudRate = baudRate;
    return succeed();
}

int32_t BuiltInDriver::set_TCPIP(const std::u16string& ipAddress, uint16_t port)
{
    const QString host = QStringView(ipAddress).toString().trimmed();
    if (host.isEmpty())
        return fail(driver_error::kBadArgument, QStringLiteral("No IP address given"));
    if (port == 0)
        return fail(driver_error::kBadArgument, QStringLiteral("Invalid TCP port 0"));
    m_host = host;
    m_port = port;
    return succeed();
}

int32_t BuiltInDriver::open_Connection()
{
    releaseChannel();
    if (m_transport == kTransportTcpIp && m_host.isEmpty())
        return fail(driver_error::kBadArgument, QStringLiteral("No IP address set for the TCP/IP link"));

    OpenedLink opened = m_transport == kTransportSerial
                            ? openComPort(m_paths, m_comPort, m_baudRate, *m_linksSeen)
                            : openTcpLink(m_host, m_port, m_timing.connectTimeoutMs, m_whileWaiting);
    if (!opened.link)
        return fail(driver_error::kCannotOpen, QStringLiteral("Cannot open the link: %1").arg(opened.error));

    auto channel = std::make_unique<CommandChannel>(std::move(opened.link), m_timing.channel, m_whileWaiting);
    // A register stuck on a frame it never answers ignores that frame's SEQ sent again, and one that
    // remembers its last command answers the same SEQ with the old reply: go on from the last one.
    channel->continueAfter(m_lastSeq);
    // An open port or socket proves nothing about the register behind it: ask it something harmless,
    // a status read that every register of the family answers and that changes nothing on it.
    const Exchange check = channel->exchange(command::kStatus, {});
    if (check.outcome != Exchange::Outcome::Reply) {
        const Verdict verdict = judge(*channel, check);
        m_lastSeq = channel->lastSeq();
        return fail(verdict.code, QStringLiteral("No register answers: %1").arg(verdict.reason));
    }
    m_lastStatus = *check.reply.status;
    m_channel = std::move(channel);
    return succeed();
}

void BuiltInDriver::releaseChannel()
{
    if (m_channel)
        m_lastSeq = m_channel->lastSeq();
    m_channel.reset();
}

int32_t BuiltInDriver::close_Connection()
{
    releaseChannel();
    return succeed();
}

bool BuiltInDriver::connected_ToDevice()
{
    if (m_channel && !m_channel->link().isOpen())
        releaseChannel();
    return m_channel != nullptr;
}

std::u16string BuiltInDriver::lastError_Message()
{
    return m_lastError.toStdU16String();
}

BuiltInDriver::Verdict BuiltInDriver::judge(CommandChannel& channel, const Exchange& exchange)
{
    const QString where = channel.link().describe();
    switch (exchange.outcome) {
    case Exchange::Outcome::NoAnswer:
        return {driver_error::kNoAnswer, QStringLiteral("no answer from the register on %1 after %2 tries")
                                             .arg(where)
                                             .arg(exchange.tries)};
    case Exchange::Outcome::Refused:
        return {driver_error::kRefused,
                QStringLiteral("the register on %1 refused the command %2 times (bad frame)")
                    .arg(where)
                    .arg(exchange.tries)};
    case Exchange::Outcome::Busy:
        return {driver_error::kBusyTooLong,
                QStringLiteral("the register on %1 stayed busy too long (more than %2 s)")
                    .arg(where)
                    .arg(m_timing.channel.deadlineMs / 1000.0)};
    case Exchange::Outcome::Broken:
        return {driver_error::kLinkBroken,
                QStringLiteral("the link to %1 broke (%2)").arg(where, channel.link().errorText())};
    case Exchange::Outcome::TooLong:
        return {driver_error::kScriptSyntax,
                QStringLiteral("the data are too long for one frame (at most %1 bytes)")
                    .arg(protocol::kMaxRequestData)};
    case Exchange::Outcome::Reply: break;
    }
    const protocol::Status& status = *exchange.reply.status;
    m_lastStatus = status;
    // Named only on the way to a failure: a PLU table sends a frame per line.
    const auto errorBits
        = [&status] { return QString::fromLatin1(status.text(protocol::Status::Meaning::Error)); };
    // The register answers an unknown command or a malformed one with no data at all: the status
    // bits say what was wrong.
    if (exchange.reply.data.isEmpty()) {
        const std::optional<int> named = errorCodeOfStatus(status);
        if (!named && status.commandFailed())
            return {driver_error::kStatusError, QStringLiteral("the register reports %1").arg(errorBits())};
        if (!named)
            return {driver_error::kBadReply,
                    QStringLiteral("the reply carries no data: no error code and no error bit")};
        return {*named, QStringLiteral("%1 (code %2); status: %3")
                            .arg(deviceErrorText(*named))
                            .arg(*named)
                            .arg(errorBits())};
    }
    const std::optional<int> code = protocol::replyErrorCode(exchange.reply.data);
    if (!code)
        return {driver_error::kBadReply, QStringLiteral("the reply carries no error code")};
    if (*code != 0) {
        QString reason = QStringLiteral("%1 (code %2)").arg(deviceErrorText(*code)).arg(*code);
        if (status.commandFailed())
            reason += QStringLiteral("; status: ") + errorBits();
        return {*code, reason};
    }
    // Only the bits that mean "not executed" undo a reply that says it was; the others (the clock,
    // the paper running low) are the register's warnings, told through statusWarnings.
    if (status.commandFailed())
        return {driver_error::kStatusError, QStringLiteral("the register reports %1").arg(errorBits())};
    return {};
}

std::vector<std::u16string> BuiltInDriver::statusWarnings()
{
    std::vector<std::u16string> warnings;
    for (const QByteArray& warning : m_lastStatus.named(protocol::Status::Meaning::Warning))
        warnings.push_back(QString::fromLatin1(warning).toStdU16String());
    return warnings;
}

void BuiltInDriver::dropLinkIfBroken(const Exchange& exchange)
{
    if (exchange.outcome == Exchange::Outcome::Broken)
        releaseChannel();
}

int32_t BuiltInDriver::execute_Script_V1(int32_t scriptType, std::u16string_view script)
{
    if (scriptType != 0)
        return fail(driver_error::kBadArgument, QStringLiteral("Unknown script type %1").arg(scriptType));
    if (!connected_ToDevice())
        return fail(driver_error::kNotConnected, QStringLiteral("Not connected to a register"));

    // The whole script is checked before the first line goes out: a typo further down must not
    // leave a receipt half made on the register.
    const ParsedScript parsed = parseScript(QStringView(script), protocol::kMaxRequestData);
    if (!parsed.ok())
        return fail(driver_error::kScriptSyntax,
                    QStringLiteral("Line %1: invalid script line \"%2\": %3")
                        .arg(QString::number(parsed.errorLine), parsed.errorLineText, parsed.error));

    int32_t openings = 0;
    if (m_watchSteps)
        for (const ScriptCommand& line : parsed.commands)
            openings += receiptStepKind(line.command) == ReceiptStep::Kind::Opens ? 1 : 0;
    int32_t closed = 0;
    int32_t changes = 0;
    int32_t taken = 0;
    const auto commands = int32_t(parsed.commands.size());
    if (m_commandsTaken)
        m_commandsTaken(taken, commands);
    bool inReceipt = false;
    bool first = true;
    for (const ScriptCommand& line : parsed.commands) {
        const ReceiptStep::Kind kind = receiptStepKind(line.command);
        if (m_watchSteps && (first || kind != ReceiptStep::Kind::Other)) {
            const Verdict held = watchStep({.line = line.lineNumber,
                                            .command = line.command,
                                            .kind = kind,
                                            .receiptsInScript = openings,
                                            .receiptsClosed = closed,
                                            .changesBefore = changes});
            if (held.code != 0)
                return fail(held.code, QStringLiteral("Line %1, command %2: %3")
                                           .arg(line.lineNumber)
                                           .arg(line.command)
                                           .arg(held.reason));
        }
        first = false;
        const Exchange exchange = m_channel->exchange(uint16_t(line.command), line.data);
        const Verdict verdict = judge(*m_channel, exchange);
        dropLinkIfBroken(exchange);
        if (verdict.code != 0)
            return fail(verdict.code, QStringLiteral("Line %1, command %2: %3")
                                          .arg(line.lineNumber)
                                          .arg(line.command)
                                          .arg(verdict.reason));
        if (m_commandsTaken)
            m_commandsTaken(++taken, commands);
        switch (kind) {
        case ReceiptStep::Kind::Opens: inReceipt = true; break;
        case ReceiptStep::Kind::Closes:
            ++closed;
            inReceipt = false;
            break;
        case ReceiptStep::Kind::Cancels: inReceipt = false; break;
        case ReceiptStep::Kind::Other:
            if (!inReceipt && !command::onlyReads(line.command))
                ++changes;
            break;
        }
    }
    return succeed();
}

bool BuiltInDriver::watchCommandsTaken(std::function<void(int32_t taken, int32_t commands)> taken)
{
    m_commandsTaken = std::move(taken);
    return true;
}

BuiltInDriver::Verdict BuiltInDriver::watchStep(ReceiptStep step)
{
    if (step.kind == ReceiptStep::Kind::Opens) {
        QList<QByteArray> fields;
        if (Verdict asked = ask(command::kTransactionStatus, {}, fields); asked.code != 0) {
            asked.reason = QStringLiteral("not sent: the register's receipt could not be read before it: ")
                           + asked.reason;
            return asked;
        }
        step.before.open = fields.value(0).toInt();
        step.before.number = fields.value(1).toInt();
    }
    if (!m_watchSteps(step))
        return {driver_error::kFileError,
                QStringLiteral("not sent: the run's progress could not be recorded before it")};
    return {};
}

bool BuiltInDriver::watchReceiptSteps(std::function<bool(const ReceiptStep&)> watch)
{
    m_watchSteps = std::move(watch);
    return true;
}

BuiltInDriver::Verdict BuiltInDriver::ask(uint16_t command, QByteArrayView data, QList<QByteArray>& fields)
{
    if (!connected_ToDevice())
        return {driver_error::kNotConnected, QStringLiteral("not connected to a register")};
    const Exchange exchange = m_channel->exchange(command, data);
    Verdict verdict = judge(*m_channel, exchange);
    dropLinkIfBroken(exchange);
    if (verdict.code == 0) {
        fields = protocol::splitFields(exchange.reply.data);
        if (!fields.isEmpty())
            fields.removeFirst(); // the error code
    }
    return verdict;
}

int32_t BuiltInDriver::readReceiptState(ReceiptState& state, bool withLastRecord)
{
    QList<QByteArray> fields;
    if (const Verdict asked = ask(command::kTransactionStatus, {}, fields); asked.code != 0)
        return fail(asked.code,
                    QStringLiteral("Command %1: %2").arg(command::kTransactionStatus).arg(asked.reason));
    bool openOk = false;
    bool numberOk = false;
    state.open = fields.value(0).toInt(&openOk);
    state.number = fields.value(1).toInt(&numberOk);
    if (!openOk || !numberOk)
        return fail(driver_error::kBadReply,
                    QStringLiteral("Command %1: the reply does not say whether a receipt "
                                   "is open and its number")
                        .arg(command::kTransactionStatus));
    state.lastRecordTime.clear();
    if (!withLastRecord)
        return succeed();
    const Verdict asked = ask(command::kLastFiscalRecord, {}, fields);
    if (asked.code == protocol::error::kNoRecords)
        return succeed(); // nothing fiscal yet on this register
    if (asked.code != 0)
        return fail(asked.code,
                    QStringLiteral("Command %1: %2").arg(command::kLastFiscalRecord).arg(asked.reason));
    state.lastRecordTime = QString::fromLatin1(fields.value(0)).toStdU16String();
    return succeed();
}

int32_t BuiltInDriver::set_Download_Path(const std::u16string& folder)
{
    const QString path = QStringView(folder).toString().trimmed();
    if (path.isEmpty())
        return fail(driver_error::kBadArgument, QStringLiteral("No download folder given"));
    m_downloadPath = path;
    return succeed();
}

int32_t BuiltInDriver::set_CommunicationEvents(bool onSendCommand, bool onWait, bool onReceiveAnswer,
                                               bool onStatusChange, bool onError, bool)
{
    m_events[OnSendCommand] = onSendCommand;
    m_events[OnWait] = onWait;
    m_events[OnReceiveAnswer] = onReceiveAnswer;
    m_events[OnStatusChange] = onStatusChange;
    m_events[OnError] = onError;
    return succeed();
}

int32_t BuiltInDriver::set_FirstProgressEvents(bool onInit, bool onLoop, bool onComplete, bool)
{
    m_events[OnFirstInit] = onInit;
    m_events[OnFirstLoop] = onLoop;
    m_events[OnFirstComplete] = onComplete;
    return succeed();
}

int32_t BuiltInDriver::set_SecondProgressEvents(bool onInit, bool onLoop, bool onComplete, bool)
{
    m_events[OnSecondInit] = onInit;
    m_events[OnSecondLoop] = onLoop;
    m_events[OnSecondComplete] = onComplete;
    return succeed();
}

void BuiltInDriver::set_DateRange_StartValue(const std::u16string& value)
{
    m_dateStart = QStringView(value).toString();
}

void BuiltInDriver::set_DateRange_EndValue(const std::u16string& value)
{
    m_dateEnd = QStringView(value).toString();
}

BuiltInDriver::PreparedFolder BuiltInDriver::downloadFolder()
{
    if (m_downloadPath.isEmpty())
        return {fail(driver_error::kBadArgument, QStringLiteral("No download folder set")), QString()};
    const QString folder = m_paths.toNative(m_downloadPath);
    if (!QDir().mkpath(folder))
        return {fail(driver_error::kFileError, QStringLiteral("Cannot create the folder %1").arg(folder)),
                QString()};
    return {0, folder};
}

int32_t BuiltInDriver::download_ANAF_ZRange()
{
    return runAnaf([&](AnafSession& session, const QString& folder) {
        return session.downloadZRange(m_zStart, m_zEnd, folder);
    });
}

int32_t BuiltInDriver::download_ANAF_DTRange()
{
    return runAnaf([&](AnafSession& session, const QString& folder) {
        const std::optional<AnafSession::ZRange> range = session.findZRange(m_dateStart, m_dateEnd);
        return range && session.downloadZRange(range->first, range->last, folder);
    });
}

int32_t BuiltInDriver::runAnaf(const std::function<bool(AnafSession&, const QString& folder)>& body)
{
    if (!connected_ToDevice())
        return fail(driver_error::kNotConnected, QStringLiteral("Not connected to a register"));
    const PreparedFolder prepared = downloadFolder();
    if (prepared.code != 0)
        return prepared.code;
    // A cancel asked for before this download began was meant for an earlier one.
    m_cancelRequested = false;
    m_downloading = true;
    struct Downloading {
        bool& flag;
        ~Downloading() { flag = false; }
    } downloading{m_downloading};
    AnafSession session([this](uint16_t command, const QByteArray& data, QByteArray& reply, QString& reason) {
        if (!m_channel) {
            reason = QStringLiteral("the link is gone");
            return driver_error::kLinkBroken;
        }
        const Exchange exchange = m_channel->exchange(command, data);
        Verdict verdict = judge(*m_channel, exchange);
        dropLinkIfBroken(exchange);
        reply = exchange.reply.data;
        reason = std::move(verdict.reason);
        return verdict.code;
    });
    session.setCancelled([this] { return m_cancelRequested; });
    session.setProgress([this](const DownloadProgress& progress) {
        static constexpr Event kSwitch[]
            = {OnFirstInit, OnFirstLoop, OnFirstComplete, OnSecondInit, OnSecondLoop, OnSecondComplete};
        if (m_progressSink && m_events[kSwitch[int(progress.event)]])
            m_progressSink(progress);
    });
    if (!body(session, prepared.folder))
        return fail(session.code(), session.message());
    return succeed();
}

bool BuiltInDriver::setProgressSink(std::function<void(const DownloadProgress&)> sink)
{
    m_progressSink = std::move(sink);
    return true;
}

bool BuiltInDriver::requestCancel()
{
    // Taken between two frames: the session asks before each command it sends.
    if (m_downloading)
        m_cancelRequested = true;
    return true;
}

DriverBinder builtInDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting)
{
    return [paths, whileWaiting = std::move(whileWaiting), linksSeen = std::make_shared<ComPortLinksSeen>()] {
        return std::make_unique<BuiltInDriver>(paths, whileWaiting, linksSeen);
    };
}

} // namespace plukora
