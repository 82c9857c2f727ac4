// plukora-service on a disk that fills up while it serves: its settings, log, watched folder and
// answer folder on a small tmpfs of the test's own, filled to the last page, then emptied again.
#include "platform/log_file.h"
#include "tests/service/service_fixture.h"
#include "tests/support/folder_events.h"
#include "tests/support/private_tmpfs.h"
#include "tests/support/qt_printing.h"
#include "tests/support/receipt_script.h"

#include <QRegularExpression>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

class FullDisk : public ServiceProgram {
protected:
    void SetUp() override
    {
        ServiceProgram::SetUp();
        startSimulator(simulatorOptions()); // before the mount, so that its thread keeps the machine's view
        m_disk = std::make_unique<PrivateTmpfs>(prefix.filePath("drive_c"), 512 * 1024);
        if (!m_disk->unavailable().isEmpty())
            GTEST_SKIP() << "no tmpfs of the test's own: " << m_disk->unavailable().toStdString();
        for (const char* folder : {"drive_c/plukora", "drive_c/zorvawest/datecs", "drive_c/zorvawest/answers",
                                   "drive_c/zorvawest/outbox"})
            ASSERT_TRUE(QDir().mkpath(prefix.filePath(folder)));
        writeSettings(settingsLine("ssanswers", "c:\\zorvawest\\answers\\") + settingsLine("sswake", "D"));
    }
    void TearDown() override
    {
        ServiceProgram::TearDown();
        m_disk.reset();
    }

