// Replies that the simulator never gives, from a scripted register on loopback: error status bits
// with a success code, stale and damaged frames, a SEQ that the register takes for a repeat.
#include "base/protocol.h"
#include "driver/builtin_driver.h"
#include "driver/error_texts.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace plukora {
namespace {

using protocol::Frame;
using protocol::Status;

// Answers every request frame with whatever bytes `answer` returns, on its own thread.
class ScriptedRegister {
public:
    using Answer = std::function<QByteArray(const Frame& request)>;

    explicit ScriptedRegister(Answer answer)
        : m_answer(std::move(answer))
    {
        std::promise<quint16> port;
        auto ready = port.get_future();
        m_thread = std::thread([this, &port] { serve(port); });
        m_port = ready.get();
    }
    ~ScriptedRegister()
    {
        m_stop = true;
        m_thread.join();
    }

    quint16 port() const { return m_port; }
    QList<Frame> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve(std::promise<quint16>& port)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port.set_value(server.serverPort());
        while (!m_stop && !server.waitForNewConnection(20)) { }
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        protocol::FrameDecoder decoder(protocol::Direction::Requests);
        while (!m_stop && socket && socket->state() == QAbstractSocket::ConnectedState) {
            if (!socket->waitForReadyRead(20))
                continue;
            for (const protocol::DecodedItem& item : decoder.feed(socket->readAll())) {
                if (item.kind != protocol::DecodedItem::Kind::Frame)
                    continue;
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(item.frame);
                }
                socket->write(m_answer(item.frame));
                socket->waitForBytesWritten(1000);
            }
        }
    }

    Answer m_answer;
    quint16 m_port = 0;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    QList<Frame> m_requests;
    std::thread m_thread;
};

QByteArray ok(const Frame& request, Status status = {})
{
    return protocol::encodeReply(request.seq, request.command, "0\t", status);
}

class DriverReplyTest : public ::testing::Test {
protected:
    int32_t run(ScriptedRegister& reg, const std::u16string& script)
    {
        DriverTiming timing;
        timing.channel.silenceMs = 100;
        m_driver.setTiming(timing);
        m_driver.set_TCPIP(u"127.0.0.1", reg.port());
        EXPECT_EQ(m_driver.open_Connection(), 0) << error().toStdString();
        return m_driver.execute_Script_V1(0, script);
    }
    QString error() { return QStringView(m_driver.lastError_Message()).toString(); }

    QTemporaryDir m_prefix;
    BuiltInDriver m_driver{DrivePaths(m_prefix.path())};
};

