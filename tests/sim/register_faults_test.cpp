// The register's memory of its last frame across links, and the faults a test can ask of it.
#include "sim/register_simulator.h"
#include "tests/sim/sim_test_support.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

uint16_t listen(RegisterSimulator& sim)
{
    return sim.listenTcp(QStringLiteral("127.0.0.1"));
}

// The XML of the first ANAF file after one receipt and one Z report, selected and its name read.
void selectFirstAnafFile(RawClient& client)
{
    ASSERT_EQ(client.command(48, "1\t0001\t1\t").errorCode(), 0);
    ASSERT_EQ(client.command(49, "Item\t1\t1.00\t").errorCode(), 0);
    ASSERT_EQ(client.command(53, "\t\t").errorCode(), 0);
    ASSERT_EQ(client.command(56).errorCode(), 0);
    ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
    ASSERT_EQ(client.command(128, "0\t1\t1\t").errorCode(), 0);
    QByteArray name;
    for (int i = 0; i < 20 && !name.startsWith("Z0001/"); ++i) {
        const Exchange x = client.command(128, "1\t");
        ASSERT_EQ(x.errorCode(), 0);
        const QByteArray listing = QByteArray::fromBase64(x.fields().value(1));
        const qsizetype at = listing.indexOf("name=\"");
        if (at >= 0)
            name = listing.mid(at + 6, listing.indexOf('"', at + 6) - at - 6);
    }
    ASSERT_EQ(client.command(128, "0\t" + name + '\t').errorCode(), 0);
    ASSERT_EQ(client.command(128, "1\t").fields().value(1), name);
}

} // namespace

// The register, not the link, remembers the last frame: a host that reconnects and resends gets the
// old reply, and the command does not run twice.
TEST(SimLastFrame, ARepeatOnANewConnectionIsAnsweredNotExecuted)
{
    QTemporaryDir dir;
    RegisterSimulator sim;
    const uint16_t port = listen(sim);
    const QString link = dir.filePath(QStringLiteral("com1"));
    ASSERT_FALSE(sim.openPty(link).isEmpty());

    const QByteArray open = protocol::encodeRequest(0x41, 48, "1\t0001\t1\t");
    QByteArray firstReply;
    {
        RawClient first = RawClient::tcp(port);
        first.sendRaw(open);
        const Exchange x = first.await();
        ASSERT_EQ(x.errorCode(), 0);
        firstReply = protocol::encode(*x.reply);
    }
    RawClient second = RawClient::tcp(port);
    second.sendRaw(open);
    const Exchange again = second.await();
    ASSERT_TRUE(again.reply);
    EXPECT_EQ(protocol::encode(*again.reply), firstReply);

    // Another command that happens to carry the same SEQ, on the pseudo-terminal: still the old reply.
    RawClient pty = RawClient::pty(link);
    pty.sendRaw(protocol::encodeRequest(0x41, 74, {}));
    const Exchange collided = pty.await();
    ASSERT_TRUE(collided.reply);
    EXPECT_EQ(collided.reply->command, 48);
    EXPECT_EQ(protocol::encode(*collided.reply), firstReply);

    EXPECT_EQ(sim.executedCount(), 1);
    EXPECT_EQ(sim.framesReceived(), 3);
    const QList<JournalEntry> journal = sim.journal();
    ASSERT_EQ(journal.size(), 3);
    EXPECT_FALSE(journal[0].repeated);
    for (int i : {1, 2}) {
        EXPECT_TRUE(journal[i].repeated) << i;
        EXPECT_EQ(journal[i].command, 48) << i;
        EXPECT_EQ(journal[i].data, "1\t0001\t1\t") << i;
        EXPECT_EQ(journal[i].errorCode, 0) << i;
        EXPECT_EQ(journal[i].seq, 0x41) << i;
    }
    EXPECT_EQ(journal[1].transport, "tcp");
    EXPECT_EQ(journal[2].transport, "pty");

    // A new SEQ runs; a refused command is remembered with its own code.
    pty.sendRaw(protocol::encodeRequest(0x42, 48, "1\t0001\t1\t"));
    EXPECT_EQ(pty.await().errorCode(), err::kReceiptOpen);
    second.sendRaw(protocol::encodeRequest(0x42, 48, "1\t0001\t1\t"));
    EXPECT_EQ(second.await().errorCode(), err::kReceiptOpen);
    EXPECT_EQ(sim.journal().last().errorCode, err::kReceiptOpen);
    EXPECT_TRUE(sim.journal().last().repeated);
    EXPECT_EQ(sim.executedCount(), 2);
}

