#include "sim/register_simulator.h"
#include "tests/sim/sim_test_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Each behaviour of a link runs over both transports, through a real socket or pseudo-terminal.
enum class Transport { Tcp, Pty };

class SimLink : public ::testing::TestWithParam<Transport> {
protected:
    void start(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(std::move(options));
        if (GetParam() == Transport::Tcp) {
            m_port = m_sim->listenTcp(QStringLiteral("127.0.0.1"));
            ASSERT_NE(m_port, 0);
        } else {
            ASSERT_TRUE(m_dir.isValid());
            m_slave = m_sim->openPty(linkPath());
            ASSERT_FALSE(m_slave.isEmpty());
        }
    }

    RawClient connect() const
    {
        return GetParam() == Transport::Tcp ? RawClient::tcp(m_port) : RawClient::pty(linkPath());
    }

    QString linkPath() const { return m_dir.filePath(QStringLiteral("com1")); }
    QString transportName() const { return GetParam() == Transport::Tcp ? "tcp" : "pty"; }

    QTemporaryDir m_dir;
    std::unique_ptr<RegisterSimulator> m_sim;
    uint16_t m_port = 0;
    QString m_slave;
};

std::string transportLabel(const ::testing::TestParamInfo<Transport>& info)
{
    return info.param == Transport::Tcp ? "Tcp" : "Pty";
}

} // namespace

TEST_P(SimLink, ReceiptFromOpenToClose)
{
    start();
    RawClient client = connect();
    ASSERT_TRUE(client.isOpen());

    Exchange open = client.command(48, "1\t0001\t1\t\t\t");
    ASSERT_TRUE(open.reply);
    EXPECT_EQ(open.reply->command, 48);
    EXPECT_EQ(open.reply->seq, client.seq());
    EXPECT_EQ(open.errorCode(), 0);
    EXPECT_TRUE(open.reply->status->test(Status::FiscalReceiptOpen));
    EXPECT_TRUE(m_sim->fiscalReceiptOpen());

    // 2.543 kg at 10.00 with a 22.25 % discount: 25.43 - 5.66 = 19.77
    EXPECT_EQ(client.command(49, "Oranges\t2\t10.00\t2.543\t2\t22.25\t0\tkg\t").errorCode(), 0);
    EXPECT_EQ(client.command(49, "Bread\t1\t3.50\t\t").errorCode(), 0);

    Exchange part = client.command(53, "0\t20.00\t");
    EXPECT_EQ(part.fields(), (QList<QByteArray>{"0", "D", "3.27"}));
    EXPECT_EQ(client.command(49, "Late\t1\t1\t").errorCode(), err::kPaymentStarted);
    Exchange rest = client.command(53, "0\t5\t");
    EXPECT_EQ(rest.fields(), (QList<QByteArray>{"0", "R", "1.73"}));

    Exchange close = client.command(56);
    EXPECT_EQ(close.errorCode(), 0);
    EXPECT_FALSE(close.reply->status->test(Status::FiscalReceiptOpen));
    EXPECT_FALSE(m_sim->fiscalReceiptOpen());

    const QList<JournalEntry> journal = m_sim->journal();
    ASSERT_EQ(journal.size(), 7);
    EXPECT_EQ(journal[1].command, 49);
    EXPECT_EQ(journal[1].data, "Oranges\t2\t10.00\t2.543\t2\t22.25\t0\tkg\t");
    EXPECT_EQ(journal[1].transport, transportName());
    EXPECT_EQ(journal[4].errorCode, err::kPaymentStarted);
}

TEST_P(SimLink, RepeatedSeqResendsTheReplyWithoutExecutingAgain)
{
    start();
    RawClient client = connect();
    const Exchange first = client.command(48, "1\t0001\t1\t");
    ASSERT_EQ(first.errorCode(), 0);
    // Executed again, opening a receipt would fail with "receipt open": the same reply proves it was not.
    const Exchange again = client.repeat();
    ASSERT_TRUE(again.reply);
    EXPECT_EQ(protocol::encode(*again.reply), protocol::encode(*first.reply));
    EXPECT_EQ(m_sim->executedCount(), 1);
    const auto journal = m_sim->journal();
    ASSERT_EQ(journal.size(), 2);
    EXPECT_FALSE(journal[0].repeated);
    EXPECT_TRUE(journal[1].repeated);

    EXPECT_EQ(client.command(48, "1\t0001\t1\t").errorCode(), err::kReceiptOpen) << "a new SEQ runs";
    EXPECT_EQ(m_sim->executedCount(), 2);
}

