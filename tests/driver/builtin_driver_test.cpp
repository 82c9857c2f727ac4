// The built-in driver against the register simulator, on loopback TCP and on a pseudo-terminal.
#include "base/protocol.h"
#include "driver/builtin_driver.h"
#include "driver/error_texts.h"
#include "sim/register_simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include <sys/resource.h>

namespace plukora {
namespace {

namespace e = protocol::error;
using sim::RegisterSimulator;
using sim::SimulatorOptions;

QString pluLine(int plu, const QString& name = {})
{
    const QString shown = name.isEmpty() ? QStringLiteral("Articol %1").arg(plu) : name;
    return QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.50\\t\\t10.000\\t\\t\\t\\t\\t%3\\t")
        .arg(plu)
        .arg(plu % 100)
        .arg(shown);
}

std::u16string script(const QStringList& lines)
{
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdU16String();
}

QString lastError(DudeDriver& driver)
{
    return QStringView(driver.lastError_Message()).toString();
}

// User and system time this process has used so far, every thread included.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The commands that changed the register, in the order it ran them.
QList<sim::JournalEntry> executed(const RegisterSimulator& simulator)
{
    QList<sim::JournalEntry> entries;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (!entry.repeated)
            entries.push_back(entry);
    }
    return entries;
}

class DriverTest : public ::testing::Test {
protected:
    DriverTest()
        : m_driver(DrivePaths(m_prefix.path()))
    {
        DriverTiming timing;
        timing.connectTimeoutMs = 1000;
        timing.channel.silenceMs = 150;
        timing.channel.tries = 3;
        m_driver.setTiming(timing);
    }

    // A simulator on loopback TCP and the driver linked to it.
    RegisterSimulator& startTcp(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(options);
        const uint16_t port = m_sim->listenTcp(QStringLiteral("127.0.0.1"));
        EXPECT_NE(port, 0);
        EXPECT_EQ(m_driver.set_TransportType(kTransportTcpIp), 0);
        EXPECT_EQ(m_driver.set_TCPIP(u"127.0.0.1", port), 0);
        EXPECT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();
        return *m_sim;
    }

    // A simulator behind COM 1 of the prefix and the driver linked to it over the serial transport.
    RegisterSimulator& startPty(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(options);
        QDir(m_prefix.path()).mkpath(QStringLiteral("dosdevices"));
        EXPECT_FALSE(m_sim->openPty(m_prefix.path() + QStringLiteral("/dosdevices/com1")).isEmpty());
        EXPECT_EQ(m_driver.set_TransportType(kTransportSerial), 0);
        EXPECT_EQ(m_driver.set_RS232(1, 115200), 0);
        EXPECT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();
        return *m_sim;
    }

    void setTries(int silenceMs, int tries)
    {
        DriverTiming timing = m_driver.timing();
        timing.channel.silenceMs = silenceMs;
        timing.channel.tries = tries;
        m_driver.setTiming(timing);
    }