TEST(SimFaults, LostReplyRanAndItsRepeatGetsTheStoredReply)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.loseReplyEvery = 2; }));
    RawClient client = RawClient::tcp(listen(sim));
    EXPECT_EQ(client.command(74).errorCode(), 0);
    const Exchange lost = client.command(48, "1\t0001\t1\t", 300);
    EXPECT_FALSE(lost.reply);
    EXPECT_TRUE(sim.fiscalReceiptOpen()) << "the register ran it";
    const Exchange retry = client.repeat();
    EXPECT_EQ(retry.errorCode(), 0) << "the stored reply, not \"receipt open\"";
    EXPECT_EQ(sim.executedCount(), 2);
    const QList<JournalEntry> journal = sim.journal();
    ASSERT_EQ(journal.size(), 3);
    EXPECT_TRUE(journal[1].replyLost);
    EXPECT_TRUE(journal[2].repeated);
    EXPECT_EQ(client.command(60).errorCode(), 0);
    EXPECT_FALSE(client.command(74, {}, 300).reply) << "the fourth executed command loses its reply too";
}

TEST(SimFaults, CorruptedReplyFailsItsChecksumAndTheRetryIsClean)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.corruptReplyEvery = 2; }));
    RawClient client = RawClient::tcp(listen(sim));
    EXPECT_EQ(client.command(74).errorCode(), 0);
    const Exchange bad = client.command(48, "1\t0001\t1\t");
    EXPECT_EQ(bad.badFrames, 1);
    EXPECT_FALSE(bad.reply);
    const Exchange retry = client.repeat();
    EXPECT_EQ(retry.errorCode(), 0);
    EXPECT_EQ(retry.badFrames, 0);
    EXPECT_EQ(sim.executedCount(), 2);
}

TEST(SimFaults, ReplyInSlowPiecesArrivesWhole)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) {
        o.replyPieceBytes = 8;
        o.replyPieceDelayMs = 40;
    }));
    RawClient client = RawClient::tcp(listen(sim));
    const Exchange x = client.command(90, {}, 10000);
    ASSERT_TRUE(x.reply);
    EXPECT_EQ(x.fields().value(7), "DT000001");
    const int pieces = int((protocol::encode(*x.reply).size() + 7) / 8);
    EXPECT_GE(x.elapsedMs, (pieces - 1) * 40 - 5) << "never sooner than its pauses";
}

TEST(SimFaults, StuckRegisterSendsSynUntilAnotherSeqComes)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.stayBusyEvery = 2; }));
    RawClient client = RawClient::tcp(listen(sim));
    EXPECT_EQ(client.command(74).errorCode(), 0);
    const Exchange stuck = client.command(48, "1\t0001\t1\t", 600);
    EXPECT_FALSE(stuck.reply);
    EXPECT_GE(stuck.syns, 3);
    const Exchange resent = client.repeat(400);
    EXPECT_FALSE(resent.reply) << "a resend of the stuck command is not read";
    EXPECT_GE(resent.syns, 2);
    EXPECT_FALSE(sim.fiscalReceiptOpen());
    EXPECT_EQ(sim.executedCount(), 1);
    EXPECT_EQ(sim.framesReceived(), 3);

    const Exchange next = client.command(90);
    EXPECT_EQ(next.errorCode(), 0) << "a new SEQ ends the wait";
    EXPECT_EQ(sim.executedCount(), 2);
}

