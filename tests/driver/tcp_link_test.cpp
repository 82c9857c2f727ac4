// Both TCP links, the plain-socket one that POSIX systems use and the QTcpSocket one that Windows
// uses, against the register simulator on loopback: the same conversation must come out of each.
#include "base/protocol.h"
#include "driver/command_channel.h"
#include "driver/link.h"
#include "driver/script_parser.h"
#include "sim/register_simulator.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace plukora {
namespace {

using sim::RegisterSimulator;
using sim::SimulatorOptions;

using LinkOpener = std::function<OpenedLink(const QString&, quint16, int)>;

// One way of opening a link; the name becomes the suffix of the test names.
struct LinkKind {
    const char* name;
    LinkOpener open;
};

const LinkKind kLinks[] = {
    {"Default",
     [](const QString& host, quint16 port, int timeoutMs) { return openTcpLink(host, port, timeoutMs); }},
    {"Qt",
     [](const QString& host, quint16 port, int timeoutMs) { return openQtTcpLink(host, port, timeoutMs); }},
};

// Three tries of 150 ms make a silent peer fail after about 450 ms, far below the 10 second
// deadline.
ChannelTiming quickTiming()
{
    ChannelTiming timing;
    timing.silenceMs = 150;
    timing.tries = 3;
    timing.deadlineMs = 10'000;
    return timing;
}

// Each test body runs once for every entry of kLinks, with GetParam giving the opener.
class TcpLinkTest : public ::testing::TestWithParam<LinkKind> {
protected:
    // Returns null after recording the failure, since ASSERT can't be used in a function that
    // returns a value; callers assert on the link themselves.
    std::unique_ptr<Link> open(quint16 port)
    {
        OpenedLink opened = GetParam().open(QStringLiteral("127.0.0.1"), port, 2000);
        EXPECT_TRUE(opened.link) << opened.error.toStdString();
        return std::move(opened.link);
    }

    // The simulator and its port stay in the fixture, so a test can stop it, read its counters or
    // connect again.
    std::unique_ptr<Link> openSimulator(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(options);
        m_port = m_sim->listenTcp(QStringLiteral("127.0.0.1"));
        EXPECT_NE(m_port, 0);
        return open(m_port);
    }