    QTemporaryDir m_prefix;
    std::unique_ptr<RegisterSimulator> m_sim;
    BuiltInDriver m_driver;
};

TEST_F(DriverTest, ScriptRunsEveryLineInOrderWithEscapesAndBlankLines)
{
    RegisterSimulator& simulator = startTcp();
    const std::u16string text
        = u"107,P\\t7\\t1\\t0\\t1\\t0\\t1.20\\t\\t5.000[\\t][\\t]\\t\\t\\tP\u0103ine\\t\r\n"
          u"\r\n"
          u"   \r\n"
          u"107,P[\\t]8[\\t]2[\\t]0[\\t]1[\\t]0[\\t]3.00[\\t][\\t][\\t]\\t\\t\\t\\tLapte\\t\n"
          u"107,D\\t7\\t";
    ASSERT_EQ(m_driver.execute_Script_V1(0, text), 0) << lastError(m_driver).toStdString();
    EXPECT_TRUE(lastError(m_driver).isEmpty());

    const auto table = simulator.pluTable();
    ASSERT_EQ(table.size(), 1);
    EXPECT_EQ(table.first().code, 8);
    EXPECT_EQ(table.first().taxGroup, 2);
    EXPECT_EQ(table.first().priceCents, 300);
    EXPECT_EQ(table.first().name, "Lapte");

    QList<sim::JournalEntry> entries = executed(simulator);
    ASSERT_EQ(entries.size(), 4); // the status check of the open, then three lines
    EXPECT_EQ(entries[0].command, 74);
    EXPECT_EQ(entries[1].data, QStringLiteral("P\t7\t1\t0\t1\t0\t1.20\t\t5.000\t\t\t\t\tP\u0103ine\t"));
    EXPECT_EQ(entries[2].data.left(4), QStringLiteral("P\t8\t"));
    EXPECT_EQ(entries[3].data, QStringLiteral("D\t7\t"));
}

TEST_F(DriverTest, FirstFailingLineEndsTheScriptAndIsNamed)
{
    struct Case {
        QStringList lines;
        int failingLine;
        int command;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {{pluLine(1), QStringLiteral("107,D\\t999\\t"), pluLine(2)},
         2,
         107,
         e::kPluNotFound,
         "PLU code was not found"},
        {{QStringLiteral("48,1\\t0000\\t1\\t"), QStringLiteral("69,Z\\t"), pluLine(3)},
         2,
         69,
         e::kReceiptOpen,
         "Receipt is opened"},
        {{QStringLiteral("56")}, 1, 56, e::kReceiptClosed, "Receipt is closed"},
        {{pluLine(4), QStringLiteral("107,R\\tone\\t")}, 2, 107, e::kSyntax, "invalid syntax"},
        // A command the register does not know: a reply without data, named by its status bits.
        {{pluLine(5), QStringLiteral("87")}, 2, 87, e::kInvalidCommand, "Fiscal printer invalid command"},
    };
    RegisterSimulator& simulator = startTcp();
    for (const Case& c : cases) {
        const qsizetype before = executed(simulator).size();
        const int32_t result = m_driver.execute_Script_V1(0, script(c.lines));
        const QString message = lastError(m_driver);
        EXPECT_EQ(result, c.code) << message.toStdString();
        EXPECT_TRUE(
            message.contains(QStringLiteral("Line %1, command %2:").arg(c.failingLine).arg(c.command)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.words))) << message.toStdString();
        // Nothing after the failing line reached the register.
        EXPECT_EQ(executed(simulator).size() - before, c.failingLine) << message.toStdString();
        m_driver.execute_Script_V1(0, u"60\r\n"); // leave no receipt open for the next case
    }
    EXPECT_FALSE(simulator.pluTable().contains(2));
    EXPECT_FALSE(simulator.pluTable().contains(3));
}

TEST_F(DriverTest, ErrorCodeWithCleanStatusStillFails)
{
    SimulatorOptions options;
    options.failures.insert(107, e::kNoPaper);
    startTcp(options);
    EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(1)})), e::kNoPaper);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("No paper"))) << lastError(m_driver).toStdString();
    EXPECT_EQ(m_driver.execute_Script_V1(0, u"74\r\n"), 0);
    EXPECT_TRUE(lastError(m_driver).isEmpty());
}

TEST_F(DriverTest, SyntaxErrorSendsNothing)
{
    RegisterSimulator& simulator = startTcp();
    const qsizetype before = simulator.journal().size();
    const int32_t result = m_driver.execute_Script_V1(0, script({pluLine(1), QStringLiteral("10x,1")}));
    EXPECT_EQ(result, driver_error::kScriptSyntax);
    EXPECT_TRUE(lastError(m_driver).startsWith(QLatin1String("Line 2: invalid script line \"10x,1\": ")))
        << lastError(m_driver).toStdString();
    EXPECT_EQ(simulator.journal().size(), before);
}