    virtual sim::SimulatorOptions simulatorOptions() const { return {}; }
    QString answersFolder() const { return prefix.filePath("drive_c/zorvawest/answers"); }
    QString logPath() const { return prefix.filePath("drive_c/plukora/plukora.log"); }
    // Written in full while there is room, as a shop program writes a script under another name; put
    // into the watched folder later, which takes no room.
    void stage(const QString& name, const QByteArray& bytes)
    {
        writeFile(prefix.filePath("drive_c/zorvawest/outbox/") + name, bytes);
    }
    // The shop program keeps its copy of the script (a second link to the same file), so the room the
    // script takes is not given back when the service deletes it after the run: the disk stays full.
    void putIn(const QString& name)
    {
        const QByteArray copy = QFile::encodeName(prefix.filePath("drive_c/zorvawest/outbox/") + name);
        ASSERT_EQ(link(copy.constData(), QFile::encodeName(pathOf(name)).constData()), 0)
            << std::strerror(errno);
    }
    static void writeFile(const QString& path, const QByteArray& bytes,
                          QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static void appendFile(const QString& path, const QByteArray& bytes)
    {
        writeFile(path, bytes, QIODevice::Append);
    }
    // Another program appends a line to the same log, as it may, up to `room` bytes short of the end of
    // the log's last page on the full disk: the service's next line goes in only in part. Returns it.
    QByteArray leaveRoomInTheLog(qint64 room)
    {
        const qint64 left = PrivateTmpfs::roomInLastPage(logPath());
        QByteArray line = LogFile::prefix(QDateTime::currentDateTime()).toUtf8() + "another program's line: ";
        if (left <= room + line.size() + 1) {
            ADD_FAILURE() << "the log's last page has only " << left << " bytes left";
            return line;
        }
        line += QByteArray(left - room - line.size() - 1, 'x') + '\n';
        appendFile(logPath(), line);
        EXPECT_EQ(PrivateTmpfs::roomInLastPage(logPath()), room);
        return line;
    }
    QString lock() const { return QString::fromUtf8(bytesOrMissing(pathOf(QLatin1String(kFolderLockName)))); }

    std::unique_ptr<PrivateTmpfs> m_disk;
};

// The service starts on a disk already full, beside the lock and the log an earlier run left, with the
// room at the end of the log's last page all but used; three receipts are dropped one after another.
TEST_F(FullDisk, TakesNoScriptWhileAnAnswerIsUnwrittenAndWritesEveryAnswerAndLogLineOnceThereIsRoom)
{
    const QByteArray earlierLine = LogFile::prefix(QDateTime::currentDateTime().addDays(-1)).toUtf8()
                                   + "17.12.2026 18:00:00:000 = an earlier run's last line\n";
    writeFile(logPath(), earlierLine);
    // Longer than the new holder's description, so that a lock not cut to it would show a tail.
    writeFile(pathOf(QLatin1String(kFolderLockName)),
              "plukora-service on COM 1 (process 4242 on a-server-that-ran-here-before.example)\n");
    for (const char* name : {"a.inp", "b.inp", "c.inp"})
        stage(QLatin1String(name), receiptScript(name));
    // What the service tries to write while the disk is full (an answer, the record of the script it
    // takes), each under a temporary name first: each try, failed or not, shows as a file created.
    FolderEvents answerFolder(answersFolder());
    FolderEvents watchedFolder(folder());
    ASSERT_TRUE(answerFolder.watching() && watchedFolder.watching());
    const auto writesTried = [&] {
        return answerFolder.createdStartingWith(QStringLiteral(".plukora-"))
               + watchedFolder.createdStartingWith(QStringLiteral(".plukora-"));
    };

    ASSERT_TRUE(PrivateTmpfs::fill(pathOf(".filler")));
    const QByteArray other = leaveRoomInTheLog(40);
    startService();

    // Each script put in wakes a tick (sswake), which tries again what it could not write.
    for (const char* name : {"a.inp", "b.inp", "c.inp"}) {
        const int before = writesTried();
        putIn(QLatin1String(name));
        ASSERT_TRUE(waitFor([&] { return writesTried() > before; }, 30000))
            << "a tick after " << name << " came\n"
            << stderrText.toStdString();
    }

    // Either the first script ran, and its answer waits, or it was not run at all for want of room
    // to record it: never more than the one script the shop program waits on.
    const bool ranWhileFull = !received().empty();
    const QString noAnswer = QStringLiteral("No answer for script \"a.inp\" yet: ");
    if (ranWhileFull) {
        EXPECT_THAT(received(), ElementsAreArray(receiptCommands("a.inp")))
            << "b.inp and c.inp were not taken";
        EXPECT_THAT(entries(), ElementsAre(".filler", "b.inp", "c.inp"));
        EXPECT_EQ(stderrText.count(noAnswer), 1) << stderrText.toStdString();
        EXPECT_THAT(stderrText.toStdString(), HasSubstr("No space left on device"));
    } else {
        EXPECT_THAT(entries(), ElementsAre(".filler", "a.inp", "b.inp", "c.inp"));
    }
    EXPECT_THAT(QDir(answersFolder()).entryList(QDir::Files | QDir::Hidden), IsEmpty());
    const QString holder
        = QStringLiteral("plukora-service on COM 1 (process %1 on ").arg(service.processId());
    EXPECT_TRUE(lock().startsWith(holder) && lock().endsWith(QStringLiteral(")\n"))
                && lock().count(u'\n') == 1)
        << "the lock names its holder, whole: " << lock().toStdString();

    const QDateTime roomAgain = QDateTime::currentDateTime();
    ASSERT_TRUE(QFile::remove(pathOf(".filler")));
    ASSERT_TRUE(waitFor([&] { return !answer("c.ans").isEmpty(); }, 30000)) << stderrText.toStdString();
    EXPECT_THAT(received(), ElementsAreArray(receiptCommands({"a.inp", "b.inp", "c.inp"})))
        << "each receipt printed once, in order";
    for (const char* name : {"a.ans", "b.ans", "c.ans"}) {
        SCOPED_TRACE(name);
        const QStringList lines = answer(QLatin1String(name));
        ASSERT_THAT(lines, SizeIs(5));
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[4], "ok");
        EXPECT_EQ(answerFolder.renamedTo(QLatin1String(name)), 1) << "written once";
    }
    if (ranWhileFull) {
        EXPECT_LT(QDateTime::fromString(answer("a.ans").value(2), QStringLiteral("dd.MM.yyyy hh:mm:ss:zzz")),
                  roomAgain)
            << "dated when its outcome was known, not when it could be written";
    }
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_TRUE(lock().startsWith(holder));
    // Standard error read up to the log file's last line: the two lines that were there, the counting
    // line, and one for each line told. (Checked line by line below.)
    waitFor([&] { return log().count(u'\n') <= 3 + stderrText.count(u'\n'); }, 5000);

