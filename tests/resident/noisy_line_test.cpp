// The resident service on a noisy serial line: the real window in resident mode with the built-in
// driver, its COM 1 a relay that corrupts, drops and repeats about one byte in a hundred each way
// between it and a simulated register. Receipt scripts go through one at a time; afterwards the
// register's journal (what it executed, resent frames left out) and the answer files must agree:
// a receipt printed is answered as printed, a receipt the shop may send again never printed, none
// printed twice, every script answered once, and no receipt left open.
//
// The relay's own tests come first: its noise depends on the seed and the byte stream only, and it
// copies both ways, each way with its own noise, across a register side that goes and comes back.
#include "app/main_window.h"
#include "driver/builtin_driver.h"
#include "platform/enabled_timer.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/noisy_line.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>

#include <fcntl.h>
#include <iostream>
#include <map>
#include <pty.h>
#include <set>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace plukora::test {
namespace {

// ---- the noise alone

QByteArray someTraffic(int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char((i * 37 + i / 7) & 0xff);
    return bytes;
}

QByteArray passInPieces(ByteNoise& noise, const QByteArray& bytes, int piece)
{
    QByteArray out;
    for (int at = 0; at < bytes.size(); at += piece)
        out += noise.pass(bytes.mid(at, piece));
    return out;
}

TEST(ByteNoise, WhatItDoesDependsOnTheSeedAndTheStreamNotOnHowTheBytesAreSplit)
{
    const QByteArray traffic = someTraffic(20000);
    const NoiseRates rates{0.01, 0.02, 0.03};
    ByteNoise whole(7, rates);
    const QByteArray reference = whole.pass(traffic);
    const NoiseCounts counts = whole.counts();

    for (const int piece : {1, 3, 64, 4096}) {
        SCOPED_TRACE(piece);
        ByteNoise split(7, rates);
        EXPECT_EQ(passInPieces(split, traffic, piece), reference);
        EXPECT_EQ(split.counts().corrupted, counts.corrupted);
        EXPECT_EQ(split.counts().dropped, counts.dropped);
        EXPECT_EQ(split.counts().repeated, counts.repeated);
    }
    // Another seed, or another stream of the same seed, is other noise.
    EXPECT_NE(ByteNoise(8, rates).pass(traffic), reference);
    EXPECT_NE(ByteNoise(7, rates, 1).pass(traffic), reference);

    EXPECT_EQ(counts.bytes, traffic.size());
    EXPECT_EQ(reference.size(), traffic.size() - counts.dropped + counts.repeated);
    // Each fault near its rate (20000 bytes: a few standard deviations either side).
    EXPECT_NEAR(counts.corrupted, 200, 60);
    EXPECT_NEAR(counts.dropped, 400, 80);
    EXPECT_NEAR(counts.repeated, 600, 100);
    EXPECT_EQ(ByteNoise(7, {}).pass(traffic), traffic);
}

TEST(ByteNoise, ACorruptedByteDiffersInExactlyOneBit)
{
    const QByteArray traffic = someTraffic(5000);
    ByteNoise noise(3, {1.0, 0, 0});
    const QByteArray out = noise.pass(traffic);
    ASSERT_EQ(out.size(), traffic.size());
    std::set<int> bitsSeen;
    for (int i = 0; i < traffic.size(); ++i) {
        const uint8_t diff = uint8_t(out[i]) ^ uint8_t(traffic[i]);
        ASSERT_EQ(__builtin_popcount(diff), 1) << "byte " << i;
        bitsSeen.insert(__builtin_ctz(diff));
    }
    EXPECT_EQ(bitsSeen.size(), 8u);
}

// ---- the relay, between a pseudo-terminal that plays the register and one the test opens as the host

class PlayedRegister {
public:
    explicit PlayedRegister(const QString& link)
        : m_link(link)
    {
        open();
    }
    ~PlayedRegister() { close(); }

    // A fresh pseudo-terminal behind the same link, as a simulator makes after a dropped link.
    void open()
    {
        char name[256] = {};
        int slave = -1;
        ASSERT_EQ(::openpty(&m_master, &slave, name, nullptr, nullptr), 0);
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::close(slave); // the relay holds it open from now on
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        QFile::remove(m_link);
        ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(name), m_link));
    }
    void close()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    int fd() const { return m_master; }