TEST_F(DriverTest, WithoutLinkNothingRuns)
{
    EXPECT_FALSE(m_driver.connected_ToDevice());
    EXPECT_EQ(m_driver.execute_Script_V1(0, u"74\r\n"), driver_error::kNotConnected);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("not connected"), Qt::CaseInsensitive));
    EXPECT_EQ(m_driver.download_ANAF_ZRange(), driver_error::kNotConnected);

    startTcp();
    EXPECT_TRUE(m_driver.connected_ToDevice());
    EXPECT_EQ(m_driver.close_Connection(), 0);
    EXPECT_FALSE(m_driver.connected_ToDevice());
    EXPECT_EQ(m_driver.execute_Script_V1(0, u"74\r\n"), driver_error::kNotConnected);
}

TEST_F(DriverTest, OpenFailsWithoutAnsweringRegister)
{
    // Nobody listens: refused at once.
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_driver.set_TCPIP(u"127.0.0.1", port);
        EXPECT_EQ(m_driver.open_Connection(), driver_error::kCannotOpen);
        EXPECT_FALSE(lastError(m_driver).isEmpty());
    }
    // Something accepts the connection but never answers: the status check finds no register.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    setTries(50, 2);
    m_driver.set_TCPIP(u"127.0.0.1", silent.serverPort());
    EXPECT_EQ(m_driver.open_Connection(), driver_error::kNoAnswer);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("No register answers")));
    EXPECT_FALSE(m_driver.connected_ToDevice());
}

TEST_F(DriverTest, BrokenLinkMidScriptEndsItAndDropsTheLink)
{
    SimulatorOptions options;
    options.dropAfter = 3; // the open's status check and two lines
    startTcp(options);
    const QStringList lines = {pluLine(1), pluLine(2), pluLine(3), pluLine(4)};
    const int32_t result = m_driver.execute_Script_V1(0, script(lines));
    EXPECT_EQ(result, driver_error::kLinkBroken);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("Line 3, command 107:")))
        << lastError(m_driver).toStdString();
    EXPECT_FALSE(m_driver.connected_ToDevice());
    EXPECT_EQ(m_sim->pluTable().keys(), QList<int>({1, 2}));
}

TEST_F(DriverTest, BrokenSerialLinkEndsTheScriptAndCanBeOpenedAgain)
{
    SimulatorOptions options;
    options.dropAfter = 2;
    RegisterSimulator& simulator = startPty(options);
    setTries(3000, 3);
    const QStringList lines = {pluLine(1), pluLine(2), pluLine(3)};
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(m_driver.execute_Script_V1(0, script(lines)), driver_error::kLinkBroken)
        << lastError(m_driver).toStdString();
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("Line 2, command 107:")))
        << lastError(m_driver).toStdString();
    EXPECT_LT(clock.elapsed(), 2500); // noticed at once, not after the 3 s of silence and the retries
    EXPECT_FALSE(m_driver.connected_ToDevice());

    // The simulator puts a fresh pseudo-terminal behind COM 1, as a register that was power-cycled.
    clock.restart();
    while (simulator.connectionCount() < 2 && clock.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_EQ(simulator.connectionCount(), 2);
    ASSERT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();
    EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(3)})), 0) << lastError(m_driver).toStdString();
    EXPECT_EQ(simulator.pluTable().keys(), QList<int>({1, 3}));
}

TEST_F(DriverTest, LinkLostWhileIdleShowsAsNotConnected)
{
    SimulatorOptions options;
    options.dropAfter = 1; // hangs up right after the open's status check
    for (const bool serial : {false, true}) {
        serial ? startPty(options) : startTcp(options);
        QElapsedTimer clock;
        clock.start();
        while (m_driver.connected_ToDevice() && clock.elapsed() < 2000)
            QThread::msleep(10);
        EXPECT_FALSE(m_driver.connected_ToDevice()) << (serial ? "pty" : "tcp");
        EXPECT_EQ(m_driver.execute_Script_V1(0, u"74\r\n"), driver_error::kNotConnected);
    }
}

