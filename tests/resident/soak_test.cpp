// A soak of the resident service, end to end in one process: the real window in resident mode, the
// built-in driver with short timing, and a simulated register on a pseudo-terminal linked as COM 1 that
// now and then drops the link, loses a reply after executing, sends a damaged reply or stays busy.
// The same soak runs against plukora-service's resident run, in the same process, as its second target.
// Several writer processes drop scripts into the watched folder while the service runs; some write
// slowly, holding the file open while it grows, and some scripts hold a line the register refuses.
// Afterwards every script has either run exactly once, in order and never interleaved with another,
// and is gone, or is kept on disk with a coded log line. PLUKORA_SOAK_SCRIPTS sets how many (50).
// Run as root, the soak makes two throwaway accounts: the service's ticks run under one of them, and
// the writers are of three kinds, the service's own account, root and the other account, so that the
// kernel refuses the lease for most scripts and the service must tell a finished script without it.
#include "app/main_window.h"
#include "base/protocol.h"
#include "core/operator_log.h"
#include "driver/builtin_driver.h"
#include "platform/enabled_timer.h"
#include "platform/folder_lock.h"
#include "platform/log_file.h"
#include "service/resident_run.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/throwaway_account.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace plukora::test {
namespace {

constexpr int kWriters = 4;
// Only the scripts the register must refuse use free text; it is refused whatever the receipt state.
constexpr int kRefusedCommand = 42;
constexpr int kRefusalCode = protocol::error::kPrinterFailure;

int scriptCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("PLUKORA_SOAK_SCRIPTS", &ok);
    return ok && n > 0 ? std::min(n, 9999) : 50;
}

// Records like the fake desktop, but each wait takes a millisecond of real time and the clock is real,
// so the service runs at speed against the real register link.
class QuickDesktop final : public Desktop {
public:
    MessageButton showMessage(const MessageBoxRequest& request) override
    {
        return record.showMessage(request);
    }
    std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                        const QString& start) override
    {
        return record.chooseFolder(parent, caption, start);
    }
    void explore(const QString& folder) override { record.explore(folder); }
    void minimize(QWidget* window) override { record.minimize(window); }
    void wait(int milliseconds) override
    {
        record.wait(milliseconds);
        QThread::msleep(1);
    }
    QDateTime now() const override { return systemClock().now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return systemClock().steadyNow(); }
    void endProgram() override { record.endProgram(); }
    void endProgramNow() override { record.endProgramNow(); }
    void showTrayIcon(QWidget* window) override { record.showTrayIcon(window); }
    void setTrayStatus(TrayState state, const QString& text) override { record.setTrayStatus(state, text); }
    void showTrayMessage(const QString& title, const QString& text) override
    {
        record.showTrayMessage(title, text);
    }

    FakeDesktop record;
};

// Who writes a writer's scripts.
enum class WriterOf { Service, Root, Other };

// One script of the soak. Its lines carry its id: a PLU number id * 10 + n on each article line, and
// "R<id>" on the refused free-text line.
struct Script {
    int id = 0;
    bool refused = false;
    bool slow = false; // written in two parts a second apart, the file held open in between
    bool careful = false; // written under a name the service ignores and renamed when complete
    QByteArray bytes;
    int lines = 0;
};

QByteArray articleLine(int id, int n)
{
    return QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.50\\t\\t10.000\\t\\t\\t\\t\\tS%3-%4\\t\r\n")
        .arg(id * 10 + n)
        .arg(n)
        .arg(id)
        .arg(n)
        .toLatin1();
}

Script makeScript(int id)
{
    Script script;
    script.id = id;
    script.refused = id % 7 == 3;
    script.slow = id % 5 == 1;
    script.careful = !script.slow && id % 3 == 0;
    if (script.refused) {
        script.bytes = articleLine(id, 1)
                       + QStringLiteral("%1,R%2\\t\r\n").arg(kRefusedCommand).arg(id).toLatin1()
                       + articleLine(id, 2);
        script.lines = 3;
    } else {
        script.lines = 2 + id % 3;
        for (int n = 1; n <= script.lines; ++n)
            script.bytes += articleLine(id, n);
    }
    return script;
}