TEST_P(SimLink, BadFramesAreNakedAndNotExecuted)
{
    start();
    RawClient client = connect();
    QByteArray corrupted = protocol::encodeRequest(0x30, 48, "1\t0001\t1\t");
    corrupted[corrupted.size() - 2] = char(corrupted[corrupted.size() - 2] ^ 0x01); // BCC
    client.sendRaw(corrupted);
    EXPECT_EQ(client.await().naks, 1);
    client.sendRaw("noise");
    EXPECT_EQ(client.await().naks, 1);
    EXPECT_EQ(m_sim->executedCount(), 0);
    EXPECT_FALSE(m_sim->fiscalReceiptOpen());
    EXPECT_EQ(client.command(74).errorCode(), 0) << "the link recovers";
    EXPECT_EQ(m_sim->nakCount(), 2);
}

TEST_P(SimLink, NakEveryNthFrameThenTheRetryRuns)
{
    start(options([](SimulatorOptions& o) { o.nakEvery = 2; }));
    RawClient client = connect();
    EXPECT_EQ(client.command(74).errorCode(), 0);
    const Exchange naked = client.command(48, "1\t0001\t1\t");
    EXPECT_EQ(naked.naks, 1);
    EXPECT_FALSE(naked.reply);
    EXPECT_FALSE(m_sim->fiscalReceiptOpen());
    const Exchange retry = client.repeat();
    EXPECT_EQ(retry.errorCode(), 0) << "a NAKed frame was not executed, so its retry is new";
    EXPECT_TRUE(m_sim->fiscalReceiptOpen());
    EXPECT_EQ(m_sim->executedCount(), 2);
}

TEST_P(SimLink, DropAfterClosesTheLink)
{
    start(options([](SimulatorOptions& o) { o.dropAfter = 2; }));
    {
        RawClient client = connect();
        EXPECT_EQ(client.command(74).errorCode(), 0);
        EXPECT_EQ(client.command(90).errorCode(), 0) << "the Nth command still gets its reply";
        const Exchange third = client.command(74, {}, 1000);
        EXPECT_TRUE(third.closed);
        EXPECT_FALSE(third.reply);
    }
    EXPECT_EQ(m_sim->executedCount(), 2);
    if (GetParam() == Transport::Pty) {
        // The new pseudo-terminal may well get the old one's number: wait for it to be opened.
        QElapsedTimer waited;
        waited.start();
        while (m_sim->connectionCount() < 2 && waited.elapsed() < 5000)
            QThread::msleep(5);
        ASSERT_EQ(m_sim->connectionCount(), 2);
    }

    // Reconnecting works, as after a cable is plugged in again; the pseudo-terminal is a new one.
    RawClient again = connect();
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.command(74).errorCode(), 0);
}

TEST_P(SimLink, SynEverySixtyMsWhileBusy)
{
    start(options([](SimulatorOptions& o) { o.synMs = 250; }));
    RawClient client = connect();
    const Exchange busy = client.command(74);
    EXPECT_EQ(busy.errorCode(), 0);
    EXPECT_GE(busy.elapsedMs, 240);
    // At 0, 60, 120, 180 and 240 ms; timers may run late on a loaded machine, never early.
    EXPECT_GE(busy.syns, 3);
    EXPECT_LE(busy.syns, 5);
}

TEST_P(SimLink, LatencyDelaysTheReplyWithoutSyn)
{
    start(options([](SimulatorOptions& o) { o.latencyMs = 150; }));
    RawClient client = connect();
    const Exchange early = client.command(74, {}, 50);
    EXPECT_FALSE(early.reply);
    EXPECT_EQ(early.syns, 0);
    const Exchange late = client.await();
    EXPECT_EQ(late.errorCode(), 0);
    EXPECT_EQ(late.syns, 0);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimLink, ::testing::Values(Transport::Tcp, Transport::Pty), transportLabel);

// The register's commands; the transport does not matter here.
class SimRegister : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = m_sim.listenTcp(QStringLiteral("127.0.0.1"));
        ASSERT_NE(m_port, 0);
        m_client.emplace(RawClient::tcp(m_port));
        ASSERT_TRUE(m_client->isOpen());
    }

    Exchange run(int command, const QByteArray& data = {}) { return m_client->command(command, data); }

    RegisterSimulator m_sim;
    uint16_t m_port = 0;
    std::optional<RawClient> m_client;
};