// Between the operator's actions the window's event loop runs with the link open. A register whose
// side of the line goes away (an unplugged adapter; here the far end of the pseudo-terminal closes)
// must not keep the process busy, and the link then counts as closed until it is opened again.
TEST_F(DriverTest, IdleSerialLinkCostsNoProcessorAndAHangUpClosesIt)
{
    for (const bool hangUp : {false, true}) {
        SimulatorOptions options;
        options.dropAfter = hangUp ? 1 : 0; // right after the open's status check
        RegisterSimulator& simulator = startPty(options);
        ASSERT_TRUE(m_driver.connected_ToDevice());

        const double cpuBefore = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QEventLoop idle;
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
        const double share = (processCpuSeconds() - cpuBefore) / (double(clock.elapsed()) / 1000);
        EXPECT_LT(share, 0.05) << (hangUp ? "hung up" : "register still there");
        EXPECT_EQ(m_driver.connected_ToDevice(), !hangUp);
        if (!hangUp) {
            EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(1)})), 0)
                << lastError(m_driver).toStdString();
            continue;
        }
        EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(2)})), driver_error::kNotConnected);
        // A fresh pseudo-terminal behind COM 1, as a register plugged in again: the next open takes it.
        while (simulator.connectionCount() < 2 && clock.elapsed() < 10000)
            QThread::msleep(10);
        EXPECT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();
    }
}

TEST_F(DriverTest, NakAndBusyRegisterStillGetEveryLineOnce)
{
    struct Case {
        const char* what;
        SimulatorOptions options;
    };
    SimulatorOptions naks;
    naks.nakEvery = 2;
    // Busy for much longer than the silence the driver tolerates: only the SYN bytes keep it waiting.
    SimulatorOptions busy;
    busy.synMs = 1500;
    const Case cases[] = {{"NAK", naks}, {"SYN", busy}};
    for (const Case& c : cases) {
        setTries(400, 3);
        RegisterSimulator& simulator = startTcp(c.options);
        const QStringList lines = {pluLine(1), pluLine(2)};
        EXPECT_EQ(m_driver.execute_Script_V1(0, script(lines)), 0)
            << c.what << lastError(m_driver).toStdString();
        EXPECT_EQ(simulator.pluTable().size(), 2) << c.what;
        EXPECT_EQ(simulator.executedCount(), 3) << c.what;
        if (c.options.nakEvery) {
            EXPECT_GT(simulator.nakCount(), 0);
        } else {
            // While SYN comes the frame is not sent again: the register saw each SEQ once.
            for (const sim::JournalEntry& entry : simulator.journal())
                EXPECT_FALSE(entry.repeated) << entry.command;
        }
    }
}

TEST_F(DriverTest, BusyRegisterEndsAtOneDeadlineWithoutResending)
{
    SimulatorOptions options;
    options.synMs = 60'000; // signals "busy" for a minute
    m_sim = std::make_unique<RegisterSimulator>(options);
    DriverTiming timing = m_driver.timing();
    timing.channel.silenceMs = 300;
    timing.channel.tries = 3;
    timing.channel.deadlineMs = 1500;
    m_driver.setTiming(timing);
    m_driver.set_TCPIP(u"127.0.0.1", m_sim->listenTcp(QStringLiteral("127.0.0.1")));

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(m_driver.open_Connection(), driver_error::kBusyTooLong);
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 6000) << "one deadline for the command, not one per try";
    const QString message = lastError(m_driver);
    EXPECT_EQ(message.count(QLatin1String("busy too long")), 1) << message.toStdString();
    EXPECT_FALSE(m_driver.connected_ToDevice());
    const QList<sim::JournalEntry> journal = m_sim->journal();
    ASSERT_EQ(journal.size(), 1) << "sent once, never again while the register was busy";
    EXPECT_FALSE(journal.first().repeated);
}

