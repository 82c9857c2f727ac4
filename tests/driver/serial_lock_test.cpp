// The serial device's lock: named after the device rather than the link, in the UUCP form, leftovers
// taken over, a live holder named; and in the real program, two programs on one terminal through two
// prefixes' COM 1, and SIGTERM releasing the device for the next program, of another account.
#include "driver/link.h"
#include "driver/serial_lock.h"
#include "sim/register_simulator.h"
#include "tests/support/throwaway_account.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace plukora::test {
namespace {

using testing::HasSubstr;

// Right-aligns the pid in ten columns and ends it with a newline: pid 1234 gives six spaces, the
// four digits and the newline, eleven bytes. The tests compare whole files with this, so padding
// and newline count too.
QByteArray uucpPid(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// An empty path counts as a missing file, so the empty result of systemLockOf can be passed
// straight in. The marker can't equal anything uucpPid returns, so a missing lock fails a
// comparison like a wrong one.
QByteArray readAll(const QString& path)
{
    if (path.isEmpty())
        return "<missing>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces what the file held. The ASSERT leaves only this helper, not the calling test, and needs
// the void return type. The file is closed on return, so the bytes are there for the next reader.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void makeOld(const QString& path)
{
    // Sets access and modification time a minute back, which is enough for an empty lock to count
    // as left over instead of just being made.
    const utimbuf times{::time(nullptr) - 60, ::time(nullptr) - 60};
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Tests the condition before the deadline, so one that already holds costs no sleep and one that
// comes true during the last sleep still counts. It only sleeps between tests and runs no event
// loop.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(SerialDeviceLock, NamedAfterTheDeviceWithThePidInUucpForm)
{
    EXPECT_EQ(SerialDeviceLock::fileName("/dev/ttyS0"), "LCK..ttyS0");
    EXPECT_EQ(SerialDeviceLock::fileName("/dev/ttyUSB1"), "LCK..ttyUSB1");
    // Only the leading /dev/ is dropped; a slash further on becomes an underscore, since a file
    // name can't hold one.
    EXPECT_EQ(SerialDeviceLock::fileName("/dev/pts/7"), "LCK..pts_7");

    QTemporaryDir folder;
    const QString path = folder.filePath("LCK..pts_7");
    {
        // The folder list is passed in, which keeps the test out of the system's lock folders. The
        // lock lives until the end of this block, and the last check of the test relies on that.
        const SerialDeviceLock::Taken taken = SerialDeviceLock::take("/dev/pts/7", {folder.path()});
        ASSERT_TRUE(taken.lock) << taken.error.toStdString();
        EXPECT_EQ(taken.lock->path(), path);
        EXPECT_EQ(readAll(path), uucpPid(::getpid()));
        EXPECT_EQ(QFileInfo(path).permissions() & QFile::ReadOther, QFile::ReadOther)
            << "others must read it";

        // The file now holds this process's own pid, and the first lock is still alive, so this
        // must be refused and not treated as a leftover.
        const SerialDeviceLock::Taken again = SerialDeviceLock::take("/dev/pts/7", {folder.path()});
        EXPECT_FALSE(again.lock);
        EXPECT_THAT(again.error.toStdString(), HasSubstr("already open in this program"));
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << "the lock stays after its holder let go";
}

TEST(SerialDeviceLock, ALiveHolderKeepsTheDeviceAndIsNamed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("LCK..ttyS3");
    // The holder has to be a live process other than the test. The first content below holds only
    // its pid, so the name "sleep" in the error must come from the process itself.
    QProcess holder;
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted());
    // Left-aligned with more lines after it, as other programs write their locks, is read too.
    for (const QByteArray& content :
         {uucpPid(holder.processId()), QByteArray::number(holder.processId()) + "\nsleep\nhost\n"}) {
        writeFile(path, content);
        const SerialDeviceLock::Taken taken = SerialDeviceLock::take("/dev/ttyS3", {folder.path()});
        EXPECT_FALSE(taken.lock);
        EXPECT_THAT(
            taken.error.toStdString(),
            HasSubstr(QStringLiteral("in use by sleep pid %1").arg(holder.processId()).toStdString()));
        // A refused attempt must leave the holder's file byte for byte as it was.
        EXPECT_EQ(readAll(path), content);
    }
    holder.kill();
    holder.waitForFinished();

    // An empty lock just made is one whose maker has not written it yet.
    writeFile(path, "");
    // Only the file's age tells this case from the old empty file in the next test, which is taken
    // over.
    const SerialDeviceLock::Taken taken = SerialDeviceLock::take("/dev/ttyS3", {folder.path()});
    EXPECT_FALSE(taken.lock);
    EXPECT_THAT(taken.error.toStdString(), HasSubstr("being made"));
}

TEST(SerialDeviceLock, LeftoversAreTakenOverWithoutTouchingWhatTheyPointAt)
{
    QProcess ended;
    ended.start("true", QStringList());
    ASSERT_TRUE(ended.waitForFinished());
    // QProcess reports pid 0 once its process has ended, and then the fixed number is used.
    const qint64 deadPid = ended.processId() > 0 ? ended.processId() : 999999;

    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString target = outside.filePath("precious");
    writeFile(target, "keep me\n");
    const QString path = folder.filePath("LCK..ttyS4");
    // Each case is planted only when the loop reaches it, because all of them use the same path.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the pid of a process that ended", [&] { writeFile(path, uucpPid(deadPid)); }},
        {"no pid at all", [&] { writeFile(path, "garbage\n"); }},
        {"an old empty file",
         [&] {
             writeFile(path, "");
             makeOld(path);
         }},
        {"a link to an outside file", [&] { QFile::link(target, path); }},
        {"a dangling link", [&] { QFile::link(outside.filePath("nothing"), path); }},
    };
    for (const auto& leftover : cases) {
        // Removes a link itself, not its target, and clears the path first because QFile::link
        // fails on an existing name.
        QFile::remove(path);
        leftover.plant();
        const SerialDeviceLock::Taken taken = SerialDeviceLock::take("/dev/ttyS4", {folder.path()});
        ASSERT_TRUE(taken.lock) << leftover.what << ": " << taken.error.toStdString();
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << leftover.what;
        EXPECT_EQ(readAll(path), uucpPid(::getpid())) << leftover.what;
        // Had the pid been written through the link, it would have ended up in this file.
        EXPECT_EQ(readAll(target), "keep me\n") << leftover.what;
    }
}

// --- The real program ---------------------------------------------------------------------------------

// Where the program's lock for `device` is, if it has one.
QString systemLockOf(const QString& device)
{
    for (const char* folder : {"/var/lock", "/run/lock", "/tmp"}) {
        const QString path = QString::fromLatin1(folder) + u'/' + SerialDeviceLock::fileName(device);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// Two prefixes under one root, each with its own log and script folder, whose COM 1 links lead to
// one simulated terminal. A lock named after the link would not make the two programs meet.
class SerialLockProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // Other accounts pass through the test's folder to their own prefix.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        for (int n : {0, 1}) {
            for (const char* folder : {"/dosdevices", "/drive_c/plukora", "/drive_c/zorvawest/datecs"})
                ASSERT_TRUE(QDir().mkpath(prefix(n) + folder));
        }
        device = simulator.openPty(prefix(0) + "/dosdevices/com1");
        ASSERT_FALSE(device.isEmpty());
        // Resolved to the terminal's real name, because the lock's name and the refusal are built
        // from it: /dev/pts/7 gives LCK..pts_7.
        device = QFileInfo(device).canonicalFilePath();
        // The second prefix's COM 1 is another link to the same terminal.
        ASSERT_TRUE(QFile::link(device, prefix(1) + "/dosdevices/com1"));
    }
    void TearDown() override
    {
        // Programs go before the simulator, so none is still using the terminal when it stops.
        for (QProcess& program : programs) {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(30000);
            }
        }
        simulator.stop();
    }

    QString prefix(int n) const { return root.filePath(QStringLiteral("prefix%1").arg(n)); }
    QString log(int n) const
    {
        return QString::fromUtf8(readAll(prefix(n) + "/drive_c/plukora/plukora.log"));
    }
    // The program in resident mode (no settings file): it opens COM 1 at once.
    QProcess& start(int n, const QStringList& wrapper = {})
    {
        QProcess& program = programs[n];
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("PLUKORA_PREFIX", prefix(n));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        // A wrapper is the whole command with the program already in it; its first entry is run
        // and the rest are arguments.
        const QStringList command = wrapper.isEmpty() ? QStringList{PLUKORA_PROGRAM_FILE} : wrapper;
        program.start(command.first(), command.mid(1));
        EXPECT_TRUE(program.waitForStarted(30000));
        return program;
    }
    // Until the program has opened COM 1 the lock reads as missing, so this polls for up to 30
    // seconds.
    bool holdsTheLock(qint64 pid) const
    {
        return waitFor([&] { return readAll(systemLockOf(device)) == uucpPid(pid); }, 30000);
    }

    // Declared first and so destroyed last, after the programs and the simulator that use the
    // folder.
    QTemporaryDir root;
    sim::RegisterSimulator simulator;
    QString device;
    QProcess programs[2];
};

TEST_F(SerialLockProgram, ASecondProgramOnTheSameTerminalIsRefusedAndNamesTheFirst)
{
    QProcess& first = start(0);
    // The second program may start only once the first holds the lock; otherwise either could win.
    ASSERT_TRUE(holdsTheLock(first.processId())) << readAll(systemLockOf(device)).toStdString();

    start(1);
    const QString expected
        = QStringLiteral("%1 is in use by plukora pid %2").arg(device).arg(first.processId());
    EXPECT_TRUE(waitFor([&] { return log(1).contains(expected); }, 30000))
        << "wanted: " << expected.toStdString() << "\nlog: " << log(1).toStdString();
    EXPECT_EQ(readAll(systemLockOf(device)), uucpPid(first.processId())) << "the first keeps its device";
}

TEST_F(SerialLockProgram, SigtermEndsTheProgramAndFreesTheDeviceForAnotherAccount)
{
    QProcess& first = start(0);
    ASSERT_TRUE(holdsTheLock(first.processId()));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    // A process that SIGTERM itself had ended would show as CrashExit, so a normal exit with code
    // 0 means the program handled the signal.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(systemLockOf(device).isEmpty()) << "left: " << systemLockOf(device).toStdString();

    // The next program runs as another account where the test can make one, as a shop's second user.
    ThrowawayAccount account(QStringLiteral("plklck"));
    QStringList wrapper;
    if (account.ok()) {
        // The account must be able to write its log and scripts in the prefix and to open the
        // terminal. Without an account the wrapper stays empty and start runs the program
        // directly.
        const QByteArray owner = QStringLiteral("%1:%2").arg(account.uid()).arg(account.gid()).toLatin1();
        QProcess::execute("chown", {"-R", QString::fromLatin1(owner), prefix(1)});
        ::chmod(QFile::encodeName(device).constData(), 0666);
        wrapper = account.wrap({PLUKORA_PROGRAM_FILE});
    }
    const QString folder = prefix(1) + "/drive_c/zorvawest/datecs";
    QProcess& second = start(1, wrapper);
    // Written into the watched folder as that account would.
    const QString script = folder + "/x.inp";
    // Written under another name and renamed when complete, so the program never finds a
    // half-written x.inp.
    writeFile(script + ".part", "69,X[\\t]\r\n");
    if (account.ok())
        ::chown(QFile::encodeName(script + ".part").constData(), account.uid(), account.gid());
    ASSERT_TRUE(QFile::rename(script + ".part", script));
    // Both must hold: the command reached the simulator and the script was consumed, which shows
    // the device is usable and not merely locked.
    EXPECT_TRUE(waitFor([&] { return simulator.executedCount() > 0 && !QFileInfo::exists(script); }, 60000))
        << log(1).toStdString();
    // The lock holds the program's own pid, so a wrapper has to become the program under the same
    // pid.
    EXPECT_EQ(readAll(systemLockOf(device)), uucpPid(second.processId()))
        << (account.ok() ? "as " + account.name().toStdString() : "same account");
    second.kill(); // before its account goes
    second.waitForFinished(30000);
}

} // namespace
} // namespace plukora::test