private:
    QString m_link;
    int m_master = -1;
};

int openHost(const QString& tty)
{
    const int fd = ::open(QFile::encodeName(tty).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// Writes `bytes` to `from` and reads `to` until `expected` bytes came or nothing more comes.
QByteArray send(int from, int to, const QByteArray& bytes, qsizetype expected)
{
    // Waits until `fd` is ready for `events` or the deadline passes.
    const auto ready = [](int fd, short events, const QDeadlineTimer& deadline) {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime()))) > 0;
    };
    QDeadlineTimer quiet(2000);
    for (qsizetype at = 0; at < bytes.size() && ready(from, POLLOUT, quiet);) {
        const ssize_t n = ::write(from, bytes.constData() + at, size_t(bytes.size() - at));
        if (n > 0)
            at += n;
        else if (errno != EAGAIN)
            break;
    }
    QByteArray got;
    quiet.setRemainingTime(2000);
    while (got.size() < expected && ready(to, POLLIN, quiet)) {
        char buffer[4096];
        const ssize_t n = ::read(to, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else if (n == 0 || errno != EAGAIN)
            break;
    }
    return got;
}

class NoisyLineRelay : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

TEST_F(NoisyLineRelay, CopiesEachWayWithThatWaysOwnNoise)
{
    PlayedRegister played(path("register"));
    const NoiseRates rates = NoiseRates::even(0.05);
    NoisyLine line({42, rates, {}});
    ASSERT_EQ(line.start(path("register"), path("com1")), QString());
    EXPECT_EQ(QFileInfo(path("com1")).symLinkTarget(), line.hostTty());
    const int host = openHost(path("com1"));
    ASSERT_GE(host, 0);

    const QByteArray up = someTraffic(3000);
    const QByteArray down = someTraffic(2000).toBase64();
    const QByteArray upExpected = ByteNoise(42, rates, NoisyLine::kToRegisterStream).pass(up);
    // Several writes: the noise goes on from where the last write left it.
    QByteArray upGot;
    for (int at = 0; at < up.size(); at += 1000)
        upGot += send(host, played.fd(), up.mid(at, 1000), 0);
    upGot += send(host, played.fd(), {}, upExpected.size() - upGot.size());
    EXPECT_EQ(upGot, upExpected);
    EXPECT_EQ(send(played.fd(), host, down, down.size()), down) << "the way back has no noise";

    const NoiseCounts toRegister = line.toRegister();
    EXPECT_EQ(toRegister.bytes, up.size());
    EXPECT_GT(toRegister.corrupted, 0);
    EXPECT_GT(toRegister.dropped, 0);
    EXPECT_GT(toRegister.repeated, 0);
    EXPECT_EQ(line.toHost().bytes, down.size());
    EXPECT_EQ(line.toHost().corrupted + line.toHost().dropped + line.toHost().repeated, 0);
    ::close(host);

    line.stop();
    EXPECT_FALSE(QFileInfo(path("com1")).isSymLink()) << "its link goes with it";
}

TEST_F(NoisyLineRelay, TheHostMayCloseAndReopenItsPortAndTheRegisterSideMayComeBack)
{
    PlayedRegister played(path("register"));
    NoisyLine line({1, {}, {}});
    ASSERT_EQ(line.start(path("register"), path("com1")), QString());
    int host = openHost(path("com1"));
    ASSERT_GE(host, 0);
    EXPECT_EQ(send(host, played.fd(), "ping", 4), "ping");
    ::close(host);
    host = openHost(path("com1"));
    ASSERT_GE(host, 0);
    EXPECT_EQ(send(played.fd(), host, "pong", 4), "pong");

    played.close();
    ASSERT_NO_FATAL_FAILURE(played.open());
    ASSERT_TRUE(waitFor([&] { return line.registerReopens() == 1; }, 5000));
    EXPECT_EQ(send(host, played.fd(), "again", 5), "again");
    EXPECT_EQ(send(played.fd(), host, "back", 4), "back");
    ::close(host);
}