TEST_F(DriverTest, SilentRegisterFailsWithNoAnswerInTime)
{
    SimulatorOptions options;
    options.latencyMs = 400;
    setTries(500, 1); // patient enough for the open's own check
    startTcp(options);
    setTries(80, 2);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(1)})), driver_error::kNoAnswer);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("Line 1, command 107: no answer")))
        << lastError(m_driver).toStdString();
}

TEST_F(DriverTest, RetryAfterLostReplyDoesNotExecuteTwice)
{
    SimulatorOptions options;
    options.latencyMs = 250; // every reply comes after the driver has already resent
    RegisterSimulator& simulator = startTcp(options);
    setTries(100, 6);
    const QStringList lines = {QStringLiteral("48,1\\t0000\\t1\\t"), QStringLiteral("49,Paine\\t1\\t2.00\\t"),
                               QStringLiteral("53"), QStringLiteral("56")};
    ASSERT_EQ(m_driver.execute_Script_V1(0, script(lines)), 0) << lastError(m_driver).toStdString();

    const QList<sim::JournalEntry> all = simulator.journal();
    const auto repeats = std::count_if(all.begin(), all.end(), [](const auto& e) { return e.repeated; });
    EXPECT_GT(repeats, 0); // the driver did resend
    QList<int> commands;
    for (const sim::JournalEntry& entry : executed(simulator))
        commands << entry.command;
    EXPECT_EQ(commands, QList<int>({74, 48, 49, 53, 56}));
    EXPECT_FALSE(simulator.fiscalReceiptOpen());
}

// 1,000 PLU lines arrive completely and in order.
void expectThousandPlus(DudeDriver& driver, const RegisterSimulator& simulator)
{
    QStringList lines;
    for (int plu = 1; plu <= 1000; ++plu)
        lines << pluLine(plu);
    ASSERT_EQ(driver.execute_Script_V1(0, script(lines)), 0) << lastError(driver).toStdString();
    const auto table = simulator.pluTable();
    ASSERT_EQ(table.size(), 1000);
    EXPECT_EQ(table.value(1000).name, "Articol 1000");
    int expected = 1;
    for (const sim::JournalEntry& entry : executed(simulator)) {
        if (entry.command != 107)
            continue;
        EXPECT_TRUE(entry.data.startsWith(QStringLiteral("P\t%1\t").arg(expected)));
        ++expected;
    }
    EXPECT_EQ(expected, 1001);
}

TEST_F(DriverTest, ThousandLinePluScriptOverTcp)
{
    expectThousandPlus(m_driver, startTcp());
}

TEST_F(DriverTest, ThousandLinePluScriptOverPseudoTerminal)
{
    RegisterSimulator& simulator = startPty();
    EXPECT_TRUE(m_driver.connected_ToDevice());
    expectThousandPlus(m_driver, simulator);
    for (const sim::JournalEntry& entry : simulator.journal())
        ASSERT_EQ(entry.transport, QStringLiteral("pty"));
}

// What a shop's own programs send beside the PLU table, in one script: a receipt with a unique sale
// number, cash in and out, the cash in the drawer, the transaction's state, the last fiscal record's
// time, a parameter read and an X report. Each line is carried out once, over either link.
TEST_F(DriverTest, AShopsDayOfCommandsRunsOverTcpAndAPseudoTerminal)
{
    const QStringList day = {
        QStringLiteral("48,1\\t0000\\tAB123456-0001-0000001\\t1\\t\\t"),
        QStringLiteral("49,Paine\\t1\\t2.50\\t2\\t\\t\\t0\\t"),
        QStringLiteral("76"),
        QStringLiteral("53,0\\t10.00\\t\\t"),
        QStringLiteral("56"),
        QStringLiteral("70,0\\t20.00\\t"),
        QStringLiteral("70,1\\t5.00\\t"),
        QStringLiteral("70,0\\t0\\t"),
        QStringLiteral("86"),
        QStringLiteral("255,Header\\t0\\t\\t"),
        QStringLiteral("69,X\\t"),
    };
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "pseudo-terminal" : "tcp");
        m_driver.close_Connection();
        m_sim.reset();
        RegisterSimulator& simulator = serial ? startPty() : startTcp();
        const qsizetype before = executed(simulator).size();
        EXPECT_EQ(m_driver.execute_Script_V1(0, script(day)), 0) << lastError(m_driver).toStdString();
        const QList<sim::JournalEntry> entries = executed(simulator).mid(before);
        ASSERT_EQ(entries.size(), day.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].command, day[i].section(u',', 0, 0).toInt()) << i;
            EXPECT_EQ(entries[i].errorCode, 0) << day[i].toStdString();
            EXPECT_EQ(entries[i].transport, serial ? u"pty" : u"tcp");
        }
        EXPECT_FALSE(simulator.fiscalReceiptOpen());
    }
}