// What the driver makes of each reply form the manual gives: the error code field, the reply without
// data that an unknown or malformed command gets, and the status bits, of which only the "#" ones and
// their OR 0.5 mean "not executed". The others are warnings or plain state.
TEST_F(DriverReplyTest, RepliesAreReadAsTheManualDescribesThem)
{
    using B = Status::Bit;
    const struct Case {
        const char* name;
        QByteArray data;
        std::vector<B> bits;
        int32_t result;
        const char* message; // a part of lastError_Message; empty: the message is empty
        std::vector<std::u16string> warnings;
    } cases[] = {
        {"done, nothing to tell", "0\t", {}, 0, "", {}},
        {"done, with the clock not synchronised",
         "0\t17-12-26 09:30:00\t",
         {B::ClockNotSet},
         0,
         "",
         {u"clock not synchronised"}},
        {"done, paper and journal running low, cover open",
         "0\t",
         {B::NearPaperEnd, B::JournalNearlyFull, B::CoverOpen},
         0,
         "",
         {u"cover open", u"near paper end", u"electronic journal nearly full"}},
        {"done, a receipt open on a fiscalised register",
         "0\t",
         {B::FiscalReceiptOpen, B::Fiscalized, B::SerialNumberSet, B::TaxNumberSet, B::VatRatesSet},
         0,
         "",
         {}},
        {"done, fiscal memory full: 4.5 adds nothing to 4.4",
         "0\t",
         {B::FiscalMemoryFull, B::FiscalMemoryError},
         0,
         "",
         {u"fiscal memory full"}},
        {"refused with a code the manual lists",
         "-111015\t",
         {B::GeneralError, B::CommandNotPermitted},
         -111015,
         "Line 1, command 45: Registration mode error: Receipt is opened (code -111015); status: command "
         "not permitted",
         {}},
        {"unknown command: no data, 0.1 and 0.5",
         "",
         {B::GeneralError, B::InvalidCommand},
         protocol::error::kInvalidCommand,
         "Fiscal printer error: Fiscal printer invalid command (code -112000); status: invalid command code",
         {}},
        {"syntax error: no data, 0.0 and 0.5",
         "",
         {B::GeneralError, B::SyntaxError},
         protocol::error::kSyntax,
         "Fiscal printer command invalid syntax (code -112001); status: syntax error",
         {}},
        {"no data, general error alone",
         "",
         {B::GeneralError},
         driver_error::kStatusError,
         "the register reports general error",
         {}},
        {"no data and nothing wrong", "", {}, driver_error::kBadReply, "no error code and no error bit", {}},
        {"success code, but a # bit",
         "0\t",
         {B::GeneralError, B::EndOfPaper},
         driver_error::kStatusError,
         "the register reports end of paper",
         {}},
        {"a code the manual does not list",
         "-123456\t",
         {B::GeneralError},
         -123456,
         "a register error unknown to this program (code -123456)",
         {}},
        {"a reply that is no code", "OK\t", {}, driver_error::kBadReply, "carries no error code", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status status;
        for (B bit : c.bits)
            status.set(bit);
        ScriptedRegister reg([&](const Frame& request) {
            if (request.command == 74)
                return ok(request);
            return protocol::encodeReply(request.seq, request.command, c.data, status);
        });
        BuiltInDriver driver{DrivePaths(m_prefix.path())};
        driver.set_TCPIP(u"127.0.0.1", reg.port());
        ASSERT_EQ(driver.open_Connection(), 0);
        EXPECT_EQ(driver.execute_Script_V1(0, u"45\r\n"), c.result);
        const QString message = QStringView(driver.lastError_Message()).toString();
        if (*c.message)
            EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
        else
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        EXPECT_EQ(driver.statusWarnings(), c.warnings);
    }
}

TEST_F(DriverReplyTest, ErrorStatusBitFailsEvenWithSuccessCode)
{
    ScriptedRegister reg([](const Frame& request) {
        Status status;
        if (request.command == 107)
            status.set(Status::EndOfPaper);
        status.set(Status::FiscalReceiptOpen); // a state bit, not an error
        return ok(request, status);
    });
    EXPECT_EQ(run(reg, u"74\r\n107,D\\t1\\t\r\n"), driver_error::kStatusError);
    EXPECT_TRUE(error().startsWith(QLatin1String("Line 2, command 107: the register reports ")))
        << error().toStdString();
    EXPECT_TRUE(error().contains(QString::fromLatin1([] {
        Status s;
        s.set(Status::EndOfPaper);
        return s.text(Status::Meaning::Error);
    }())))
        << error().toStdString();
}

TEST_F(DriverReplyTest, SynNoiseAndStaleRepliesBeforeTheReplyAreSkipped)
{
    ScriptedRegister reg([](const Frame& request) {
        const uint8_t previous = request.seq == protocol::kFirstSeq ? 0xFF : uint8_t(request.seq - 1);
        QByteArray bytes = QByteArray(1, protocol::kSyn) + "noise";
        // A late answer to an earlier command, then the real one.
        bytes += protocol::encodeReply(previous, request.command, "-112001\t", Status());
        bytes += ok(request);
        return bytes;
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n107,D\\t2\\t\r\n"), 0) << error().toStdString();
    EXPECT_EQ(reg.requests().size(), 3);
}

TEST_F(DriverReplyTest, ReplyToAnotherCommandUnderOurSeqOnAFreshLinkMeansNothingRanAndIsRetriedFresh)
{
    // The link's first command met the register's memory of another program's last SEQ: it resent that
    // command's reply.
    int replies = 0;
    ScriptedRegister reg([&replies](const Frame& request) {
        ++replies;
        if (replies == 1)
            return protocol::encodeReply(request.seq, 107, "0\t", Status());
        return ok(request);
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n"), 0) << error().toStdString();
    const QList<Frame> requests = reg.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].command, 74);
    EXPECT_EQ(requests[1].command, 74);
    EXPECT_NE(requests[0].seq, requests[1].seq);
    EXPECT_EQ(requests[2].command, 107);
}

TEST_F(DriverReplyTest, ReplyToAnotherCommandUnderOurSeqLaterIsNoiseAndIsAskedForAgainUnderTheSameSeq)
{
    // Past a link's first command the register's memory holds our own last SEQ, so such a reply is
    // damage the checksum missed: a new SEQ would make the register run the command a second time.
    int replies = 0;
    ScriptedRegister reg([&replies](const Frame& request) {
        ++replies;
        if (replies == 2)
            return protocol::encodeReply(request.seq, 74, "0\t", Status());
        return ok(request);
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n"), 0) << error().toStdString();
    const QList<Frame> requests = reg.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].command, 107);
    EXPECT_EQ(requests[2].command, 107);
    EXPECT_EQ(requests[1].seq, requests[2].seq);
}

TEST_F(DriverReplyTest, ReplyWithoutCodeIsRejected)
{
    ScriptedRegister reg([](const Frame& request) {
        return protocol::encodeReply(request.seq, request.command, request.command == 74 ? "0\t" : "",
                                     Status());
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n"), driver_error::kBadReply);
    EXPECT_TRUE(error().contains(QLatin1String("no error code"))) << error().toStdString();
}

TEST_F(DriverReplyTest, DamagedReplyIsAskedForAgainUnderTheSameSeq)
{
    int replies = 0;
    ScriptedRegister reg([&replies](const Frame& request) {
        QByteArray reply = ok(request);
        if (++replies == 2)
            reply[reply.size() - 2] = reply[reply.size() - 2] ^ 1; // bad checksum
        return reply;
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n"), 0) << error().toStdString();
    const QList<Frame> requests = reg.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].seq, requests[2].seq);
}

// "Refused" means every try was refused; a register that refused once and then fell silent did not
// answer.
TEST_F(DriverReplyTest, RefusedOnlyWhenEveryTryWasRefused)
{
    int tries107 = 0;
    ScriptedRegister reg([&tries107](const Frame& request) {
        if (request.command != 107)
            return ok(request);
        return ++tries107 == 1 ? QByteArray(1, protocol::kNak) : QByteArray();
    });
    EXPECT_EQ(run(reg, u"107,D\\t1\\t\r\n"), driver_error::kNoAnswer) << error().toStdString();
    EXPECT_TRUE(error().contains(QLatin1String("no answer"))) << error().toStdString();
    EXPECT_EQ(tries107, 3);

    ScriptedRegister refusing([](const Frame& request) {
        return request.command == 107 ? QByteArray(1, protocol::kNak) : ok(request);
    });
    EXPECT_EQ(run(refusing, u"107,D\\t1\\t\r\n"), driver_error::kRefused) << error().toStdString();
    EXPECT_TRUE(error().contains(QLatin1String("refused the command 3 times"))) << error().toStdString();
}

} // namespace
} // namespace plukora
