// START end to end: the real window, the built-in driver and simulated registers on loopback TCP.
#include "base/ansi_codec.h"
#include "base/protocol.h"
#include "driver/builtin_backend.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"

#include "app/main_window.h"
#include "tests/support/qt_printing.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace plukora::test {
namespace {

constexpr int kPluCount = 300;

class LanEndToEnd : public testing::Test {
protected:
    // Slot 1 and slot 3 on simulators, slot 2 on a third one that is not ticked.
    void startShop(sim::SimulatorOptions thirdRegister = {})
    {
        startShop({{}, {}, std::move(thirdRegister)}, "DND", {});
    }

    // One simulator per slot, ticked as `ticks` says ('D' yes); `binder` defaults to the built-in driver.
    void startShop(std::vector<sim::SimulatorOptions> options, const QByteArray& ticks, DriverBinder binder)
    {
        QByteArray settings;
        for (size_t n = 0; n < options.size(); ++n) {
            registers[n] = std::make_unique<sim::RegisterSimulator>(std::move(options[n]));
            const uint16_t port = registers[n]->listenTcp(QStringLiteral("127.0.0.1"), 0);
            ASSERT_NE(port, 0);
            ports[n] = port;
            const QByteArray slot = QByteArray::number(qulonglong(n + 1));
            settings += settingsLine("ssip" + slot, "127.0.0.1");
            settings += settingsLine("ssport" + slot, QByteArray::number(port));
            settings += settingsLine("ssk" + slot, QByteArray(1, ticks[qsizetype(n)]));
        }
        settings += settingsLine("sscaredude", "2");
        settings += extraSettings;
        write("c:\\plukora\\plukora.kvs", settings);

        // The shop program's PLU table: ANSI text, one article per line, the script's own \t escapes.
        QByteArray plu;
        for (int code = 1; code <= kPluCount; ++code) {
            const QString fields
                = QStringLiteral("P\\t%1\\t1\\t0\\t1\\t0\\t%2.%3\\t\\t10.000\\t\\t\\t\\t\\tM\u0103r "
                                 "\u015Fi p\u0103r %1\\t")
                      .arg(code)
                      .arg(code % 50 + 1)
                      .arg(code % 100, 2, 10, QLatin1Char('0'));
            expectedData << QString(fields).replace(QStringLiteral("\\t"), QStringLiteral("\t"));
            plu += encodeAnsi(QStringLiteral("107,") + fields + QStringLiteral("\r\n"));
        }
        write(pluPath, plu);
        pluBytes = plu;

        if (!binder)
            binder = builtInDriverBinder(DrivePaths(prefix.path()));
        window = std::make_unique<TPlukora>(desktop, DrivePaths(prefix.path()), std::move(binder));
        window->show();
    }

    void write(const QString& windowsPath, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAtWindowsPath(DrivePaths(prefix.path()), windowsPath, bytes))
            << windowsPath.toStdString();
    }

    // The PLU lines a register executed, in the order it executed them.
    static QStringList pluLinesReceived(const sim::RegisterSimulator& simulator)
    {
        QStringList lines;
        for (const sim::JournalEntry& entry : simulator.journal()) {
            if (entry.command == 107 && !entry.repeated && entry.errorCode == 0)
                lines << entry.data;
        }
        return lines;
    }

    QColor ipColour(int slot) const
    {
        return window->registerSlots[slot].ipField->palette().color(QPalette::Base);
    }

