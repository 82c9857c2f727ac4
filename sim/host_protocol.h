#pragma once
// The register's side of the host protocol, whatever the link: the state that all links share, and one
// link's framing, SEQ memory, busy time and injected faults. A transport feeds a HostConnection the
// bytes it reads and sends the bytes it is given.
#include "base/protocol.h"
#include "sim/durable_files.h"
#include "sim/fiscal_register.h"
#include "sim/pacer.h"
#include "sim/register_simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace plukora::sim {

// What all links share: the register, its memory of the last frame, the journal and the counters.
// Links run on the simulator's thread; the accessors of RegisterSimulator run on the caller's.
struct Shared {
    explicit Shared(SimulatorOptions o);

    struct Outcome {
        QByteArray reply;
        bool lost = false;
    };

    // Runs a new frame and keeps its reply as the register's last.
    Outcome execute(const QString& transport, const protocol::Frame& frame);

    // The stored reply when the frame repeats the register's last SEQ; the journal logs the command
    // that was actually repeated.
    std::optional<QByteArray> repeatOf(const QString& transport, const protocol::Frame& frame);
    void record(const QString& transport, const protocol::Frame& frame, int errorCode, bool repeated,
                bool lost);

    // The state file (SimulatorOptions::statePath): read once at start, written after every command
    // run. What is written is the register and its memory of the last frame, so that a register
    // restarted on the file answers a repeat of that frame with the stored reply.
    void loadState();
    void saveState();
    // A kill between the state and the journal leaves the journal without the last command the state
    // holds: its line is written now, so that the journal and the state tell the same story.
    void catchUpJournal();

    static bool everyNth(int n, int count) { return n > 0 && count % n == 0; }

    void receivedFrame();

    // True when this new command is the one that leaves the register stuck.
    bool stuckOnNewCommand();
    bool corruptNextReply();

    void countNak();

    mutable QMutex mutex;
    const SimulatorOptions options;
    FiscalRegister reg;
    protocol::Frame last; // the last frame executed, with its SEQ
    QString lastTransport; // the link it came over
    QByteArray lastReply; // empty until a frame has run
    int lastErrorCode = 0;
    QList<JournalEntry> entries;
    AppendedLines journalFile;
    QString startError; // why the state file or the journal cannot be used; the simulator then serves no link
    QString lastStateWriteError; // the last failure to write it, warned about once
    int64_t lifetimeExecuted = 0; // commands run over every start on the same state file
    int executed = 0;
    int naks = 0;
    int frames = 0;
    int newCommands = 0;
    int repliesSent = 0;
    int connections = 0;
    // Switched off behind an adapter that stays: every byte that arrives is lost, and nothing answers.
    bool switchedOff = false;
    QString ptyPath;
};

// One connection of the register to a host. Bytes that arrive while a command is busy wait until
// its reply has gone, as on the device, which reads its line only between commands.
class HostConnection : public QObject {
public:
    HostConnection(Shared& shared, QString transport, QObject* parent);

    // Bytes as the transport read them; on a modelled wire they reach the register later.
    void receive(const QByteArray& bytes);

protected:
    virtual void send(const QByteArray& bytes) = 0;
    // Ends the link; the object must not be used afterwards.
    virtual void drop() = 0;

private:
    void decode(const QByteArray& bytes);
    void process();

    void handle(const protocol::DecodedItem& item);
    void deliver();

    void transmitReply(QByteArray reply);

    // Sends at once, or through the pacer when the wire or the pieces take time.
    void transmit(const QByteArray& bytes, int pieceBytes = 0);
    void sentPaced(const QByteArray& bytes);

    void nak();

    Shared& m_shared;
    const QString m_transport;
    const qint64 m_byteNs; // time of one byte on the modelled wire; 0: no wire model
    protocol::FrameDecoder m_decoder{protocol::Direction::Requests};
    QList<protocol::DecodedItem> m_items;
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

} // namespace plukora::sim