// At 1200 baud the longest frame spends 1.9 s on the wire, far longer than the silence the driver
// waits for: the wait starts when the frame has left, so the register's answer is heard and nothing
// runs twice.
TEST_F(DriverTest, SlowLineWaitsForTheFrameToLeaveTheWire)
{
    SimulatorOptions options;
    options.wireBaud = 1200;
    m_sim = std::make_unique<RegisterSimulator>(options);
    QDir(m_prefix.path()).mkpath(QStringLiteral("dosdevices"));
    ASSERT_FALSE(m_sim->openPty(m_prefix.path() + QStringLiteral("/dosdevices/com1")).isEmpty());
    setTries(500, 2); // without the frame's wire time the driver would give up after 1 s
    ASSERT_EQ(m_driver.set_TransportType(kTransportSerial), 0);
    ASSERT_EQ(m_driver.set_RS232(1, 1200), 0);
    ASSERT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();

    // A PLU line with the longest name and four full barcodes: 170 bytes, 1.4 s on the wire, while the
    // driver's silence is 0.5 s.
    const QString line = QStringLiteral("107,P\\t5\\t1\\t0\\t1\\t0\\t5.50\\t\\t10.000\\t")
                         + QStringLiteral("1234567890123\\t").repeated(4) + QString(72, u'N')
                         + QStringLiteral("\\t");
    ASSERT_EQ(m_driver.execute_Script_V1(0, script({line})), 0) << lastError(m_driver).toStdString();
    const QList<sim::JournalEntry> journal = m_sim->journal();
    ASSERT_EQ(journal.size(), 2); // the open's status check and the line, each once
    EXPECT_EQ(journal[1].command, 107);
    EXPECT_FALSE(journal[1].repeated);
    EXPECT_EQ(journal[1].data.size(), 154);
}

// Line noise reached the register while the link was idle and it answered NAK; that NAK, still
// waiting when the next command goes out, is not taken for the refusal of the new frame.
TEST_F(DriverTest, StaleNakFromLineNoiseDoesNotUseUpATry)
{
    RegisterSimulator& simulator = startPty();
    ASSERT_EQ(m_driver.execute_Script_V1(0, script({pluLine(1)})), 0) << lastError(m_driver).toStdString();
    {
        QFile line(m_prefix.path() + QStringLiteral("/dosdevices/com1"));
        ASSERT_TRUE(line.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        line.write("noise");
    }
    QElapsedTimer clock;
    clock.start();
    while (simulator.nakCount() == 0 && clock.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_GT(simulator.nakCount(), 0);
    QThread::msleep(100); // the NAK has crossed to the driver's side and waits there
    setTries(500, 1);
    EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(2)})), 0) << lastError(m_driver).toStdString();
    EXPECT_EQ(simulator.pluTable().keys(), QList<int>({1, 2}));
}