    // The files in the PLU file's folder, by name.
    QStringList filesBesideThePluFile() const
    {
        const QString folder = QFileInfo(DrivePaths(prefix.path()).toNative(pluPath)).path();
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    const QString pluPath = QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp");
    QByteArray extraSettings; // lines the settings file gets after the slots'
    QByteArray pluBytes;
    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> registers[6];
    QStringList expectedData;
    FakeDesktop desktop;
    std::unique_ptr<TPlukora> window;
    std::array<uint16_t, 6> ports{}; // each simulator's, by slot
    bool shotTaken = false;
};

TEST_F(LanEndToEnd, StartProgramsEveryTickedRegisterWithTheWholeTable)
{
    startShop();
    window->Button5->click();

    EXPECT_EQ(pluLinesReceived(*registers[0]), expectedData);
    EXPECT_TRUE(registers[1]->journal().isEmpty());
    EXPECT_EQ(pluLinesReceived(*registers[2]), expectedData);
    EXPECT_EQ(registers[2]->pluTable().size(), kPluCount);
    EXPECT_EQ(decodeAnsi(registers[2]->pluTable().value(kPluCount).name),
              QStringLiteral("M\u0103r \u015Fi p\u0103r %1").arg(kPluCount));
    EXPECT_TRUE(filesBesideThePluFile().isEmpty()) << "a table every register took is not kept";
    EXPECT_EQ(window->Memo2->toPlainText().trimmed(),
              QStringLiteral("05.03.2018 14:23:07:045 = START: 2 of 2 ticked registers took the PLU table"));

    EXPECT_EQ(window->CheckBox2->text(), "1=OK");
    EXPECT_EQ(ipColour(0), QColor(0, 255, 0));
    EXPECT_EQ(window->CheckBox3->text(), "kassa 2");
    EXPECT_EQ(window->CheckBox4->text(), "1=OK");
    EXPECT_EQ(ipColour(2), QColor(0, 255, 0));
    EXPECT_FALSE(QFile::exists(DrivePaths(prefix.path()).toNative(pluPath)));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

TEST_F(LanEndToEnd, ARegisterThatRefusesALineEndsRedAlone)
{
    sim::SimulatorOptions refusing;
    refusing.failures[107] = protocol::error::kReceiptOpen;
    startShop(refusing);
    window->Button5->click();

    EXPECT_EQ(pluLinesReceived(*registers[0]), expectedData);
    EXPECT_TRUE(pluLinesReceived(*registers[2]).isEmpty());
    EXPECT_FALSE(registers[2]->journal().isEmpty());
    EXPECT_EQ(window->CheckBox2->text(), "1=OK");
    EXPECT_EQ(ipColour(0), QColor(0, 255, 0));
    EXPECT_EQ(window->CheckBox4->text(), "1=ERROR");
    EXPECT_EQ(ipColour(2), QColor(255, 0, 0));
    // Register 3 logs a refused script as a coded line; the open before it left 0.
    EXPECT_TRUE(window->Memo2->toPlainText().contains(QStringLiteral("05.03.2018 14:23:07 = 0 = ")))
        << window->Memo2->toPlainText().toStdString();

    // The table did not reach register 3, so it is kept beside its name, byte for byte, for the
    // operator to send again; the shop program finds its name free as after a full success.
    const QString keptName = QStringLiteral("__zorva2datecs.failed.20180305-142307045.txt");
    EXPECT_EQ(filesBesideThePluFile(), QStringList{keptName});
    QFile kept(QFileInfo(DrivePaths(prefix.path()).toNative(pluPath)).dir().filePath(keptName));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), pluBytes);
    QStringList keptLines;
    for (const QString& line : window->Memo2->toPlainText().split(u'\n')) {
        if (line.contains(keptName))
            keptLines << line;
    }
    ASSERT_EQ(keptLines.size(), 1) << window->Memo2->toPlainText().toStdString();
    EXPECT_TRUE(keptLines[0].startsWith(QStringLiteral("05.03.2018 14:23:07:045 = ")))
        << keptLines[0].toStdString();
    EXPECT_TRUE(keptLines[0].contains(QStringLiteral("c:\\zorvaerp\\datecs\\") + keptName))
        << keptLines[0].toStdString();
    // Register 3's slot is told once, with its address and the register's code; then the count.
    const QString log = window->Memo2->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral("Register 3 (IP 127.0.0.1, port %1) did not take the PLU table: the "
                                       "register refused the table (-")
                            .arg(ports[2])),
              1)
        << log.toStdString();
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("START: 1 of 2 ticked registers took the PLU table")));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

