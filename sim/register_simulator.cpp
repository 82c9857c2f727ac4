#include "sim/register_simulator.h"

#include "base/protocol.h"
#include "base/ansi_codec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace plukora::sim {

namespace {

using protocol::DecodedItem;
using protocol::Frame;

// What all links share: the register, its memory of the last frame, the journal and the counters.
// Links run on the simulator's thread; the accessors of RegisterSimulator run on the caller's.
struct Shared {
    explicit Shared(SimulatorOptions o)
        : options(std::move(o))
        , reg(options.serialNumber)
    {
        reg.setPaperOut(options.paperOut);
        reg.setCoverOpen(options.coverOpen);
        reg.setClockNotSet(options.clockNotSet);
        reg.setAnafFault(options.anafFault);
        reg.setCollidingSaveAs(options.anafCollidingNames);
        if (!options.journalPath.isEmpty()) {
            journalFile.setFileName(options.journalPath);
            if (!journalFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                qWarning("register simulator: cannot write the journal %s", qPrintable(options.journalPath));
        }
    }

    struct Outcome {
        QByteArray reply;
        bool lost = false;
    };

    // Runs a new frame and keeps its reply as the register's last.
    Outcome execute(const QString& transport, const Frame& frame)
    {
        QMutexLocker lock(&mutex);
        const auto failure = options.failures.constFind(frame.command);
        const CommandResult result = failure != options.failures.constEnd()
                                         ? reg.refuse(*failure)
                                         : reg.execute(frame.command, frame.data);
        ++executed;
        last = frame;
        lastErrorCode = result.errorCode;
        lastReply = protocol::encodeReply(frame.seq, frame.command, result.data, result.status);
        Q_ASSERT(!lastReply.isEmpty());
        const bool lost = everyNth(options.loseReplyEvery, executed);
        record(transport, frame, result.errorCode, false, lost);
        return {lastReply, lost};
    }

    // The stored reply when the frame repeats the register's last SEQ; the journal logs the command
    // that was actually repeated.
    std::optional<QByteArray> repeatOf(const QString& transport, const Frame& frame)
    {
        QMutexLocker lock(&mutex);
        if (lastReply.isEmpty() || frame.seq != last.seq)
            return std::nullopt;
        record(transport, last, lastErrorCode, true, false);
        return lastReply;
    }

    void record(const QString& transport, const Frame& frame, int errorCode, bool repeated, bool lost)
    {
        JournalEntry entry{QDateTime::currentDateTimeUtc(), transport, frame.seq, frame.command,
                           decodeAnsi(frame.data),          errorCode, repeated,  lost};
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
            journalFile.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            journalFile.flush();
        }
        entries.append(std::move(entry));
    }

    static bool everyNth(int n, int count) { return n > 0 && count % n == 0; }

    void receivedFrame()
    {
        QMutexLocker lock(&mutex);
        ++frames;
    }

    // True when this new command is the one that leaves the register stuck.
    bool stuckOnNewCommand()
    {
        QMutexLocker lock(&mutex);
        return everyNth(options.stayBusyEvery, ++newCommands);
    }

    bool corruptNextReply()
    {
        QMutexLocker lock(&mutex);
        return everyNth(options.corruptReplyEvery, ++repliesSent);
    }

    void countNak()
    {
        QMutexLocker lock(&mutex);
        ++naks;
    }

    mutable QMutex mutex;
    const SimulatorOptions options;
    FiscalRegister reg;
    Frame last; // the last frame executed, with its SEQ
    QByteArray lastReply; // empty until a frame has run
    int lastErrorCode = 0;
    QList<JournalEntry> entries;
    QFile journalFile;
    int executed = 0;
    int naks = 0;
    int frames = 0;
    int newCommands = 0;
    int repliesSent = 0;
    int connections = 0;
    QString ptyPath;
};

// Bytes that become due at given times, handed on in order when their time has come.
class Pacer : public QObject {
public:
    Pacer(std::function<void(const QByteArray&)> deliver, QObject* parent)
        : QObject(parent)
        , m_deliver(std::move(deliver))
    {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
    }

    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    bool idle() const { return m_queue.isEmpty(); }