// A register stuck on the open's status check ignores that frame when it comes again; the next open
// goes on from the last SEQ, so the register takes it as a new command and the link comes back.
TEST_F(DriverTest, ReopenAfterAStuckStatusCheckSendsAFreshSeq)
{
    SimulatorOptions options;
    options.stayBusyEvery = 3; // the third command is never answered
    // On a serial line the register is the same whatever the host opens: it stays stuck on that frame.
    RegisterSimulator& simulator = startPty(options);
    DriverTiming timing = m_driver.timing();
    timing.channel.silenceMs = 300;
    timing.channel.tries = 2;
    timing.channel.deadlineMs = 1000;
    m_driver.setTiming(timing);
    ASSERT_EQ(m_driver.execute_Script_V1(0, u"74\r\n"), 0) << lastError(m_driver).toStdString();
    EXPECT_EQ(m_driver.close_Connection(), 0);
    EXPECT_EQ(m_driver.open_Connection(), driver_error::kBusyTooLong) << lastError(m_driver).toStdString();
    EXPECT_EQ(m_driver.open_Connection(), 0) << lastError(m_driver).toStdString();
    EXPECT_TRUE(m_driver.connected_ToDevice());
    EXPECT_EQ(simulator.executedCount(), 3); // the stuck one never ran
}

// Outside text that becomes frame data is checked for length; nothing goes out.
TEST_F(DriverTest, OversizedDataFailsAsSyntaxErrorBeforeAnythingIsSent)
{
    RegisterSimulator& simulator = startTcp();
    const qsizetype before = simulator.journal().size();
    const QString longName(300, u'x');
    EXPECT_EQ(m_driver.execute_Script_V1(0, script({pluLine(1, longName)})), driver_error::kScriptSyntax);
    EXPECT_TRUE(lastError(m_driver).startsWith(QLatin1String("Line 1: ")))
        << lastError(m_driver).toStdString();

    ASSERT_EQ(m_driver.set_Download_Path(u"c:\\zorva4anaf"), 0);
    m_driver.set_DateRange_StartValue(longName.toStdU16String());
    m_driver.set_DateRange_EndValue(u"31-12-99 23:59:59");
    EXPECT_EQ(m_driver.download_ANAF_DTRange(), driver_error::kScriptSyntax);
    EXPECT_TRUE(lastError(m_driver).contains(QLatin1String("too long"))) << lastError(m_driver).toStdString();
    EXPECT_EQ(simulator.journal().size(), before);
    EXPECT_TRUE(m_driver.connected_ToDevice());
}

TEST_F(DriverTest, SettingsAreCheckedAndEventSwitchesKept)
{
    EXPECT_NE(m_driver.set_TransportType(3), 0);
    EXPECT_NE(m_driver.set_RS232(0, 9600), 0);
    EXPECT_NE(m_driver.set_RS232(1, 12345), 0);
    EXPECT_NE(m_driver.set_TCPIP(u"", 4999), 0);
    EXPECT_FALSE(lastError(m_driver).isEmpty());
    EXPECT_EQ(m_driver.set_RS232(2, 9600), 0);
    EXPECT_TRUE(lastError(m_driver).isEmpty());

    EXPECT_EQ(m_driver.set_CommunicationEvents(true, false, true, false, true, true), 0);
    EXPECT_EQ(m_driver.set_FirstProgressEvents(false, true, false, false), 0);
    EXPECT_EQ(m_driver.set_SecondProgressEvents(true, true, false, false), 0);
    const bool read[] = {m_driver.active_OnSendCommand(),
                         m_driver.active_OnWait(),
                         m_driver.active_OnReceiveAnswer(),
                         m_driver.active_OnStatusChange(),
                         m_driver.active_OnError(),
                         m_driver.active_OnFirstProgress_Init(),
                         m_driver.active_OnFirstProgress_Loop(),
                         m_driver.active_OnFirstProgress_Complete(),
                         m_driver.active_OnSecondProgress_Init(),
                         m_driver.active_OnSecondProgress_Loop(),
                         m_driver.active_OnSecondProgress_Complete()};
    const bool expected[] = {true, false, true, false, true, false, true, false, true, true, false};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(read[i], expected[i]) << i;
}

} // namespace
} // namespace plukora