    std::unique_ptr<RegisterSimulator> m_sim;
    quint16 m_port = 0;
};

TEST_P(TcpLinkTest, ScriptOfThreeHundredLinesRunsEachLineOnceInOrder)
{
    QStringList lines;
    for (int plu = 1; plu <= 300; ++plu)
        lines << QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.25\\t\\t5.000\\t\\t\\t\\t\\tArticol %1\\t")
                     .arg(plu)
                     .arg(plu % 50);
    lines << QStringLiteral("107,R\\t300\\t");
    const ParsedScript script = parseScript(lines.join(QStringLiteral("\r\n")), protocol::kMaxRequestData);
    ASSERT_TRUE(script.ok()) << script.error.toStdString();

    std::unique_ptr<Link> link = openSimulator();
    ASSERT_TRUE(link);
    CommandChannel channel(std::move(link), quickTiming());
    Exchange last;
    for (const ScriptCommand& line : script.commands) {
        last = channel.exchange(uint16_t(line.command), line.data);
        ASSERT_EQ(last.outcome, Exchange::Outcome::Reply) << "line " << line.lineNumber;
        ASSERT_EQ(protocol::replyErrorCode(last.reply.data), 0) << "line " << line.lineNumber;
    }
    // The last reply reads back what the 300th line programmed.
    EXPECT_TRUE(last.reply.data.endsWith("Articol 300\t")) << last.reply.data.toStdString();
    EXPECT_EQ(m_sim->pluTable().size(), 300);
    // 300 programming lines and one read make 301; a line run again after a retry would raise the
    // count. The single connection shows that nothing reconnected on the way.
    EXPECT_EQ(m_sim->executedCount(), 301);
    EXPECT_EQ(m_sim->connectionCount(), 1);
    EXPECT_TRUE(channel.link().isOpen());
}

TEST_P(TcpLinkTest, DroppedLinkIsBrokenAndNothingRunsTwice)
{
    SimulatorOptions options;
    // Five commands are answered, and the sixth finds the link dropped.
    options.dropAfter = 5;
    std::unique_ptr<Link> link = openSimulator(options);
    ASSERT_TRUE(link);
    CommandChannel channel(std::move(link), quickTiming());
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(channel.exchange(74, {}).outcome, Exchange::Outcome::Reply);

    const Exchange dropped = channel.exchange(74, {});
    // A lost connection must be told apart from silence, which gives NoAnswer as in the silent
    // peer test.
    EXPECT_EQ(dropped.outcome, Exchange::Outcome::Broken);
    EXPECT_FALSE(channel.link().isOpen());
    EXPECT_FALSE(channel.link().errorText().isEmpty());
    // Still five, so the sixth command was not run before the drop; the one sent over the fresh
    // link makes six.
    EXPECT_EQ(m_sim->executedCount(), 5);

    // A fresh link carries on where the old one stopped.
    std::unique_ptr<Link> again = open(m_port);
    ASSERT_TRUE(again);
    CommandChannel next(std::move(again), quickTiming());
    EXPECT_EQ(next.exchange(74, {}).outcome, Exchange::Outcome::Reply);
    EXPECT_EQ(m_sim->executedCount(), 6);
}

TEST_P(TcpLinkTest, PeerClosingWhileIdleShowsAsNotOpen)
{
    std::unique_ptr<Link> link = openSimulator();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isOpen());
    m_sim->stop();
    QElapsedTimer waited;
    waited.start();
    // Nothing is sent or received here, so isOpen has to notice the close by itself. The close may
    // take a moment to arrive, hence the polling for up to 5 seconds.
    while (link->isOpen() && waited.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_FALSE(link->isOpen());
    QByteArray bytes;
    // Broken and not Timeout, so a caller does not go on waiting for a peer that has gone.
    EXPECT_EQ(link->receive(bytes, 100), Link::Wait::Broken);
    EXPECT_FALSE(link->send(QByteArray("\x01")));
}

TEST_P(TcpLinkTest, SilentPeerTimesOutAfterEveryTry)
{
    // The kernel accepts the connection on the listener's behalf; nobody ever reads or answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::unique_ptr<Link> link = open(silent.serverPort());
    ASSERT_TRUE(link);

    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(link->receive(bytes, 200), Link::Wait::Timeout);
    // The 50 ms below the requested 200 leave room for timer granularity.
    EXPECT_GE(waited.elapsed(), 150);
    EXPECT_TRUE(bytes.isEmpty());

    ChannelTiming timing = quickTiming();
    CommandChannel channel(std::move(link), timing);
    waited.restart();
    const Exchange exchange = channel.exchange(74, {});
    EXPECT_EQ(exchange.outcome, Exchange::Outcome::NoAnswer);
    EXPECT_EQ(exchange.tries, 3);
    // With three tries of 150 ms the bounds are 400 ms and 4500 ms: the lower one proves that
    // every try waited, the upper one tolerates a slow machine.
    EXPECT_GE(waited.elapsed(), 3 * timing.silenceMs - 50);
    EXPECT_LT(waited.elapsed(), 10 * 3 * timing.silenceMs);
    // Silence alone must not close the link.
    EXPECT_TRUE(channel.link().isOpen());
}

TEST_P(TcpLinkTest, NobodyListeningFailsToOpenWithAReason)
{
    // A listener on a free port is closed again at the end of the block, which leaves a port
    // number that nobody listens on.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QElapsedTimer waited;
    waited.start();
    const OpenedLink opened = GetParam().open(QStringLiteral("127.0.0.1"), port, 2000);
    EXPECT_FALSE(opened.link);
    EXPECT_LT(waited.elapsed(), 10'000);
    EXPECT_TRUE(opened.error.contains(QStringLiteral("127.0.0.1:%1").arg(port)))
        << opened.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, TcpLinkTest, ::testing::ValuesIn(kLinks),
                         [](const ::testing::TestParamInfo<LinkKind>& info) {
                             // The names must be unique and hold only letters, digits or
                             // underscores, as they become part of the test name.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace plukora