// Which script a journal entry belongs to and which of its lines it is: the article number n, or 0 for
// the free-text line; id -1 for none.
struct LineOf {
    int id = -1;
    int line = -1;
};

// The tags of a script's lines in order, as lineOf gives them.
std::vector<int> lineTags(const Script& script)
{
    if (script.refused)
        return {1, 0, 2};
    std::vector<int> tags;
    for (int n = 1; n <= script.lines; ++n)
        tags.push_back(n);
    return tags;
}

LineOf lineOf(const sim::JournalEntry& entry)
{
    if (entry.command == 107) {
        const QStringList fields = entry.data.split(u'\t');
        bool ok = false;
        const int plu = fields.size() > 1 ? fields[1].toInt(&ok) : 0;
        if (ok && fields[0] == u"P")
            return {plu / 10, plu % 10};
    }
    if (entry.command == kRefusedCommand && entry.data.startsWith(u'R')) {
        bool ok = false;
        const int id = entry.data.mid(1).section(u'\t', 0, 0).toInt(&ok);
        if (ok)
            return {id, 0};
    }
    return {};
}

// What serves the folder: the window in resident mode, or the service program's resident run.
enum class SoakTarget { Window, Service };

class ResidentSoak : public testing::TestWithParam<SoakTarget> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    void TearDown() override
    {
        if (identity)
            identity->restore(); // also after a failed assertion in the middle of the run
        for (auto& writer : writers) {
            writer->kill();
            writer->waitForFinished(10000);
        }
        window.reset();
        residentRun.reset();
        serviceContext.reset();
        if (simulator)
            simulator->stop();
    }

    QString folder() const { return prefix.filePath("drive_c/zorvawest/datecs"); }
    // The folder's files, but for the service's own lock, held while it serves the folder.
    QStringList entries() const
    {
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        names.removeAll(QLatin1String(kFolderLockName));
        return names;
    }
    bool writersDone() const
    {
        for (const auto& writer : writers)
            if (writer->state() != QProcess::NotRunning)
                return false;
        return true;
    }

    // Each writer is one shell; its scripts are staged outside the watched folder first and copied in.
    // With accounts, writer n writes as writerOf(n).
    static WriterOf writerOf(int n)
    {
        static constexpr WriterOf kinds[kWriters]
            = {WriterOf::Root, WriterOf::Other, WriterOf::Service, WriterOf::Other};
        return kinds[n];
    }
    void startWriters(const std::vector<Script>& scripts)
    {
        std::vector<QString> commands(kWriters);
        for (const Script& script : scripts) {
            const QString staged = stage.filePath(QStringLiteral("%1").arg(script.id));
            QFile file(staged);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(script.bytes);
            file.close();
            const QString target = folder() + QStringLiteral("/%1.inp").arg(script.id, 5, 10, QChar(u'0'));
            QString& command = commands[script.id % kWriters];
            if (script.slow)
                command += QStringLiteral("exec 3>'%1'; head -n 1 '%2' >&3; sleep 1; tail -n +2 '%2' >&3; "
                                          "exec 3>&-\n")
                               .arg(target, staged);
            else if (script.careful)
                command += QStringLiteral("cat '%2' > '%3' && mv '%3' '%1'\n")
                               .arg(target, staged, folder() + QStringLiteral("/%1.tmp").arg(script.id));
            else
                command += QStringLiteral("cat '%2' > '%1'\n").arg(target, staged);
            command += QStringLiteral("sleep 0.0%1\n").arg(script.id % 9 + 1);
        }
        for (int n = 0; n < kWriters; ++n) {
            QStringList program{QStringLiteral("/bin/sh"), QStringLiteral("-c"), commands[n]};
            if (serviceAccount && writerOf(n) == WriterOf::Service)
                program = serviceAccount->wrap(program);
            else if (otherAccount && writerOf(n) == WriterOf::Other)
                program = otherAccount->wrap(program);
            auto writer = std::make_unique<QProcess>();
            writer->setProcessChannelMode(QProcess::ForwardedChannels);
            writer->start(program.first(), program.mid(1));
            ASSERT_TRUE(writer->waitForStarted(30000)) << writer->errorString().toStdString();
            writers.push_back(std::move(writer));
        }
    }

    // Programs that other tests kill, as a power cut would, leave root's serial locks behind in the
    // shared lock folders. The kernel hands their pseudo-terminals' names out again, and the service's
    // account may not remove root's stale lock (the driver then refuses the link, as it should), so
    // root clears those of dead programs first.
    static void clearStalePtyLocks()
    {
        for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
            const QDir dir(QString::fromLatin1(folder));
            const QStringList names
                = dir.entryList({QStringLiteral("LCK..pts_*")}, QDir::Files | QDir::System | QDir::Hidden);
            for (const QString& name : names) {
                QFile lock(dir.filePath(name));
                if (!lock.open(QIODevice::ReadOnly))
                    continue;
                bool number = false;
                const long pid = lock.read(32).trimmed().toLong(&number);
                if (number && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                    QFile::remove(lock.fileName());
            }
        }
    }

    // The accounts where the soak runs as root; else everything runs as the one account.
    void makeAccounts()
    {
        if (geteuid() != 0) {
            std::cout << "[ soak ] not root: every writer and the service run as one account, and the kernel "
                         "grants every lease"
                      << std::endl;
            return;
        }
        clearStalePtyLocks();
        serviceAccount.emplace(QStringLiteral("plkss"));
        otherAccount.emplace(QStringLiteral("plkso"));
        ASSERT_TRUE(serviceAccount->ok()) << serviceAccount->why().toStdString();
        ASSERT_TRUE(otherAccount->ok()) << otherAccount->why().toStdString();
        // Everyone may pass through the prefix and the staging folder, and write in the watched folder and
        // beside the settings file.
        const auto everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        for (const QString& path :
             {prefix.path(), prefix.filePath("drive_c"), prefix.filePath("drive_c/zorvawest"), stage.path()})
            ASSERT_TRUE(QFile::setPermissions(path, everyone)) << path.toStdString();
        for (const QString& path :
             {folder(), prefix.filePath("drive_c/plukora"), prefix.filePath("dosdevices")})
            ASSERT_TRUE(QFile::setPermissions(path, everyone | QFile::WriteGroup | QFile::WriteOther))
                << path.toStdString();
    }

    QTemporaryDir prefix;
    QTemporaryDir stage;
    std::optional<ThrowawayAccount> serviceAccount;
    std::optional<ThrowawayAccount> otherAccount;
    std::optional<ServiceIdentity> identity;
    QuickDesktop desktop;
    std::unique_ptr<sim::RegisterSimulator> simulator;
    std::unique_ptr<TPlukora> window;
    std::unique_ptr<ServiceContext> serviceContext;
    std::unique_ptr<ResidentRun> residentRun;
    std::vector<std::unique_ptr<QProcess>> writers;
};