TEST_F(SimRegister, ZReportIsRefusedWhileAReceiptIsOpen)
{
    ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
    const Exchange refused = run(69, "Z\t");
    EXPECT_EQ(refused.errorCode(), err::kReceiptOpen);
    EXPECT_TRUE(refused.reply->status->test(Status::CommandNotPermitted));
    EXPECT_TRUE(refused.reply->status->test(Status::GeneralError));
    EXPECT_TRUE(refused.reply->status->test(Status::FiscalReceiptOpen));
    EXPECT_EQ(m_sim.zCounter(), 0);

    EXPECT_EQ(run(60).errorCode(), 0);
    const Exchange z = run(69, "Z\t");
    EXPECT_EQ(z.errorCode(), 0);
    EXPECT_FALSE(z.reply->status->commandFailed());
    EXPECT_EQ(z.fields().value(1), "1");
    EXPECT_EQ(m_sim.zCounter(), 1);
    EXPECT_EQ(run(69, "X\t").fields().value(1), "2") << "X shows the number the next Z gets";
    EXPECT_EQ(m_sim.zCounter(), 1);
}

TEST_F(SimRegister, PluProgramReadDelete)
{
    const QByteArray name = "Mere \xBA"
                            "i pere"; // Windows-1250 s-cedilla
    EXPECT_EQ(run(107, "P\t42\t2\t1\t3\t0\t4.99\t\t10\t5941234567890\t\t\t\t" + name + "\t").errorCode(), 0);
    EXPECT_EQ(run(107, "P\t42\t2\t1\t3\t0\t5.49\tA\t2.5\t5941234567890\t\t\t\t" + name + "\t").errorCode(), 0)
        << "programming again changes the article; A adds to the stock";
    EXPECT_EQ(run(107, "P\t43\t1\t\t\t\t1\t\t\t\t\t\t\tSalt\t").errorCode(), 0);

    const Exchange read = run(107, "R\t42\t");
    EXPECT_EQ(read.fields(), (QList<QByteArray>{"0", "42", "2", "1", "3", "0", "5.49", "0.00", "0.000",
                                                "12.500", "5941234567890", "", "", "", name}));
    const auto table = m_sim.pluTable();
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table[42].priceCents, 549);

    // A programmed article sells under its own name and price.
    ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
    EXPECT_EQ(run(58, "42\t2\t").errorCode(), 0);
    EXPECT_EQ(run(107, "D\t42\t").errorCode(), err::kReceiptOpen) << "no programming during a receipt";
    EXPECT_EQ(run(53, "\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}));
    EXPECT_EQ(run(56).errorCode(), 0);
    EXPECT_EQ(run(107, "R\t42\t").fields().mid(7, 3), (QList<QByteArray>{"10.98", "2.000", "10.500"}));

    EXPECT_EQ(run(107, "D\t42\t").errorCode(), 0);
    const Exchange gone = run(107, "R\t42\t");
    EXPECT_EQ(gone.errorCode(), err::kPluNotFound);
    EXPECT_TRUE(gone.reply->status->commandFailed());
    EXPECT_EQ(run(107, "D\t42\t").errorCode(), err::kPluNotFound);
    EXPECT_EQ(run(107, "D\tA\t").errorCode(), 0);
    EXPECT_TRUE(m_sim.pluTable().isEmpty());
}

// The listing options of 107: counting, walking the table both ways, finding free codes.
TEST_F(SimRegister, PluListingWalksTheTable)
{
    for (const QByteArray code : {"3", "5", "9"})
        ASSERT_EQ(run(107, "P\t" + code + "\t1\t\t\t\t1.00\t\t1\t\t\t\t\tItem " + code + "\t").errorCode(),
                  0);
    EXPECT_EQ(run(107, "I\t").fields(), (QList<QByteArray>{"0", "100000", "3", "72"}));

    auto walk = [this](const QByteArray& first, const QByteArray& next) {
        QList<QByteArray> codes;
        for (Exchange x = run(107, first); x.errorCode() == 0; x = run(107, next))
            codes.append(x.fields().value(1));
        return codes;
    };
    EXPECT_EQ(walk("F\t", "N\t"), (QList<QByteArray>{"3", "5", "9"}));
    EXPECT_EQ(walk("L\t8\t", "N\t"), (QList<QByteArray>{"5", "3"}));
    EXPECT_EQ(run(107, "N\t").errorCode(), err::kEndOfData) << "the walk is over";

    EXPECT_EQ(run(107, "X\t").fields().value(1), "1");
    EXPECT_EQ(run(107, "X\t3\t").fields().value(1), "4");
    EXPECT_EQ(run(107, "x\t9\t").fields().value(1), "8");
    EXPECT_EQ(run(107, "x\t").fields().value(1), "100000");

    // Only article 5 sells; the walk over articles with sales finds it alone.
    EXPECT_EQ(run(107, "A\t5\t2.5\t").errorCode(), 0);
    ASSERT_EQ(run(48, "1\t0000\t1\t").errorCode(), 0);
    ASSERT_EQ(run(58, "5\t").errorCode(), 0);
    ASSERT_EQ(run(53, "\t\t").errorCode(), 0);
    ASSERT_EQ(run(56).errorCode(), 0);
    EXPECT_EQ(walk("f\t", "n\t"), (QList<QByteArray>{"5"}));
    EXPECT_EQ(run(107, "R\t5\t").fields().value(9), "2.500") << "1 + 2.5 - 1";
}

// An injected code is answered as the register answers a refusal of its kind, and nothing runs.
TEST(SimFaults, InjectedFailureAnswersInTheManualsFormAndChangesNothing)
{
    RegisterSimulator sim(options([](SimulatorOptions& o) {
        o.failures = {{49, err::kReceiptClosed}, {56, err::kNoPaper}, {74, err::kSyntax}};
    }));
    RawClient client = RawClient::tcp(sim.listenTcp(QStringLiteral("127.0.0.1")));
    ASSERT_EQ(client.command(48, "1\t0001\t1\t").errorCode(), 0);
    const Exchange sale = client.command(49, "Bread\t1\t3.50\t");
    EXPECT_EQ(sale.reply->data, "-111016\t");
    EXPECT_TRUE(sale.reply->status->test(Status::GeneralError));
    EXPECT_TRUE(sale.reply->status->test(Status::CommandNotPermitted));
    EXPECT_TRUE(sale.reply->status->test(Status::FiscalReceiptOpen));
    EXPECT_EQ(client.command(53, "\t\t").errorCode(), err::kNoTransactions) << "the sale was not booked";
    EXPECT_EQ(sim.journal()[1].errorCode, -111016);

    const Exchange close = client.command(56);
    EXPECT_EQ(close.reply->data, "-112006\t");
    EXPECT_TRUE(close.reply->status->test(Status::EndOfPaper));
    EXPECT_TRUE(sim.fiscalReceiptOpen());
    const Exchange status = client.command(74);
    EXPECT_TRUE(status.reply->data.isEmpty()) << "a syntax error carries no code";
    EXPECT_TRUE(status.reply->status->test(Status::SyntaxError));
    EXPECT_EQ(sim.journal().last().errorCode, err::kSyntax);
}

TEST_F(SimRegister, NonFiscalReceiptAndClock)
{
    EXPECT_EQ(run(38).errorCode(), 0);
    const Exchange text = run(42, "Test\t");
    EXPECT_EQ(text.errorCode(), 0);
    EXPECT_TRUE(text.reply->status->test(Status::NonFiscalReceiptOpen));
    EXPECT_TRUE(m_sim.nonFiscalReceiptOpen());
    EXPECT_EQ(run(48, "1\t0001\t1\t").errorCode(), err::kNonFiscalReceiptOpen);
    EXPECT_EQ(run(39).errorCode(), 0);

    EXPECT_EQ(run(61, "31-12-25 23:59:30\t").errorCode(), 0);
    const QByteArray now = run(62).fields().value(1);
    EXPECT_TRUE(now.startsWith("31-12-25 23:59:3") || now.startsWith("31-12-25 23:59:4")) << now.constData();
    EXPECT_EQ(run(90).fields().value(7), "DT000001");
}

TEST(SimLifecycle, StopRemovesTheLinkAndIsIdempotent)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com7"));
    RegisterSimulator sim;
    const QString slave = sim.openPty(link);
    ASSERT_FALSE(slave.isEmpty());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), slave);
    EXPECT_EQ(sim.ptyPath(), slave);
    sim.stop();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    sim.stop();
    EXPECT_EQ(sim.listenTcp(QStringLiteral("127.0.0.1")), 0) << "a stopped simulator takes no new links";
}
