// PLU programming through the built-in driver to the in-process simulator on loopback, against a
// plain TCP ping-pong of the same frame sizes, both measured in the same run and interleaved, so that
// the ratio says what the driver and the register's protocol cost over the bare round trip.
#include "base/protocol.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace plukora {
namespace {

constexpr int kLinesPerBatch = 200;

QString pluLine(int plu)
{
    return QStringLiteral(
               "107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.50\\t\\t10.000\\t\\t\\t\\t\\tArticol de test %1\\t")
        .arg(plu)
        .arg(plu % 100);
}

// The frames one PLU line makes on the wire, for the ping-pong to copy.
std::pair<qsizetype, qsizetype> frameSizes()
{
    const QByteArray data
        = QByteArray("P\t1000\t1\t0\t1\t0\t99.50\t\t10.000\t\t\t\t\tArticol de test 1000\t");
    const qsizetype request = protocol::encodeRequest(0x20, 107, data).size();
    const qsizetype reply = protocol::encodeReply(0x20, 107, "0\t", protocol::Status()).size();
    return {request, reply};
}

bool readExactly(int fd, char* buffer, qsizetype size)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool writeAll(int fd, const char* buffer, qsizetype size)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::write(fd, buffer + done, size_t(size - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on a free loopback port; `address` receives where it listens.
int listenOnLoopback(sockaddr_in& address)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("bench: cannot listen on loopback");
    return listener;
}

// A server thread that answers every request-sized message with a reply-sized one.
class PingPong {
public:
    PingPong(qsizetype requestSize, qsizetype replySize)
        : m_request(requestSize, 'q')
        , m_reply(replySize, 'r')
    {
        sockaddr_in address{};
        const int listener = listenOnLoopback(address);
        m_server = std::thread([this, listener, replySize = replySize, requestSize = requestSize] {
            const int peer = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            noDelay(peer);
            QByteArray in(requestSize, 0);
            const QByteArray out(replySize, 'r');
            while (readExactly(peer, in.data(), in.size()) && writeAll(peer, out.data(), out.size())) { }
            ::close(peer);
        });
        m_client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            qFatal("ping-pong: cannot connect");
        noDelay(m_client);
    }

    ~PingPong()
    {
        ::shutdown(m_client, SHUT_RDWR);
        ::close(m_client);
        m_server.join();
    }

    void roundTrip()
    {
        if (!writeAll(m_client, m_request.data(), m_request.size())
            || !readExactly(m_client, m_reply.data(), m_reply.size()))
            qFatal("ping-pong: link lost");
    }

private:
    QByteArray m_request;
    QByteArray m_reply;
    int m_client = -1;
    std::thread m_server;
};

// A register that does nothing but answer: every request gets "0" and a clean status at once, so
// that the driver's own cost can be told apart from the simulator's.
class BareResponder {
public:
    BareResponder()
    {
        sockaddr_in address{};
        const int listener = listenOnLoopback(address);
        m_port = ntohs(address.sin_port);
        m_server = std::thread([listener] {
            const int peer = ::accept(listener, nullptr, nullptr);
            ::close(listener);
            noDelay(peer);
            protocol::FrameDecoder decoder(protocol::Direction::Requests);
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                for (const protocol::DecodedItem& item : decoder.feed(QByteArrayView(buffer, n))) {
                    if (item.kind != protocol::DecodedItem::Kind::Frame)
                        continue;
                    const QByteArray reply = protocol::encodeReply(item.frame.seq, item.frame.command, "0\t",
                                                                   protocol::Status());
                    writeAll(peer, reply.data(), reply.size());
                }
            }
            ::close(peer);
        });
    }
    ~BareResponder() { m_server.join(); }
    uint16_t port() const { return m_port; }

private:
    uint16_t m_port = 0;
    std::thread m_server;
};

double secondsOf(const auto& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the threads of one comparison run. Left to the scheduler, a peer thread lands on the client's
// processor in some runs and on the other in others, and on this kind of (virtual) machine a wake-up
// across processors costs about twice one on the same: the ratio then told which placement each side
// drew. Every peer (simulator, responder, ping-pong server) is made on the second processor and the
// client runs on the first, so that both sides of the comparison cross processors alike.
class Placement {
public:
    Placement()
    {
        m_usable = sched_getaffinity(0, sizeof m_all, &m_all) == 0 && CPU_COUNT(&m_all) >= 2;
        for (int cpu = 0, found = 0; m_usable && cpu < CPU_SETSIZE && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &m_all))
                m_cpus[found++] = cpu;
        }
    }
    ~Placement()
    {
        if (m_usable)
            sched_setaffinity(0, sizeof m_all, &m_all);
    }
    // Threads made after this inherit the peers' processor.
    void peers() { runOn(m_cpus[1]); }
    void client() { runOn(m_cpus[0]); }

private:
    void runOn(int cpu)
    {
        if (!m_usable)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    cpu_set_t m_all{};
    bool m_usable = false;
    int m_cpus[2] = {0, 0};
};

// Range 0: the simulator; 1: the bare responder.
void BM_DriverPluLinesVsPingPong(benchmark::State& state)
{
    Placement placement;
    placement.peers();
    QTemporaryDir prefix;
    std::optional<sim::RegisterSimulator> simulator;
    std::optional<BareResponder> responder;
    uint16_t port = 0;
    if (state.range(0) == 0) {
        simulator.emplace();
        port = simulator->listenTcp(QStringLiteral("127.0.0.1"));
    } else {
        responder.emplace();
        port = responder->port();
    }
    BuiltInDriver driver{DrivePaths(prefix.path())};
    driver.set_TransportType(kTransportTcpIp);
    driver.set_TCPIP(u"127.0.0.1", port);
    if (driver.open_Connection() != 0) {
        state.SkipWithError("the driver cannot open the simulator");
        return;
    }
    QStringList lines;
    for (int plu = 1; plu <= kLinesPerBatch; ++plu)
        lines << pluLine(plu);
    const std::u16string script
        = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdU16String();

    const auto [requestSize, replySize] = frameSizes();
    PingPong pingPong(requestSize, replySize);
    placement.client();

    double driverSeconds = 0;
    double pingSeconds = 0;
    for (auto _ : state) {
        driverSeconds += secondsOf([&] {
            if (driver.execute_Script_V1(0, script) != 0)
                state.SkipWithError("a script run failed");
        });
        pingSeconds += secondsOf([&] {
            for (int i = 0; i < kLinesPerBatch; ++i)
                pingPong.roundTrip();
        });
    }
    const double lines_ = double(state.iterations()) * kLinesPerBatch;
    state.counters["driver_lines_per_s"] = lines_ / driverSeconds;
    state.counters["pingpong_per_s"] = lines_ / pingSeconds;
    state.counters["ratio"] = pingSeconds / driverSeconds;
    state.counters["request_bytes"] = double(requestSize);
    state.counters["reply_bytes"] = double(replySize);
    state.SetItemsProcessed(int64_t(lines_));
}
BENCHMARK(BM_DriverPluLinesVsPingPong)
    ->ArgName("bare")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace
} // namespace plukora