    void enqueue(qint64 dueNs, QByteArray bytes)
    {
        m_queue.append({dueNs, std::move(bytes)});
        if (!m_timer.isActive())
            schedule();
    }

private:
    void fire()
    {
        QByteArray due;
        const qint64 now = nowNs();
        while (!m_queue.isEmpty() && m_queue.first().first <= now)
            due += m_queue.takeFirst().second;
        schedule();
        if (!due.isEmpty())
            m_deliver(due);
    }

    void schedule()
    {
        if (m_queue.isEmpty())
            return;
        const qint64 waitNs = std::max<qint64>(0, m_queue.first().first - nowNs());
        m_timer.start(int((waitNs + 999'999) / 1'000'000));
    }

    std::function<void(const QByteArray&)> m_deliver;
    QList<std::pair<qint64, QByteArray>> m_queue;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// One connection of the register to a host. Bytes that arrive while a command is busy wait until
// its reply has gone, as on the device, which reads its line only between commands.
class HostConnection : public QObject {
public:
    HostConnection(Shared& shared, QString transport, QObject* parent)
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

    // Bytes as the transport read them; on a modelled wire they reach the register later.
    void receive(const QByteArray& bytes)
    {
        if (m_byteNs == 0)
            return decode(bytes);
        qint64 due = std::max(m_inbound.nowNs(), m_inboundFreeNs);
        for (char c : bytes) {
            due += m_byteNs;
            m_inbound.enqueue(due, QByteArray(1, c));
        }
        m_inboundFreeNs = due;
    }

protected:
    virtual void send(const QByteArray& bytes) = 0;
    // Ends the link; the object must not be used afterwards.
    virtual void drop() = 0;

private:
    void decode(const QByteArray& bytes)
    {
        m_items += m_decoder.feed(bytes);
        process();
    }

    void process()
    {
        while (!m_busy && !m_dropped && !m_items.isEmpty())
            handle(m_items.takeFirst());
    }

    void handle(const DecodedItem& item)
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

    void deliver()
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

    void transmitReply(QByteArray reply)
    {
        // The last checksum nibble stays a valid nibble byte, so the frame is whole but does not add up.
        if (m_shared.corruptNextReply())
            reply[reply.size() - 2] = char(reply[reply.size() - 2] ^ 0x01);
        transmit(reply, m_shared.options.replyPieceBytes);
    }

    // Sends at once, or through the pacer when the wire or the pieces take time.
    void transmit(const QByteArray& bytes, int pieceBytes = 0)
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

    void sentPaced(const QByteArray& bytes)
    {
        send(bytes);
        if (m_dropWhenSent && m_outbound.idle()) {
            m_dropWhenSent = false;
            drop();
        }
    }

    void nak()
    {
        m_shared.countNak();
        transmit(QByteArray(1, protocol::kNak));
    }

    Shared& m_shared;
    const QString m_transport;
    const qint64 m_byteNs; // time of one byte on the modelled wire; 0: no wire model
    protocol::FrameDecoder m_decoder{protocol::Direction::Requests};
    QList<DecodedItem> m_items;
    QByteArray m_pendingReply;
    int m_framesSeen = 0;
    int m_answered = 0;
    int m_stuckSeq = -1; // the SEQ of a command the register stays busy with
    bool m_busy = false;
    bool m_dropped = false;
    bool m_dropWhenSent = false;
    QElapsedTimer m_busyFor;
    QTimer m_synTimer;
    Pacer m_inbound;
    Pacer m_outbound;
    qint64 m_inboundFreeNs = 0;
    qint64 m_outboundFreeNs = 0;
};

// A link over a non-blocking descriptor, read and written with plain system calls as a register's
// firmware would: a message costs one read and one write, and the event loop's wait.
class DescriptorConnection : public HostConnection {
public:
    DescriptorConnection(Shared& shared, QString transport, int fd, QObject* parent)
        : HostConnection(shared, std::move(transport), parent)
        , m_fd(fd)
        , m_reader(fd, QSocketNotifier::Read, this)
        , m_writer(fd, QSocketNotifier::Write, this)
    {
        m_writer.setEnabled(false);
        QObject::connect(&m_reader, &QSocketNotifier::activated, this, [this] { readAvailable(); });
        QObject::connect(&m_writer, &QSocketNotifier::activated, this, [this] { flush(); });
    }

    ~DescriptorConnection() override { closeFd(); }

protected:
    void send(const QByteArray& bytes) override
    {
        m_out += bytes;
        flush();
    }

    // The other end has gone (a socket read its end of stream).
    virtual void peerGone() { }

    int fd() const { return m_fd; }
    bool unsent() const { return !m_out.isEmpty(); }

    // A register finishes its last reply before it hangs up: `hangUp` runs once `waiting` says the
    // host has taken everything (or a second has passed), and never again. The first look comes a
    // moment later, as bytes written to a pseudo-terminal reach its other side only then.
    void hangUpOnceTaken(std::function<bool()> waiting, std::function<void()> hangUp)
    {
        flush();
        QElapsedTimer clock;
        clock.start();
        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [timer, clock, waiting, hangUp] {
            if (waiting() && clock.elapsed() < 1000)
                return;
            timer->stop();
            hangUp();
        });
        timer->start(5);
    }

    void flush()
    {
        while (m_fd >= 0 && !m_out.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_out.constData(), size_t(m_out.size()));
            if (n > 0) {
                m_out.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        if (m_fd >= 0)
            m_writer.setEnabled(!m_out.isEmpty());
    }

    void closeFd()
    {
        if (m_fd < 0)
            return;
        m_reader.setEnabled(false);
        m_writer.setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    void readAvailable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                receive(QByteArray(buffer, n));
                // A short read took all there was; the notifier calls again when more comes.
                if (m_fd < 0 || n < ssize_t(sizeof buffer))
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                peerGone();
            return;
        }
    }

    int m_fd;
    QSocketNotifier m_reader;
    QSocketNotifier m_writer;
    QByteArray m_out;
};

class TcpConnection : public DescriptorConnection {
public:
    TcpConnection(Shared& shared, int socket, QObject* parent)
        : DescriptorConnection(shared, QStringLiteral("tcp"), socket, parent)
    {
        const int one = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

protected:
    void peerGone() override
    {
        closeFd();
        deleteLater();
    }

    void drop() override
    {
        hangUpOnceTaken([this] { return unsent(); },
                        [this] {
                            ::shutdown(fd(), SHUT_RDWR);
                            peerGone();
                        });
    }
};

// The master side of a pseudo-terminal. The simulator keeps the slave open too, so that the master
// neither reports hang-ups while no program has the port open nor loses the raw line settings.
class PtyConnection : public DescriptorConnection {
public:
    PtyConnection(Shared& shared, int master, int slave, std::function<void()> onDropped, QObject* parent)
        : DescriptorConnection(shared, QStringLiteral("pty"), master, parent)
        , m_slave(slave)
        , m_onDropped(std::move(onDropped))
    {
    }

    ~PtyConnection() override { closeFds(); }

protected:
    void drop() override
    {
        // Closing the master discards what the slave has not read yet, so the last reply would be
        // lost: the host must have taken it first.
        hangUpOnceTaken(
            [this] {
                int unread = 0;
                return unsent() || (::ioctl(m_slave, FIONREAD, &unread) == 0 && unread > 0);
            },
            [this] {
                closeFds();
                if (m_onDropped)
                    QTimer::singleShot(0, parent(), m_onDropped);
                deleteLater();
            });
    }

private:
    void closeFds()
    {
        if (fd() < 0)
            return;
        closeFd();
        ::close(m_slave);
        m_slave = -1;
    }

    int m_slave;
    std::function<void()> m_onDropped;
};

// Hands each accepted socket over as a bare descriptor.
class Listener : public QTcpServer {
public:
    Listener(std::function<void(int)> onSocket, QObject* parent)
        : QTcpServer(parent)
        , m_onSocket(std::move(onSocket))
    {
    }

protected:
    void incomingConnection(qintptr socket) override
    {
        const int fd = int(socket);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        m_onSocket(fd);
    }

private:
    std::function<void(int)> m_onSocket;
};

} // namespace

class RegisterSimulator::Worker {
public:
    explicit Worker(SimulatorOptions options)
        : shared(std::move(options))
    {
        context = new QObject;
        context->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("register-simulator"));
        thread.start();
    }

    ~Worker()
    {
        stop();
        delete context;
    }

    template <typename F>
    void inThread(F&& f)
    {
        if (!thread.isRunning())
            return;
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    uint16_t listenTcp(const QString& host, uint16_t port)
    {
        uint16_t result = 0;
        inThread([&] {
            auto* server = new Listener(
                [this](int socket) {
                    new TcpConnection(shared, socket, context);
                    QMutexLocker lock(&shared.mutex);
                    ++shared.connections;
                },
                context);
            if (!server->listen(QHostAddress(host), port)) {
                qWarning("register simulator: cannot listen on %s:%u: %s", qPrintable(host), port,
                         qPrintable(server->errorString()));
                delete server;
                return;
            }
            result = server->serverPort();
        });
        return result;
    }

    QString openPty(const QString& path)
    {
        QString result;
        inThread([&] { result = openPtyHere(path); });
        return result;
    }

    // Runs on the simulator's thread.
    QString openPtyHere(const QString& path)
    {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            qWarning("register simulator: openpty failed: %s", strerror(errno));
            return {};
        }
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);

        const QByteArray link = QFile::encodeName(path);
        if (QFileInfo(path).isSymLink())
            ::unlink(link.constData());
        if (::symlink(name, link.constData()) != 0) {
            qWarning("register simulator: cannot link %s: %s", link.constData(), strerror(errno));
            ::close(master);
            ::close(slave);
            return {};
        }
        linkPath = path;
        new PtyConnection(
            shared, master, slave, [this, path] { openPtyHere(path); }, context);
        const QString slavePath = QString::fromLocal8Bit(name);
        QMutexLocker lock(&shared.mutex);
        shared.ptyPath = slavePath;
        ++shared.connections;
        return slavePath;
    }

    void stop()
    {
        inThread([&] {
            qDeleteAll(context->children());
            if (!linkPath.isEmpty() && QFileInfo(linkPath).isSymLink())
                ::unlink(QFile::encodeName(linkPath).constData());
            linkPath.clear();
        });
        thread.quit();
        thread.wait();
    }

    Shared shared;
    QThread thread;
    QObject* context;
    QString linkPath; // used on the simulator's thread only
};

RegisterSimulator::RegisterSimulator(SimulatorOptions options)
    : m_worker(std::make_unique<Worker>(std::move(options)))
{
}

RegisterSimulator::~RegisterSimulator() = default;

uint16_t RegisterSimulator::listenTcp(const QString& host, uint16_t port)
{
    return m_worker->listenTcp(host, port);
}

QString RegisterSimulator::openPty(const QString& linkPath)
{
    return m_worker->openPty(linkPath);
}

QString RegisterSimulator::ptyPath() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.ptyPath;
}

void RegisterSimulator::stop()
{
    m_worker->stop();
}

QList<JournalEntry> RegisterSimulator::journal() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.entries;
}

QMap<int, Plu> RegisterSimulator::pluTable() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.pluTable();
}

int RegisterSimulator::zCounter() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.zCounter();
}

bool RegisterSimulator::fiscalReceiptOpen() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.fiscalReceiptOpen();
}

bool RegisterSimulator::nonFiscalReceiptOpen() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.reg.nonFiscalReceiptOpen();
}

int RegisterSimulator::executedCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.executed;
}

int RegisterSimulator::nakCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.naks;
}

int RegisterSimulator::connectionCount() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.connections;
}

int RegisterSimulator::framesReceived() const
{
    QMutexLocker lock(&m_worker->shared.mutex);
    return m_worker->shared.frames;
}

void RegisterSimulator::setPaperOut(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setPaperOut(on);
}

void RegisterSimulator::setCoverOpen(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setCoverOpen(on);
}

void RegisterSimulator::setClockNotSet(bool on)
{
    QMutexLocker lock(&m_worker->shared.mutex);
    m_worker->shared.reg.setClockNotSet(on);
}

} // namespace plukora::sim
