#include "sim/host_protocol.h"

#include "base/ansi_codec.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>
#include <utility>

namespace plukora::sim {

using protocol::DecodedItem;
using protocol::Frame;

Shared::Shared(SimulatorOptions o)
    : options(std::move(o))
    , reg(options.serialNumber, options.timeZone, options.hostClock)
{
    reg.setPaperOut(options.paperOut);
    reg.setPaperLow(options.paperLow);
    reg.setFiscalized(!options.notFiscalized);
    reg.setCoverOpen(options.coverOpen);
    reg.setClockNotSet(options.clockNotSet);
    reg.setAnafFault(options.anafFault);
    reg.setCollidingSaveAs(options.anafCollidingNames);
    if (!options.statePath.isEmpty())
        loadState();
    if (startError.isEmpty() && !options.journalPath.isEmpty()) {
        if (journalFile.open(options.journalPath, &startError))
            catchUpJournal();
    }
}

namespace {

QJsonObject frameObject(const Frame& frame, const QString& transport)
{
    return {{"seq", frame.seq},
            {"command", frame.command},
            {"data", QString::fromLatin1(frame.data.toBase64())},
            {"transport", transport}};
}

} // namespace

void Shared::loadState()
{
    const std::optional<QByteArray> bytes = readWholeFile(options.statePath, &startError);
    if (!bytes)
        return; // a register switched on for the first time, or an unreadable file (startError)
    QJsonParseError parseError;
    const QJsonObject state = QJsonDocument::fromJson(*bytes, &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        startError = QStringLiteral("%1 is not a register's state: %2")
                         .arg(options.statePath, parseError.errorString());
        return;
    }
    QString why;
    if (!reg.restoreState(state.value(QLatin1String("register")).toObject(), &why)) {
        startError = QStringLiteral("%1: %2").arg(options.statePath, why);
        return;
    }
    // The conditions of the printer are the machine's as it starts now, not as it was.
    reg.setPaperOut(options.paperOut);
    reg.setPaperLow(options.paperLow);
    reg.setCoverOpen(options.coverOpen);
    lifetimeExecuted = state.value(QLatin1String("executed")).toInteger();
    const QJsonObject lastFrame = state.value(QLatin1String("lastFrame")).toObject();
    if (!lastFrame.isEmpty()) {
        last.seq = uint8_t(lastFrame.value(QLatin1String("seq")).toInt());
        last.command = uint16_t(lastFrame.value(QLatin1String("command")).toInt());
        last.data = QByteArray::fromBase64(lastFrame.value(QLatin1String("data")).toString().toLatin1());
        lastTransport = lastFrame.value(QLatin1String("transport")).toString();
        lastReply = QByteArray::fromBase64(state.value(QLatin1String("lastReply")).toString().toLatin1());
        lastErrorCode = state.value(QLatin1String("lastError")).toInt();
    }
}

void Shared::saveState()
{
    QJsonObject state{{"register", reg.saveState()}, {"executed", qint64(lifetimeExecuted)}};
    if (!lastReply.isEmpty()) {
        state.insert("lastFrame", frameObject(last, lastTransport));
        state.insert("lastReply", QString::fromLatin1(lastReply.toBase64()));
        state.insert("lastError", lastErrorCode);
    }
    QString error;
    if (replaceFileDurably(options.statePath, QJsonDocument(state).toJson(QJsonDocument::Compact), &error)) {
        lastStateWriteError.clear();
    } else if (error != lastStateWriteError) {
        qWarning("register simulator: the state is not kept: %s", qPrintable(error));
        lastStateWriteError = error;
    }
}

void Shared::catchUpJournal()
{
    if (lastReply.isEmpty())
        return;
    // The last command journalled is the one before the state's last exactly when the kill came
    // between the two; a journal begun afresh beside an old state is left as it is.
    const QList<QByteArray> tail = journalFile.lastLines(64 * 1024);
    for (auto line = tail.crbegin(); line != tail.crend(); ++line) {
        const QJsonValue number = QJsonDocument::fromJson(*line).object().value(QLatin1String("n"));
        if (number.isUndefined())
            continue; // a repeat
        if (number.toInteger() == lifetimeExecuted - 1)
            record(lastTransport, last, lastErrorCode, false, false);
        return;
    }
}

Shared::Outcome Shared::execute(const QString& transport, const Frame& frame)
{
    QMutexLocker lock(&mutex);
    const auto failure = options.failures.constFind(frame.command);
    const CommandResult result = failure != options.failures.constEnd()
                                     ? reg.refuse(*failure)
                                     : reg.execute(frame.command, frame.data);
    ++executed;
    ++lifetimeExecuted;
    last = frame;
    lastTransport = transport;
    lastErrorCode = result.errorCode;
    lastReply = protocol::encodeReply(frame.seq, frame.command, result.data, result.status);
    Q_ASSERT(!lastReply.isEmpty());
    const bool lost = everyNth(options.loseReplyEvery, executed);
    // The state first: a kill between the two leaves a journal one line short, which the next start
    // makes good (catchUpJournal); the other order would leave a line for a command the register forgot.
    if (!options.statePath.isEmpty())
        saveState();
    record(transport, frame, result.errorCode, false, lost);
    return {lastReply, lost};
}

std::optional<QByteArray> Shared::repeatOf(const QString& transport, const Frame& frame)
{
    QMutexLocker lock(&mutex);
    if (lastReply.isEmpty() || frame.seq != last.seq)
        return std::nullopt;
    record(transport, last, lastErrorCode, true, false);
    return lastReply;
}

void Shared::record(const QString& transport, const Frame& frame, int errorCode, bool repeated, bool lost)
{
    JournalEntry entry{QDateTime::currentDateTimeUtc(), transport, frame.seq, frame.command,
                       decodeAnsi(frame.data),          errorCode, repeated,  lost,
                       repeated ? 0 : lifetimeExecuted};
    if (journalFile.isOpen()) {
        QJsonObject line{{"time", entry.time.toString(Qt::ISODateWithMs)},
                         {"transport", entry.transport},
                         {"seq", entry.seq},
                         {"command", entry.command},
                         {"data", entry.data},
                         {"error", entry.errorCode}};
        if (repeated)
            line.insert("repeated", true);
        if (lost)
            line.insert("lost", true);
        if (!repeated)
            line.insert("n", qint64(entry.number));
        if (!journalFile.appendLine(QJsonDocument(line).toJson(QJsonDocument::Compact)))
            qWarning("register simulator: cannot append to the journal %s", qPrintable(options.journalPath));
    }
    entries.append(std::move(entry));
}

void Shared::receivedFrame()
{
    QMutexLocker lock(&mutex);
    ++frames;
}

bool Shared::stuckOnNewCommand()
{
    QMutexLocker lock(&mutex);
    return everyNth(options.stayBusyEvery, ++newCommands);
}

bool Shared::corruptNextReply()
{
    QMutexLocker lock(&mutex);
    return everyNth(options.corruptReplyEvery, ++repliesSent);
}

void Shared::countNak()
{
    QMutexLocker lock(&mutex);
    ++naks;
}

HostConnection::HostConnection(Shared& shared, QString transport, QObject* parent)
    : QObject(parent)
    , m_shared(shared)
    , m_transport(std::move(transport))
    , m_byteNs(shared.options.wireBaud > 0 ? 10'000'000'000LL / shared.options.wireBaud : 0)
    , m_inbound([this](const QByteArray& bytes) { decode(bytes); }, this)
    , m_outbound([this](const QByteArray& bytes) { sentPaced(bytes); }, this)
{
    m_synTimer.setInterval(protocol::kSynIntervalMs);
    QObject::connect(&m_synTimer, &QTimer::timeout, this, [this] {
        if (m_stuckSeq >= 0 || m_busyFor.elapsed() < m_shared.options.synMs)
            transmit(QByteArray(1, protocol::kSyn));
    });
}

void HostConnection::receive(const QByteArray& bytes)
{
    {
        QMutexLocker lock(&m_shared.mutex);
        if (m_shared.switchedOff)
            return;
    }
    if (m_byteNs == 0)
        return decode(bytes);
    qint64 due = std::max(m_inbound.nowNs(), m_inboundFreeNs);
    for (char c : bytes) {
        due += m_byteNs;
        m_inbound.enqueue(due, QByteArray(1, c));
    }
    m_inboundFreeNs = due;
}

void HostConnection::decode(const QByteArray& bytes)
{
    m_items += m_decoder.feed(bytes);
    process();
}

void HostConnection::process()
{
    while (!m_busy && !m_dropped && !m_items.isEmpty())
        handle(m_items.takeFirst());
}

void HostConnection::handle(const DecodedItem& item)
{
    switch (item.kind) {
    case DecodedItem::Kind::Nak:
    case DecodedItem::Kind::Syn: return; // the host repeats a request by resending it, not by NAK
    case DecodedItem::Kind::BadFrame:
    case DecodedItem::Kind::Garbage:
        if (m_stuckSeq < 0)
            nak();
        return;
    case DecodedItem::Kind::Frame: break;
    }
    const Frame& frame = item.frame;
    m_shared.receivedFrame();
    if (m_stuckSeq >= 0) {
        if (frame.seq == m_stuckSeq)
            return; // still busy with that very command
        m_stuckSeq = -1;
        m_synTimer.stop();
    }
    const int nakEvery = m_shared.options.nakEvery;
    if (nakEvery > 0 && ++m_framesSeen % nakEvery == 0)
        return nak();
    if (const std::optional<QByteArray> reply = m_shared.repeatOf(m_transport, frame))
        return transmitReply(*reply);
    if (m_shared.stuckOnNewCommand()) {
        m_stuckSeq = frame.seq;
        transmit(QByteArray(1, protocol::kSyn));
        m_synTimer.start();
        return;
    }

    const Shared::Outcome outcome = m_shared.execute(m_transport, frame);
    m_pendingReply = outcome.lost ? QByteArray() : outcome.reply;
    ++m_answered;

    const int delay = m_shared.options.latencyMs + m_shared.options.synMs;
    if (delay <= 0)
        return deliver();
    m_busy = true;
    m_busyFor.start();
    if (m_shared.options.synMs > 0) {
        transmit(QByteArray(1, protocol::kSyn));
        m_synTimer.start();
    }
    QTimer::singleShot(delay, this, [this] {
        m_synTimer.stop();
        m_busy = false;
        deliver();
        process();
    });
}

void HostConnection::deliver()
{
    if (!m_pendingReply.isEmpty())
        transmitReply(std::exchange(m_pendingReply, {}));
    const int dropAfter = m_shared.options.dropAfter;
    if (dropAfter > 0 && m_answered >= dropAfter) {
        m_dropped = true;
        if (m_outbound.idle())
            drop();
        else
            m_dropWhenSent = true;
    }
}

void HostConnection::transmitReply(QByteArray reply)
{
    // The last checksum nibble stays a valid nibble byte, so the frame is whole but does not add up.
    if (m_shared.corruptNextReply())
        reply[reply.size() - 2] = char(reply[reply.size() - 2] ^ 0x01);
    transmit(reply, m_shared.options.replyPieceBytes);
}

void HostConnection::transmit(const QByteArray& bytes, int pieceBytes)
{
    if (m_byteNs == 0 && pieceBytes <= 0 && m_outbound.idle())
        return send(bytes);
    qint64 due = std::max(m_outbound.nowNs(), m_outboundFreeNs);
    const qsizetype piece = pieceBytes > 0 ? pieceBytes : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (at > 0)
            due += qint64(m_shared.options.replyPieceDelayMs) * 1'000'000;
        const QByteArray part = bytes.mid(at, piece);
        if (m_byteNs == 0) {
            m_outbound.enqueue(due, part);
            continue;
        }
        for (char c : part) {
            due += m_byteNs;
            m_outbound.enqueue(due, QByteArray(1, c));
        }
    }
    m_outboundFreeNs = due;
}

void HostConnection::sentPaced(const QByteArray& bytes)
{
    send(bytes);
    if (m_dropWhenSent && m_outbound.idle()) {
        m_dropWhenSent = false;
        drop();
    }
}

void HostConnection::nak()
{
    m_shared.countNak();
    transmit(QByteArray(1, protocol::kNak));
}

} // namespace plukora::sim