// Three ticked registers: slot 1 takes the table, slot 2 refuses its first line, and nothing listens
// at slot 4's address. Each red slot is told once, naming its register, where it is and why; then
// START counts the registers that took the table.
TEST_F(LanEndToEnd, EachRedSlotIsToldOnceWithItsAddressPortAndReason)
{
    std::vector<sim::SimulatorOptions> options(4);
    options[1].failures[107] = protocol::error::kReceiptOpen;
    startShop(std::move(options), "DDND", {});
    registers[3]->stop(); // switched off: its port refuses the connection

    window->Button5->click();

    EXPECT_EQ(pluLinesReceived(*registers[0]), expectedData);
    const QStringList log = window->Memo2->toPlainText().split(u'\n');
    const auto linesAbout = [&](int slot) {
        const QString head
            = QStringLiteral("Register %1 (IP 127.0.0.1, port %2) did not take the PLU table: ")
                  .arg(slot)
                  .arg(ports[size_t(slot - 1)]);
        QStringList found;
        for (const QString& line : log) {
            if (line.contains(QStringLiteral(" = Register %1 ").arg(slot)))
                found << line.section(QStringLiteral(" = "), 1).remove(head);
        }
        return found;
    };
    EXPECT_THAT(linesAbout(1), testing::IsEmpty());
    const QStringList refused = linesAbout(2);
    ASSERT_EQ(refused.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("the register refused the table (-")))
        << refused[0].toStdString();
    EXPECT_TRUE(refused[0].contains(QStringLiteral("command 107"))) << refused[0].toStdString();
    const QStringList unreachable = linesAbout(4);
    ASSERT_EQ(unreachable.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(unreachable[0].startsWith(QStringLiteral("cannot connect (-9007: Cannot open the link: ")))
        << unreachable[0].toStdString();
    EXPECT_EQ(log.last(),
              QStringLiteral("05.03.2018 14:23:07:045 = START: 1 of 3 ticked registers took the PLU table"));
    EXPECT_EQ(window->registerSlots[1].checkBox->text(), "1=ERROR");
    EXPECT_EQ(window->registerSlots[3].checkBox->text(), "1=ERROR");
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

// Six registers, of which the second stalls halfway (busy without end) and the fourth drops the link
// mid-file: the others get every line once, the marks say which is which, and START ends within the
// driver's deadlines instead of waiting on the stalled register.
TEST_F(LanEndToEnd, SixRegistersWithOneStallingAndOneDroppingTheLink)
{
    std::vector<sim::SimulatorOptions> options(6);
    options[1].stayBusyEvery = kPluCount / 2;
    options[3].dropAfter = kPluCount / 3;
    DriverTiming timing;
    timing.connectTimeoutMs = 2000;
    timing.channel.silenceMs = 300;
    timing.channel.deadlineMs = 2000;
    const DrivePaths paths(prefix.path());
    startShop(std::move(options), "DDDDDD", [paths, timing] {
        auto driver = std::make_unique<BuiltInDriver>(paths);
        driver->setTiming(timing);
        return driver;
    });

    QElapsedTimer clock;
    clock.start();
    window->Button5->click();
    EXPECT_LT(clock.elapsed(), 20'000) << "one deadline for the stalled register, not one per line";

    for (int slot : {0, 2, 4, 5}) {
        EXPECT_EQ(pluLinesReceived(*registers[slot]), expectedData) << "register " << slot + 1;
        EXPECT_EQ(window->registerSlots[size_t(slot)].checkBox->text(), "1=OK") << slot + 1;
        EXPECT_EQ(ipColour(slot), QColor(0, 255, 0)) << slot + 1;
    }
    for (int slot : {1, 3}) {
        const QStringList received = pluLinesReceived(*registers[slot]);
        EXPECT_LT(received.size(), kPluCount) << slot + 1;
        EXPECT_EQ(received, expectedData.first(received.size())) << "what did arrive arrived once, in order";
        EXPECT_EQ(window->registerSlots[size_t(slot)].checkBox->text(), "1=ERROR") << slot + 1;
        EXPECT_EQ(ipColour(slot), QColor(255, 0, 0)) << slot + 1;
    }
    EXPECT_FALSE(QFile::exists(DrivePaths(prefix.path()).toNative(pluPath)));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

// The opens of one file by anyone, this process included, as inotify sees them.
class FileOpens {
public:
    explicit FileOpens(const QString& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FileOpens()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    bool watching() const { return m_fd >= 0; }
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return m_opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_opens = 0;
};

DriverBinder quickDriverBinder(const DrivePaths& paths)
{
    return [paths] {
        DriverTiming timing;
        timing.connectTimeoutMs = 2000;
        timing.channel.silenceMs = 300;
        timing.channel.deadlineMs = 2000;
        auto driver = std::make_unique<BuiltInDriver>(paths);
        driver->setTiming(timing);
        return driver;
    };
}

// Side by side (ssparallel D): six registers at once, of which the second stops answering halfway
// (busy without end) and the fifth refuses the first line. Each slot's colour, caption and log line are
// its own; the red slots are told as their transfers end, the refusal long before the stalled one;
// every register that took the table got every line once; the table is kept aside as after any START
// that some register did not take. About 3 s: the stalled register's 2 s deadline.
TEST_F(LanEndToEnd, SideBySideEachSlotEndsByItsOwnTransfer)
{
    std::vector<sim::SimulatorOptions> options(6);
    for (sim::SimulatorOptions& register_ : options)
        register_.latencyMs = 2; // about 0.6 s a register, so that the transfers surely overlap
    options[1].stayBusyEvery = kPluCount / 2;
    options[4].failures[107] = protocol::error::kReceiptOpen;
    extraSettings = settingsLine("ssparallel", "D");
    startShop(std::move(options), "DDDDDD", quickDriverBinder(DrivePaths(prefix.path())));

    // The window while START runs, as the event loop gets to it between the register waits: the
    // progress label, and one picture once the registers are well under way (for the README).
    QStringList progressSeen;
    bool clickedWhileWaiting = false;
    const bool anafShown = window->GroupBox2->isVisible();
    QTimer look;
    look.setInterval(40);
    QObject::connect(&look, &QTimer::timeout, [&] {
        desktop.steady += std::chrono::milliseconds(40); // the time left goes by the desktop's steady clock
        // Nothing else runs meanwhile, and STOP still ends the program at once (the fake desktop
        // only counts that).
        if (!clickedWhileWaiting && window->isWaitingOnRegister()) {
            clickedWhileWaiting = true;
            window->Button14->click();
            window->Button6->click();
        }
        const QString text = window->lb_StartProgress->text();
        if (!text.isEmpty() && progressSeen.value(progressSeen.size() - 1) != text)
            progressSeen << text;
        static const QRegularExpression midway(QStringLiteral("\\b1: (1[0-9][0-9]|2[0-4][0-9])/300\\b"));
        if (!shotTaken && midway.match(text).hasMatch() && text.contains(QStringLiteral("time left"))) {
            shotTaken = true;
            const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
            QDir().mkpath(dir);
            window->grab().save(dir + QStringLiteral("/lan-progress.png"));
        }
    });
    look.start();
    window->Button5->click();
    look.stop();

    // Each sending slot showed its lines taken of the whole table, with the time left.
    bool midwayShown = false;
    for (const QString& text : std::as_const(progressSeen)) {
        const QRegularExpressionMatch first
            = QRegularExpression(QStringLiteral("\\b1: (\\d+)/300\\b")).match(text);
        if (first.hasMatch() && first.captured(1).toInt() > 0 && first.captured(1).toInt() < kPluCount
            && text.contains(QStringLiteral("Timp ramas / time left: ")))
            midwayShown = true;
    }
    EXPECT_TRUE(midwayShown) << progressSeen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shotTaken);
    EXPECT_TRUE(clickedWhileWaiting);
    EXPECT_EQ(window->GroupBox2->isVisible(), anafShown) << "the ANAF click was held back";
    EXPECT_EQ(desktop.endNowCount, 1);
    EXPECT_EQ(window->lb_StartProgress->text().count(QStringLiteral("/300")), 6)
        << window->lb_StartProgress->text().toStdString();

    for (int slot : {0, 2, 3, 5}) {
        EXPECT_EQ(pluLinesReceived(*registers[slot]), expectedData) << "register " << slot + 1;
        EXPECT_EQ(window->registerSlots[size_t(slot)].checkBox->text(), "1=OK") << slot + 1;
        EXPECT_EQ(ipColour(slot), QColor(0, 255, 0)) << slot + 1;
    }
    for (int slot : {1, 4}) {
        EXPECT_EQ(window->registerSlots[size_t(slot)].checkBox->text(), "1=ERROR") << slot + 1;
        EXPECT_EQ(ipColour(slot), QColor(255, 0, 0)) << slot + 1;
    }
    const QStringList stalled = pluLinesReceived(*registers[1]);
    EXPECT_LT(stalled.size(), kPluCount);
    EXPECT_EQ(stalled, expectedData.first(stalled.size())) << "what did arrive arrived once, in order";
    EXPECT_TRUE(pluLinesReceived(*registers[4]).isEmpty());

    // They ran at once: every register that took the table began before any of them had finished.
    QDateTime lastStart, firstEnd;
    for (int slot : {0, 2, 3, 5}) {
        QList<QDateTime> times;
        for (const sim::JournalEntry& entry : registers[slot]->journal())
            if (entry.command == 107)
                times << entry.time;
        ASSERT_FALSE(times.isEmpty());
        lastStart = std::max(lastStart.isValid() ? lastStart : times.first(), times.first());
        firstEnd = std::min(firstEnd.isValid() ? firstEnd : times.last(), times.last());
    }
    EXPECT_LT(lastStart, firstEnd);

    const QStringList log = window->Memo2->toPlainText().split(u'\n');
    QStringList slotLines;
    for (const QString& line : log)
        if (line.contains(QStringLiteral("did not take the PLU table")))
            slotLines << line.section(QStringLiteral(" = "), 1);
    ASSERT_EQ(slotLines.size(), 2) << log.join(u'\n').toStdString();
    EXPECT_TRUE(slotLines[0].startsWith(
        QStringLiteral("Register 5 (IP 127.0.0.1, port %1) did not take the PLU table: the register refused "
                       "the table (-")
            .arg(ports[4])))
        << slotLines[0].toStdString();
    EXPECT_TRUE(slotLines[1].startsWith(
        QStringLiteral("Register 2 (IP 127.0.0.1, port %1) did not take the PLU table: ").arg(ports[1])))
        << slotLines[1].toStdString();
    // Register 5 tells a refused script as a coded line of its own, as one after another.
    EXPECT_EQ(log.filter(QStringLiteral(" = 0 = Line 1, command 107")).size(), 1)
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.last(),
              QStringLiteral("05.03.2018 14:23:07:045 = START: 4 of 6 ticked registers took the PLU table"));
    EXPECT_EQ(filesBesideThePluFile(), QStringList{"__zorva2datecs.failed.20180305-142307045.txt"});
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
    // The shared driver was not used: it holds no link.
    EXPECT_FALSE(window->device.dude->connected_ToDevice());
}

// The PLU file is read once per START however many registers take it, one after another and side by
// side alike: three registers, one open of the file.
TEST_F(LanEndToEnd, ThePluFileIsOpenedOncePerStart)
{
    for (const QByteArray parallel : {"", "D"}) {
        SCOPED_TRACE(parallel.isEmpty() ? "one after another" : "side by side");
        extraSettings = settingsLine("ssparallel", parallel);
        expectedData.clear();
        startShop({{}, {}, {}}, "DDD", {});
        FileOpens opens(DrivePaths(prefix.path()).toNative(pluPath));
        ASSERT_TRUE(opens.watching());

        window->Button5->click();

        for (int slot = 0; slot < 3; ++slot)
            EXPECT_TRUE(pluLinesReceived(*registers[slot]) == expectedData) << "register " << slot + 1;
        EXPECT_EQ(opens.count(), 1);
        EXPECT_EQ(
            window->Memo2->toPlainText().trimmed(),
            QStringLiteral("05.03.2018 14:23:07:045 = START: 3 of 3 ticked registers took the PLU table"));
        window.reset();
    }
}

} // namespace
} // namespace plukora::test