TEST(SimFaults, AlwaysBusyRegisterNeverAnswers)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.stayBusyEvery = 1; }));
    RawClient client = RawClient::tcp(listen(sim));
    for (int command : {74, 90}) {
        const Exchange x = client.command(command, {}, 400);
        EXPECT_FALSE(x.reply);
        EXPECT_GE(x.syns, 2);
    }
    EXPECT_EQ(sim.executedCount(), 0);
}

TEST(SimFaults, AnafEmptyAndRepeatedPartsNeverEnd)
{
    for (AnafFault fault : {AnafFault::EmptyPart, AnafFault::RepeatedPart}) {
        RegisterSimulator sim(options([&](SimulatorOptions& o) { o.anafFault = fault; }));
        RawClient client = RawClient::tcp(listen(sim));
        selectFirstAnafFile(client);
        QList<QByteArray> parts;
        for (int i = 0; i < 10; ++i) {
            const Exchange x = client.command(128, "1\t");
            ASSERT_EQ(x.errorCode(), 0) << i;
            parts.append(x.fields().value(1));
        }
        const QByteArray expected = fault == AnafFault::EmptyPart ? QByteArray() : parts.first();
        EXPECT_EQ(parts, QList<QByteArray>(10, expected));
        if (fault == AnafFault::RepeatedPart) {
            EXPECT_TRUE(QByteArray::fromBase64(expected).startsWith("<?xml"));
        }
    }
}

TEST(SimFaults, EndlessListingHandsOutNewBase64Forever)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.anafFault = AnafFault::EndlessListing; }));
    RawClient client = RawClient::tcp(listen(sim));
    ASSERT_EQ(client.command(69, "Z\t").errorCode(), 0);
    ASSERT_EQ(client.command(128, "0\t1\t1\t").errorCode(), 0);
    EXPECT_EQ(client.command(128, "1\t").fields().value(1), "XML LIST");
    QSet<QByteArray> seen;
    QByteArray xml;
    for (int i = 0; i < 200; ++i) {
        const Exchange x = client.command(128, "1\t");
        ASSERT_EQ(x.errorCode(), 0) << i;
        const QByteArray part = x.fields().value(1);
        EXPECT_EQ(part.size(), 152);
        seen.insert(part);
        xml += QByteArray::fromBase64(part);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_TRUE(xml.startsWith("<list><dir><file name=\"Z0001/"));
    EXPECT_GT(xml.count("<file "), 200);
}

// On a modelled wire a frame reaches the register only after its time on the line: a full-size
// request at 2400 baud takes 0.95 s to arrive, then runs once and is answered at the same pace.
TEST(SimFaults, WireBaudDelaysTheRegisterAndTheReply)
{
    QTemporaryDir dir;
    RegisterSimulator sim(options([](SimulatorOptions& o) { o.wireBaud = 2400; }));
    const QString link = dir.filePath(QStringLiteral("com1"));
    ASSERT_FALSE(sim.openPty(link).isEmpty());
    RawClient client = RawClient::pty(link);
    ASSERT_TRUE(client.isOpen());

    const QByteArray frame = protocol::encodeRequest(0x30, 74, QByteArray(protocol::kMaxRequestData, 'x'));
    ASSERT_EQ(frame.size(), 229);
    QElapsedTimer clock;
    clock.start();
    client.sendRaw(frame);
    const Exchange early = client.await(500);
    EXPECT_FALSE(early.reply);
    EXPECT_EQ(sim.framesReceived(), 0) << "still on the wire";
    const Exchange x = client.await(10000);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(x.reply);
    EXPECT_EQ(x.errorCode(), err::badValueOfParameter(1)) << "74 has no such option";
    const qint64 wireMs = (frame.size() + protocol::encode(*x.reply).size()) * 10 * 1000 / 2400;
    EXPECT_GE(elapsed, wireMs);
    EXPECT_EQ(sim.executedCount(), 1);
    EXPECT_EQ(sim.framesReceived(), 1);
}