TEST_P(ResidentSoak, EveryScriptRunsOnceOrIsKeptWithItsLogLineWhileWritersDropThemAndTheLinkFails)
{
    const int count = scriptCount();
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/plukora")));
    ASSERT_NO_FATAL_FAILURE(makeAccounts());
    if (serviceAccount) {
        // The service, and the simulator whose thread makes a fresh pseudo-terminal for each link, run
        // under the service's account from here on, so that the service can open every link and the
        // serial port's lock file is its own. Root starts the writers only.
        identity.emplace(*serviceAccount);
        ASSERT_TRUE(identity->taken()) << "could not take the service's account";
    }
    sim::SimulatorOptions options;
    options.failures[kRefusedCommand] = kRefusalCode;
    options.dropAfter = 60; // every link, the fresh ones too, closes after this many answers
    options.loseReplyEvery = 23;
    options.corruptReplyEvery = 31;
    options.stayBusyEvery = 97;
    simulator = std::make_unique<sim::RegisterSimulator>(options);
    ASSERT_FALSE(simulator->openPty(prefix.filePath("dosdevices/com1")).isEmpty());

    QFile settings(prefix.filePath("drive_c/plukora/plukora.kvs"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\n");
    settings.close();

    const DrivePaths paths(prefix.path());
    DriverTiming timing;
    timing.connectTimeoutMs = 1000;
    timing.channel.silenceMs = 300;
    timing.channel.tries = 4;
    timing.channel.deadlineMs = 1500;
    const DriverBinder binder = [paths, timing] {
        auto driver = std::make_unique<BuiltInDriver>(paths);
        driver->setTiming(timing);
        return driver;
    };
    // The log as the target keeps it, one entry a line without the log file's date prefix.
    const QString logFile = paths.toNative(QString::fromLatin1(kLogFilePath));
    const auto logText = [&] {
        if (window)
            return window->Memo2->toPlainText();
        QFile file(logFile);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
                lines << line.mid(LogFile::prefix(QDateTime::currentDateTime()).size());
        return lines.join(u'\n');
    };
    EnabledTimer* timer = nullptr;
    if (GetParam() == SoakTarget::Window) {
        window = std::make_unique<TPlukora>(desktop, paths, binder);
        window->show(); // resident mode: opens the link and switches the polling timer on
        timer = window->Timer1;
    } else {
        serviceContext = std::make_unique<ServiceContext>(paths, binder);
        ASSERT_FALSE(loadSettings(*serviceContext, SettingsUse::Serve));
        residentRun = std::make_unique<ResidentRun>(*serviceContext);
        residentRun->start(); // as the service program starts: the link opened, the timer on
        timer = &residentRun->timer();
    }
    const QString logBefore = logText();
    ASSERT_TRUE(timer->enabled());

    std::vector<Script> scripts;
    for (int id = 1; id <= count; ++id)
        scripts.push_back(makeScript(id));
    if (identity)
        identity->restore();
    ASSERT_NO_FATAL_FAILURE(startWriters(scripts));
    ASSERT_EQ(writers.size(), size_t(kWriters));
    if (serviceAccount) {
        identity.emplace(*serviceAccount);
        ASSERT_TRUE(identity->taken());
    }

    // The timer's ticks, 20 ms apart instead of its 5 s, raised as the timer raises them: only while it
    // is on. A tick that let an error escape would show a box.
    const auto settled = [&] {
        if (!writersDone())
            return false;
        for (const QString& name : entries())
            if (name.endsWith(u".inp", Qt::CaseInsensitive) || name == u"__plukora.txt"
                || name.endsWith(u".tmp"))
                return false;
        return true;
    };
    // Well inside ctest's 120 s for the default count, so that a stuck run says what is still there
    // instead of being killed without a word.
    QDeadlineTimer deadline(std::max(90, count) * 1000);
    int ticks = 0;
    while (!settled()) {
        ASSERT_FALSE(deadline.hasExpired()) << "still there: " << entries().join(u' ').toStdString();
        // The service program has no boxes: what would be one is a log line, counted below.
        ASSERT_TRUE(desktop.record.boxes.empty()) << desktop.record.boxes.front().text.toStdString();
        ASSERT_TRUE(timer->enabled()) << "the service stopped";
        emit timer->timeout();
        ++ticks;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    if (identity)
        identity->restore();
    for (const auto& writer : writers)
        EXPECT_EQ(writer->exitCode(), 0);

    // The scripts kept on disk, recognised by their whole content.
    std::map<QByteArray, int> idOfBytes;
    for (const Script& script : scripts)
        idOfBytes[script.bytes] = script.id;
    std::map<int, int> keptTimes;
    int strayFiles = 0;
    for (const QString& name : entries()) {
        QFile file(folder() + u'/' + name);
        EXPECT_TRUE(name.startsWith(u"__plukora.failed.")) << name.toStdString();
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const auto found = idOfBytes.find(file.readAll());
        if (found == idOfBytes.end())
            ++strayFiles; // a part of a script, or something else
        else
            ++keptTimes[found->second];
    }
    EXPECT_EQ(strayFiles, 0) << "a file kept that is no whole script";

    // The journal in blocks of one script each: the commands it executed, resends of a frame left out.
    struct Block {
        int id = 0;
        std::vector<int> lines;
        std::vector<int> codes;
    };
    std::vector<Block> blocks;
    int foreignCommands = 0, resends = 0, repliesLost = 0;
    for (const sim::JournalEntry& entry : simulator->journal()) {
        resends += entry.repeated;
        repliesLost += entry.replyLost;
        if (entry.repeated || entry.command == 74)
            continue;
        const LineOf at = lineOf(entry);
        if (at.id < 1 || at.id > count) {
            ++foreignCommands;
            continue;
        }
        if (blocks.empty() || blocks.back().id != at.id)
            blocks.push_back({at.id, {}, {}});
        blocks.back().lines.push_back(at.line);
        blocks.back().codes.push_back(entry.errorCode);
    }
    EXPECT_EQ(foreignCommands, 0) << "commands that belong to no script";

    std::map<int, std::vector<const Block*>> blocksOf;
    for (const Block& block : blocks)
        blocksOf[block.id].push_back(&block);
    int ran = 0, kept = 0, keptRefused = 0, keptLinkFault = 0, slowRan = 0, lost = 0, twice = 0, halfRun = 0;
    for (const Script& script : scripts) {
        SCOPED_TRACE(testing::Message() << "script " << script.id);
        const auto& own = blocksOf[script.id];
        const int onDisk = keptTimes.count(script.id) ? keptTimes[script.id] : 0;
        if (own.size() > 1 || onDisk > 1) {
            ++twice; // interleaved with another script, run a second time, or kept twice
            continue;
        }
        // Its executed lines, in script order from the first one.
        const std::vector<int> expected = lineTags(script);
        const std::vector<int> executed = own.empty() ? std::vector<int>{} : own[0]->lines;
        const bool inOrder = executed.size() <= expected.size()
                             && std::equal(executed.begin(), executed.end(), expected.begin());
        if (!inOrder) {
            ++twice;
            ADD_FAILURE() << "lines out of order or repeated";
            continue;
        }
        const bool allOk = own.empty() || std::all_of(own[0]->codes.begin(), own[0]->codes.end(), [](int c) {
                               return c == 0;
                           });
        const bool complete = executed.size() == expected.size();
        if (onDisk == 1) {
            ++kept;
            if (script.refused && !executed.empty() && executed.back() == 0)
                ++keptRefused;
            else
                ++keptLinkFault;
            EXPECT_TRUE(!script.refused || executed.size() < expected.size()) << "ran past the refusal";
        } else if (complete && allOk && !script.refused) {
            ++ran;
            slowRan += script.slow;
        } else if (!executed.empty() && allOk && !script.refused) {
            ++halfRun; // it ended without a fault after part of its lines: the rest was never there
        } else {
            ++lost;
        }
    }

    int logLines = 0;
    static const QRegularExpression coded(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d = -?\\d+ = "));
    for (const QString& line : logText().mid(logBefore.size()).split(u'\n'))
        logLines += coded.match(line).hasMatch();

    const std::string counts
        = std::to_string(count) + " scripts: ran " + std::to_string(ran) + ", kept " + std::to_string(kept)
          + " (refused " + std::to_string(keptRefused) + ", link faults " + std::to_string(keptLinkFault)
          + "), slow ones run " + std::to_string(slowRan) + ", lost " + std::to_string(lost) + ", twice "
          + std::to_string(twice) + ", half-run " + std::to_string(halfRun) + "; coded log lines "
          + std::to_string(logLines) + ", replies lost " + std::to_string(repliesLost) + ", resends answered "
          + std::to_string(resends) + ", links opened " + std::to_string(simulator->connectionCount())
          + ", ticks " + std::to_string(ticks)
          + (serviceAccount ? "; service and writers of three accounts" : "; one account")
          + (GetParam() == SoakTarget::Window ? "; the window" : "; plukora-service");
    std::cout << "[ soak ] " << counts << std::endl;
    RecordProperty("ran", ran);
    RecordProperty("kept", kept);
    RecordProperty("lost", lost);
    RecordProperty("twice", twice);

    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(halfRun, 0);
    EXPECT_EQ(ran + kept, count);
    EXPECT_EQ(logLines, kept) << "one coded log line for each script kept";
    // The faults did strike wherever the register took enough commands for them.
    if (simulator->executedCount() > options.dropAfter) {
        EXPECT_GT(simulator->connectionCount(), 1) << "the link never dropped";
    }
    if (simulator->executedCount() >= options.loseReplyEvery) {
        EXPECT_GT(repliesLost, 0);
    }
    EXPECT_GT(ran, count / 2);
}

INSTANTIATE_TEST_SUITE_P(Targets, ResidentSoak, testing::Values(SoakTarget::Window, SoakTarget::Service),
                         [](const testing::TestParamInfo<SoakTarget>& info) {
                             return info.param == SoakTarget::Window ? "window" : "service";
                         });

} // namespace
} // namespace plukora::test