    // The log: what was there stays, then every line the service told, in the order told, each whole
    // and dated when it came; the late ones behind one line that counts them, dated when they went in.
    const QStringList told = stderrText.split(u'\n', Qt::SkipEmptyParts);
    QStringList file = log().split(u'\n');
    ASSERT_EQ(file.takeLast(), QString()) << "the log ends with a whole line";
    ASSERT_GE(file.size(), 2);
    EXPECT_EQ(file.takeFirst() + u'\n', QString::fromUtf8(earlierLine));
    EXPECT_EQ(file.takeFirst() + u'\n', QString::fromUtf8(other));
    struct Line {
        QDateTime stamp;
        QString message;
    };
    std::vector<Line> lines;
    static const QRegularExpression stampInside(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\| "));
    for (const QString& line : std::as_const(file)) {
        const QDateTime stamp
            = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        ASSERT_TRUE(stamp.isValid() && line.mid(23, 3) == u" | ") << "a whole line: " << line.toStdString();
        EXPECT_FALSE(stampInside.match(line, 26).hasMatch())
            << "a line cut short, another run into it: " << line.toStdString();
        lines.push_back({stamp, line.mid(26)});
    }
    static const QRegularExpression late(
        QStringLiteral("^Written late: the next (?:(\\d+) lines|line), which"));
    const auto counting = std::find_if(lines.begin(), lines.end(),
                                       [](const Line& line) { return late.match(line.message).hasMatch(); });
    ASSERT_TRUE(counting != lines.end()) << "the lines that came while the disk was full are told as late";
    const QString count = late.match(counting->message).captured(1);
    const qsizetype lateCount = count.isEmpty() ? 1 : count.toInt();
    const QDateTime wentIn = counting->stamp;
    ASSERT_GE(lines.end() - counting, lateCount + 1);
    for (auto line = counting + 1; line != counting + 1 + lateCount; ++line)
        EXPECT_LT(line->stamp, wentIn)
            << "a late line keeps the date it came with: " << line->message.toStdString();
    if (counting + 1 + lateCount != lines.end()) {
        EXPECT_GE((counting + 1 + lateCount)->stamp, wentIn) << "and no more lines are late than it counts";
    }
    lines.erase(counting);
    QStringList messages;
    for (const Line& line : lines) {
        EXPECT_FALSE(late.match(line.message).hasMatch()) << "one counting line";
        messages << line.message;
    }
    EXPECT_EQ(messages, told);
}

// The line the service tells as it starts on the full disk goes into the log only in part; once there
// is room again, its next tick ends it, though it has nothing else to tell.
TEST_F(FullDisk, ALineCutShortIsEndedAtTheNextTickThoughNoOtherLineComes)
{
    writeFile(logPath(), LogFile::prefix(QDateTime::currentDateTime().addDays(-1)).toUtf8()
                             + "17.12.2026 18:00:00:000 = an earlier run's last line\n");
    ASSERT_TRUE(PrivateTmpfs::fill(pathOf(".filler")));
    leaveRoomInTheLog(40);
    startService();
    ASSERT_TRUE(waitFor([&] { return stderrText.contains(QStringLiteral("serves the folder")); }, 30000));
    ASSERT_TRUE(QFile::remove(pathOf(".filler")));
    const QString serves = stderrText.split(u'\n', Qt::SkipEmptyParts).value(0);
    EXPECT_TRUE(waitFor([&] { return log().endsWith(serves + u'\n'); }, 10000))
        << "the log ends:\n"
        << log().right(200).toStdString();
}

class FullDiskSlowRegister : public FullDisk {
protected:
    sim::SimulatorOptions simulatorOptions() const override
    {
        sim::SimulatorOptions slow;
        slow.synMs = 1500; // each command keeps the register busy, so that the run can be cut inside it
        return slow;
    }
};

// The service is killed while it serves a full disk, once it has taken a receipt's script (or found
// no room to record taking it), and started again once there is room: the script must still get its
// one answer, true to what the register printed, and the register must not be left with the receipt
// open.
//
// The record of the running script's name (.__plukora.origin) cannot be written on the full disk. A
// script run without it leaves, after the crash, a working file that the next start can only set
// aside as "of unknown origin": never answered, its receipt left open. So a script whose record cannot
// be written is not run; it waits under its own name until there is room.
TEST_F(FullDiskSlowRegister, AScriptTakenBeforeACrashOnAFullDiskIsAnsweredOnceAndLeavesNoReceiptOpen)
{
    stage("a.inp", receiptScript("a.inp"));
    FolderEvents watchedFolder(folder());
    ASSERT_TRUE(watchedFolder.watching());
    ASSERT_TRUE(PrivateTmpfs::fill(pathOf(".filler")));
    startService();
    putIn("a.inp");
    ASSERT_TRUE(waitFor(
        [&] {
            return !received().empty()
                   || (watchedFolder.createdStartingWith(QStringLiteral(".plukora-")) > 0
                       && QFile::exists(pathOf("a.inp")));
        },
        30000))
        << stderrText.toStdString();
    service.kill();
    ASSERT_TRUE(waitForEnd(30000));

    ASSERT_TRUE(QFile::remove(pathOf(".filler")));
    FolderEvents answerFolder(answersFolder());
    ASSERT_TRUE(answerFolder.watching());
    startService();
    EXPECT_TRUE(waitFor([&] { return !answer("a.ans").isEmpty(); }, 15000))
        << "the script taken before the crash is answered; the log says:\n"
        << stderrText.toStdString();
    const QStringList lines = answer("a.ans");
    const std::vector<std::string> commands = received();
    const auto closed = std::count(commands.begin(), commands.end(), "56  -> ok");
    if (!lines.isEmpty()) {
        ASSERT_THAT(lines, SizeIs(5));
        EXPECT_EQ(answerFolder.renamedTo(QStringLiteral("a.ans")), 1) << "answered once";
        if (lines[4] == u"ok" || lines[4] == u"done-before-interruption")
            EXPECT_EQ(closed, 1) << lines[4].toStdString() << ": its receipt printed once";
        else
            EXPECT_EQ(closed, 0) << lines[4].toStdString() << ": no receipt printed";
    }
    EXPECT_FALSE(simulator->fiscalReceiptOpen()) << "the receipt of the run cut short is not left open";
}

} // namespace
} // namespace plukora::test