// ---- the resident service on the noisy line

constexpr double kNoise = 0.01; // per byte, each way, split evenly between the three faults
// 200 scripts take about 15 s here once receipts are no longer left open (some 70 ms each, most of it
// the driver's silences after a lost byte); PLUKORA_NOISY_SCRIPTS sets another count and
// PLUKORA_NOISY_SEED another seed. The seed fixes the noise for a given byte stream; the stream itself
// follows the timing of the retries, so two runs of one seed differ a little.
constexpr int kDefaultScripts = 200;
constexpr uint64_t kDefaultSeed = 20261217;

int scriptCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("PLUKORA_NOISY_SCRIPTS", &ok);
    return ok && n > 0 ? std::min(n, 99999) : kDefaultScripts;
}

uint64_t seed()
{
    bool ok = false;
    const qulonglong n = qEnvironmentVariable("PLUKORA_NOISY_SEED").toULongLong(&ok);
    return ok ? n : kDefaultSeed;
}

QString scriptName(int id)
{
    return QStringLiteral("n%1").arg(id, 5, 10, QChar(u'0'));
}

// One receipt: two sales whose names carry the script's id, paid in cash, closed.
QByteArray receiptScript(int id)
{
    const QString name = scriptName(id).toUpper();
    return QStringLiteral("48,1[\\t]0000[\\t]1[\\t]\r\n"
                          "49,%1 A[\\t]1[\\t]1.50[\\t]\r\n"
                          "49,%1 B[\\t]1[\\t]2.00[\\t]2[\\t]\r\n"
                          "53,0[\\t][\\t]\r\n"
                          "56\r\n")
        .arg(name)
        .toLatin1();
}

// The script a sale belongs to, from its name ("N00042 A"); 0 for none.
int saleOwner(const QString& data)
{
    const QString name = data.section(u'\t', 0, 0);
    if (name.size() != 8 || !name.startsWith(u'N') || name[6] != u' ')
        return 0;
    bool ok = false;
    const int id = name.mid(1, 5).toInt(&ok);
    return ok ? id : 0;
}

struct Answer {
    QString code;
    QString kind;
    QString message;
};

// The kinds that tell the shop the receipt printed; every other kind tells it that nothing did.
bool answeredAsPrinted(const QString& kind)
{
    return kind == u"ok" || kind == u"done-before-interruption";
}

class ResidentOnNoisyLine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(watched()));
        ASSERT_TRUE(QDir().mkpath(answers()));
    }
    void TearDown() override
    {
        window.reset();
        line.reset();
        if (simulator)
            simulator->stop();
    }

    DrivePaths paths() const { return DrivePaths(prefix.path()); }
    QString watched() const { return paths().toNative(QStringLiteral("c:\\zorvawest\\datecs\\")); }
    QString answers() const { return paths().toNative(QStringLiteral("c:\\zorvawest\\answers\\")); }

    // Reads and deletes every answer there, as the shop program does.
    void collectAnswers()
    {
        const QDir dir(answers());
        for (const QString& file : dir.entryList({QStringLiteral("*.ans")}, QDir::Files)) {
            QFile answer(dir.filePath(file));
            ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromLatin1(answer.readAll()).split(QStringLiteral("\r\n"));
            answer.close();
            ASSERT_TRUE(answer.remove());
            ASSERT_GE(lines.size(), 5) << file.toStdString();
            answered[file.chopped(4)].push_back({lines[0], lines[4], lines[1]});
        }
    }
    bool waiting(int id) const
    {
        const QDir dir(watched());
        return dir.exists(scriptName(id) + QStringLiteral(".inp"))
               || dir.exists(QStringLiteral("__plukora.txt"));
    }

    QTemporaryDir prefix;
    FakeDesktop desktop; // its waits take no time
    std::unique_ptr<sim::RegisterSimulator> simulator;
    std::unique_ptr<NoisyLine> line;
    std::unique_ptr<TPlukora> window;
    std::map<QString, std::vector<Answer>> answered;
};

TEST_F(ResidentOnNoisyLine, EveryReceiptIsAnsweredAsItPrintedAndNoneIsLeftOpen)
{
    QElapsedTimer took;
    took.start();
    const int count = scriptCount();
    const uint64_t seed = plukora::test::seed();
    simulator = std::make_unique<sim::RegisterSimulator>();
    ASSERT_FALSE(simulator->openPty(prefix.filePath("register")).isEmpty());
    line = std::make_unique<NoisyLine>(
        NoisyLine::Options{seed, NoiseRates::even(kNoise), NoiseRates::even(kNoise)});
    ASSERT_EQ(line->start(prefix.filePath("register"), prefix.filePath("dosdevices/com1")), QString());

    ASSERT_TRUE(writeAtWindowsPath(paths(), QStringLiteral("c:\\plukora\\plukora.kvs"),
                                   "sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\n"
                                   "ssanswers     c:\\zorvawest\\answers\\\r\n"));
    // The program's tries, with retries in milliseconds: the simulator answers at once, so a silence
    // this long means a lost byte.
    DriverTiming timing;
    timing.connectTimeoutMs = 1000;
    timing.channel.silenceMs = 60;
    timing.channel.deadlineMs = 1500;
    const DrivePaths drivePaths = paths();
    window = std::make_unique<TPlukora>(desktop, drivePaths, [drivePaths, timing] {
        auto driver = std::make_unique<BuiltInDriver>(drivePaths);
        driver->setTiming(timing);
        return driver;
    });
    window->show(); // resident mode: opens the link and switches the polling timer on

    // One script at a time, ticked until the service has taken it: its answer is then the only new one.
    constexpr int kTicksPerScript = 20;
    int ticks = 0, dropped = 0, stuck = 0;
    std::vector<qsizetype> journalAt(count + 2, 0); // where each script's ticks began in the journal
    for (int id = 1; id <= count && !stuck; ++id) {
        dropped = id;
        journalAt[id] = simulator->journal().size();
        ASSERT_TRUE(writeAtWindowsPath(
            paths(), QStringLiteral("c:\\zorvawest\\datecs\\%1.inp").arg(scriptName(id)), receiptScript(id)));
        int tries = 0;
        do {
            emit window->Timer1->timeout();
            ++ticks;
            ASSERT_NO_FATAL_FAILURE(collectAnswers());
        } while (waiting(id) && ++tries < kTicksPerScript);
        if (waiting(id)) {
            ++stuck;
            ADD_FAILURE() << scriptName(id).toStdString() << " still waits after " << kTicksPerScript
                          << " ticks";
        }
    }
    ASSERT_TRUE(desktop.boxes.empty()) << desktop.boxTexts().join(" | ").toStdString();

    // The journal as receipts: the sales since the last receipt opened, printed by a close that ran,
    // dropped by a cancel that ran.
    std::map<int, int> printed; // script -> receipts of its printed
    int receiptsPrinted = 0, receiptsCancelled = 0, mixed = 0, damagedSales = 0;
    std::set<int> salesOfReceipt;
    const QList<sim::JournalEntry> journal = simulator->journal();
    journalAt[dropped + 1] = journal.size();
    int during = 1; // the script whose ticks the entry came in
    for (qsizetype i = 0; i < journal.size(); ++i) {
        while (during <= dropped && i >= journalAt[during + 1])
            ++during;
        const sim::JournalEntry& entry = journal[i];
        if (entry.repeated || entry.errorCode != 0)
            continue;
        switch (entry.command) {
        case 48: salesOfReceipt.clear(); break;
        case 49: {
            // The frame's checksum is a plain sum: a byte repeated and an equal byte lost in one frame
            // leave it whole, and the register sells a name that was never sent. That is the protocol's
            // limit; such a sale is counted and belongs to the script being run.
            int owner = saleOwner(entry.data);
            if (owner < 1 || owner > dropped) {
                ++damagedSales;
                owner = during;
            }
            salesOfReceipt.insert(owner);
            break;
        }
        case 56:
            ++receiptsPrinted;
            mixed += salesOfReceipt.size() > 1;
            for (const int owner : salesOfReceipt)
                ++printed[owner];
            salesOfReceipt.clear();
            break;
        case 60:
            ++receiptsCancelled;
            salesOfReceipt.clear();
            break;
        default: break;
        }
    }

    std::map<QString, int> byKind;
    int unanswered = 0, answeredTwice = 0, printedTwice = 0, printedButResend = 0, answeredPrintedNone = 0;
    int printedAfterTrouble = 0; // receipts that printed in a script the driver gave up on
    for (int id = 1; id <= dropped; ++id) {
        const auto found = answered.find(scriptName(id));
        const int times = printed.count(id) ? printed[id] : 0;
        printedTwice += times > 1;
        if (found == answered.end()) {
            unanswered += id != dropped || !stuck; // a stuck script is told above
            continue;
        }
        const std::vector<Answer>& answers = found->second;
        answeredTwice += answers.size() > 1;
        const Answer& answer = answers.front();
        ++byKind[answer.kind];
        printedAfterTrouble += times > 0 && answer.kind != u"ok";
        if (answeredAsPrinted(answer.kind) && times != 1) {
            ++answeredPrintedNone;
            ADD_FAILURE() << scriptName(id).toStdString() << " answered " << answer.kind.toStdString()
                          << " but printed " << times << " receipts";
        }
        if (!answeredAsPrinted(answer.kind) && times > 0) {
            ++printedButResend;
            if (printedButResend <= 10)
                ADD_FAILURE() << scriptName(id).toStdString() << " printed, but answered "
                              << answer.code.toStdString() << " (" << answer.kind.toStdString()
                              << "): " << answer.message.toStdString();
        }
    }
    int foreignAnswers = 0;
    for (const auto& [name, answers] : answered)
        foreignAnswers += !name.startsWith(u'n') || name.mid(1).toInt() < 1 || name.mid(1).toInt() > dropped;
    const bool leftOpen = simulator->fiscalReceiptOpen();

    QString kinds;
    for (const auto& [kind, n] : byKind)
        kinds += QStringLiteral(" %1 %2").arg(kind).arg(n);
    const NoiseCounts up = line->toRegister();
    const NoiseCounts down = line->toHost();
    std::cout << "[ noisy ] " << dropped << " scripts, seed " << seed << ", " << kNoise * 100 << " % a way; "
              << "to the register " << up.bytes << " bytes (corrupted " << up.corrupted << ", dropped "
              << up.dropped << ", repeated " << up.repeated << "), to the host " << down.bytes
              << " bytes (corrupted " << down.corrupted << ", dropped " << down.dropped << ", repeated "
              << down.repeated << "); answers:" << kinds.toStdString() << "; receipts printed "
              << receiptsPrinted << " (" << printedAfterTrouble
              << " of them in scripts the driver gave up on), cancelled " << receiptsCancelled
              << ", printed twice " << printedTwice << ", printed but answered to send again "
              << printedButResend << ", answered printed but not " << answeredPrintedNone << "; unanswered "
              << unanswered << ", answered twice " << answeredTwice << ", stuck " << stuck
              << "; damaged sales the register took " << damagedSales << "; receipt left open "
              << (leftOpen ? "yes" : "no") << "; ticks " << ticks << ", links opened "
              << simulator->connectionCount() << ", " << took.elapsed() << " ms" << std::endl;

    EXPECT_EQ(mixed, 0) << "receipts that hold the sales of two scripts";
    EXPECT_EQ(printedTwice, 0);
    EXPECT_EQ(printedButResend, 0) << "receipts that printed, answered as ones the shop may send again";
    EXPECT_EQ(answeredPrintedNone, 0);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(answeredTwice, 0);
    EXPECT_EQ(foreignAnswers, 0) << "answers for names no script had";
    EXPECT_FALSE(leftOpen) << "a receipt left open on the register";
    // The noise struck both ways, and enough got through for the counts to mean something.
    EXPECT_GT(up.corrupted + up.dropped + up.repeated, 0);
    EXPECT_GT(down.corrupted + down.dropped + down.repeated, 0);
    EXPECT_GT(receiptsPrinted, count / 2);
}

} // namespace
} // namespace plukora::test
