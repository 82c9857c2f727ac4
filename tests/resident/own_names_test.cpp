// The names the resident service keeps for itself, each planted by another program before a tick: as
// a link to a file outside, as a dangling link, as a pipe and as a folder, with the service running as
// root and as an account of its own. Whatever was planted is never followed nor waited on: it is set
// aside under its kind with one log line, the file outside is untouched, and the next script runs once.
#include "platform/safe_write.h"
#include "tests/resident/resident_fixture.h"
#include "tests/support/throwaway_account.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plukora::test {
namespace {

using testing::SizeIs;

enum class Name { Origin, Log, Lock, Answer, AnswerTemp, Working };
enum class Plant { Link, DanglingLink, Pipe, Folder };
enum class As { Root, Account };

const char* word(Name name)
{
    switch (name) {
    case Name::Origin: return "origin";
    case Name::Log: return "log";
    case Name::Lock: return "lock";
    case Name::Answer: return "answer";
    case Name::AnswerTemp: return "answerTemp";
    case Name::Working: return "working";
    }
    return "";
}

const char* word(Plant plant)
{
    switch (plant) {
    case Plant::Link: return "link";
    case Plant::DanglingLink: return "danglingLink";
    case Plant::Pipe: return "pipe";
    case Plant::Folder: return "folder";
    }
    return "";
}

// The kind the service names in the set-aside entry and its log line.
QString kindWord(Plant plant)
{
    switch (plant) {
    case Plant::Link:
    case Plant::DanglingLink: return QStringLiteral("link");
    case Plant::Pipe: return QStringLiteral("pipe");
    case Plant::Folder: return QStringLiteral("folder");
    }
    return {};
}

const QByteArray kLedger = QByteArrayLiteral("the shop's own ledger\n");

// Takes an account's identity on this thread (where the window and its service run) for as long as it
// lives, keeping root as the saved identity so that it can be given back.
class AccountIdentity {
public:
    explicit AccountIdentity(const ThrowawayAccount& account)
    {
        m_taken = syscall(SYS_setgroups, 0, nullptr) == 0
                  && syscall(SYS_setresgid, account.gid(), account.gid(), 0) == 0
                  && syscall(SYS_setresuid, account.uid(), account.uid(), 0) == 0;
    }
    ~AccountIdentity()
    {
        syscall(SYS_setresuid, 0, 0, 0);
        syscall(SYS_setresgid, 0, 0, 0);
    }
    AccountIdentity(const AccountIdentity&) = delete;
    AccountIdentity& operator=(const AccountIdentity&) = delete;
    bool taken() const { return m_taken; }

private:
    bool m_taken = false;
};

struct Look {
    QByteArray bytes;
    struct stat info { };
};

// The times first: reading the bytes would change the access time of a file not read since its last
// write, which is what shows a read by the service. So the look before the tick does not read.
Look lookAt(const QString& path, bool readBytes)
{
    Look look;
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &look.info), 0);
    if (readBytes)
        look.bytes = bytesOrMissing(path);
    return look;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The lines of a window's operator log, without the empty line it starts with.
QStringList logOf(const TPlukora& w)
{
    QStringList lines = w.Memo2->toPlainText().split(u'\n');
    lines.removeAll(QString());
    return withoutOutcomeLines(lines);
}

using Cell = std::tuple<Name, Plant, As>;

class OwnNames : public ResidentTest, public testing::WithParamInterface<Cell> {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() == 0)
            s_account = new ThrowawayAccount(QStringLiteral("plkon"));
    }
    static void TearDownTestSuite()
    {
        delete s_account;
        s_account = nullptr;
    }

    QString answers() const { return paths().toNative(QStringLiteral("c:\\zorvawest\\answers")); }
    QString logPath() const { return paths().toNative(QStringLiteral("c:\\plukora\\plukora.log")); }
    QString plantedPath(Name name) const
    {
        switch (name) {
        case Name::Origin: return pathOf(QLatin1String(kScriptOriginName));
        case Name::Log: return logPath();
        case Name::Lock: return pathOf(QLatin1String(kFolderLockName));
        case Name::Answer: return answers() + QStringLiteral("/a.ans");
        // The first temporary name the answer's write tries.
        case Name::AnswerTemp: return answers() + u'/' + temporaryNameFor(QStringLiteral("a.ans"));
        case Name::Working: return pathOf(QStringLiteral("__plukora.txt"));
        }
        return {};
    }
    // Every folder the service writes in belongs to the account, and the way there is open to it; the
    // file outside may be written by anyone, so that only the service's care keeps it whole.
    void openToAccount(const ThrowawayAccount& account)
    {
        const auto chownTo = [&](const QString& path) {
            ASSERT_EQ(chown(QFile::encodeName(path).constData(), account.uid(), account.gid()), 0)
                << path.toStdString();
        };
        for (const QString& path : {prefix.path(), paths().toNative(QStringLiteral("c:\\")),
                                    paths().toNative(QStringLiteral("c:\\zorvawest")), outside.path()})
            ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0755), 0);
        for (const QString& path : {folder(), answers(), QFileInfo(logPath()).path()})
            chownTo(path);
        ASSERT_EQ(chmod(QFile::encodeName(outsideFile()).constData(), 0666), 0);
        // Made by root at the start; the account writes a log of its own.
        QFile::remove(logPath());
    }
    QString outsideFile() const { return outside.filePath("ledger.txt"); }

    QStringList logLines() const { return logOf(*window); }

    static ThrowawayAccount* s_account;
    QTemporaryDir outside;
};

ThrowawayAccount* OwnNames::s_account = nullptr;

TEST_P(OwnNames, WhatIsPlantedIsSetAsideByItsKindWithOneLineAndTheNextScriptRunsOnce)
{
    const auto [name, plant, as] = GetParam();
    if (as == As::Account && !s_account)
        GTEST_SKIP() << "needs root to run the service as an account of its own";
    if (as == As::Account) {
        ASSERT_TRUE(s_account->ok()) << s_account->why().toStdString();
    }

    ASSERT_TRUE(QDir().mkpath(answers()));
    {
        QFile file(outsideFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kLedger);
    }
    writeSettings({{"sscom", "1"},
                   {"ssbaud", "115200"},
                   {"sscaredude", "4"},
                   {"ssanswers", "c:\\zorvawest\\answers\\"}});
    start();
    if (as == As::Account)
        openToAccount(*s_account);

    const QString at = plantedPath(name);
    QFile::remove(at);
    switch (plant) {
    case Plant::Link: ASSERT_TRUE(QFile::link(outsideFile(), at)); break;
    case Plant::DanglingLink: ASSERT_TRUE(QFile::link(outside.filePath("absent"), at)); break;
    case Plant::Pipe: ASSERT_EQ(mkfifo(QFile::encodeName(at).constData(), 0666), 0); break;
    case Plant::Folder: ASSERT_TRUE(QDir().mkdir(at)); break;
    }
    Look before = lookAt(outsideFile(), false);
    before.bytes = kLedger;

    std::optional<AccountIdentity> identity;
    if (as == As::Account) {
        identity.emplace(*s_account);
        ASSERT_TRUE(identity->taken());
    }
    // Dropped by the service's own account, whose files it can tell are closed at once.
    drop("a.inp", "69,X[\\t]\r\n");
    // A lock that was planted is set aside by one tick and made afresh by the next.
    for (int n = 0; n < 3; ++n) {
        QElapsedTimer took;
        took.start();
        desktop.clock = desktop.clock.addSecs(5);
        tick();
        EXPECT_LT(took.elapsed(), 2000) << "tick " << n;
    }
    // The service's next log line meets what was planted under the log's name.
    window->device.log.appendLine(QStringLiteral("end of the cell"));
    identity.reset();

    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_TRUE(window->Timer1->enabled());
    ASSERT_THAT(driver.scripts, SizeIs(1)) << "the script ran once";
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_FALSE(QFileInfo::exists(pathOf("a.inp")));
    EXPECT_EQ(bytesOrMissing(answers() + QStringLiteral("/a.ans")).left(3), "0\r\n") << "answered";
    struct stat answer { };
    ASSERT_EQ(stat(QFile::encodeName(answers() + QStringLiteral("/a.ans")).constData(), &answer), 0);
    EXPECT_EQ(answer.st_uid, as == As::Account ? s_account->uid() : geteuid())
        << "written by the service's account";

    const Look after = lookAt(outsideFile(), true);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_TRUE(sameTime(after.info.st_mtim, before.info.st_mtim));
    EXPECT_TRUE(sameTime(after.info.st_atim, before.info.st_atim)) << "not even read";
    EXPECT_TRUE(sameTime(after.info.st_ctim, before.info.st_ctim));
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("absent")));

    const QString plantedName = QFileInfo(at).fileName();
    const QString asideName = plantedName + u'.' + kindWord(plant) + u'.';
    const QStringList aside
        = QDir(QFileInfo(at).path())
              .entryList({asideName + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    // The service's own log line, in the window's log, or, for the log itself, at the head of the fresh
    // file.
    const QStringList lines = name == Name::Log ? linesOrMissing(logPath()) : logLines();
    QStringList told;
    for (const QString& line : lines)
        if (line.contains(u'"' + plantedName + u'"') && line.contains(QStringLiteral("was a ")))
            told << line;
    if (name == Name::AnswerTemp) {
        // Never a name of ours: the answer's temporary file is created afresh under a name drawn for
        // it, and what stood under the first name drawn is passed by, neither opened nor moved.
        EXPECT_TRUE(aside.isEmpty());
        EXPECT_TRUE(told.isEmpty()) << told.join(u'\n').toStdString();
        EXPECT_EQ(QFileInfo(at).isSymLink(), plant == Plant::Link || plant == Plant::DanglingLink);
        EXPECT_TRUE(QFileInfo(at).isSymLink() || QFileInfo(at).exists()) << "left as it was";
        return;
    }
    ASSERT_THAT(aside, SizeIs(1)) << "set aside under its kind";
    const QFileInfo asideEntry(QFileInfo(at).path() + u'/' + aside[0]);
    switch (plant) {
    case Plant::Link:
        EXPECT_TRUE(asideEntry.isSymLink());
        EXPECT_EQ(asideEntry.symLinkTarget(), outsideFile());
        break;
    case Plant::DanglingLink: EXPECT_TRUE(asideEntry.isSymLink()); break;
    case Plant::Pipe:
        EXPECT_TRUE(!asideEntry.isFile() && !asideEntry.isDir() && !asideEntry.isSymLink());
        break;
    case Plant::Folder: EXPECT_TRUE(asideEntry.isDir() && !asideEntry.isSymLink()); break;
    }
    ASSERT_THAT(told, SizeIs(1)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(u'"' + aside[0] + u'"')) << told[0].toStdString();
    // The name holds the service's own file again, or nothing once it is done with it.
    const QFileInfo now(at);
    EXPECT_FALSE(now.isSymLink());
    EXPECT_TRUE(!now.exists() || now.isFile());
}

INSTANTIATE_TEST_SUITE_P(Table, OwnNames,
                         testing::Combine(testing::Values(Name::Origin, Name::Log, Name::Lock, Name::Answer,
                                                          Name::AnswerTemp, Name::Working),
                                          testing::Values(Plant::Link, Plant::DanglingLink, Plant::Pipe,
                                                          Plant::Folder),
                                          testing::Values(As::Root, As::Account)),
                         [](const testing::TestParamInfo<Cell>& info) {
                             return std::string(word(std::get<0>(info.param))) + "_"
                                    + word(std::get<1>(info.param)) + "_"
                                    + (std::get<2>(info.param) == As::Root ? "root" : "account");
                         });

// Sets or clears the immutable attribute, which makes unlink and rename fail for every account (as a
// virus scanner holding the file does on Windows). False where the file system or the account cannot.
bool setImmutable(const QString& path, bool on)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

TEST_F(ResidentTest, ScriptWhoseDeleteFailsAfterAGoodRunIsSetAsideAsRanAndNeverRunAgain)
{
    writeSettings({{"sscom", "1"},
                   {"ssbaud", "115200"},
                   {"sscaredude", "4"},
                   {"ssanswers", "c:\\zorvawest\\answers\\"}});
    const QString answers = paths().toNative(QStringLiteral("c:\\zorvawest\\answers"));
    ASSERT_TRUE(QDir().mkpath(answers));
    start();
    bool heldFast = false;
    driver.onScript = [&](const std::u16string&) { heldFast = setImmutable(pathOf("__plukora.txt"), true); };
    drop("a.inp", "69,X[\\t]\r\n");
    tick();
    if (!heldFast)
        GTEST_SKIP() << "the file system or the account cannot make a file immutable";
    driver.onScript = nullptr;
    const QStringList afterRun = logOf(*window);
    ASSERT_TRUE(setImmutable(pathOf("__plukora.txt"), false));

    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(bytesOrMissing(answers + QStringLiteral("/a.ans")).left(3), "0\r\n") << "it ran";
    ASSERT_THAT(afterRun, SizeIs(1));
    EXPECT_THAT(afterRun[0].toStdString(),
                testing::HasSubstr("Script \"a.inp\" ran, but its working file could not be deleted ("));
    EXPECT_THAT(afterRun[0].toStdString(), testing::HasSubstr("ran; delete failed; do not run again"));
    const std::optional<ScriptOrigin> record = readScriptOrigin(pathOf("__plukora.txt"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "a.inp");
    EXPECT_TRUE(record->ran && record->answered) << "it ran, and its answer is written";

    // The next tick sets it aside as one that ran, never as of unknown origin, and runs nothing again.
    desktop.clock = desktop.clock.addSecs(5);
    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1));
    const QStringList ran = QDir(folder()).entryList({QStringLiteral("__plukora.ran.*.txt")}, QDir::Files);
    ASSERT_THAT(ran, SizeIs(1));
    EXPECT_EQ(contents(ran[0]), "69,X[\\t]\r\n");
    EXPECT_FALSE(QFileInfo::exists(pathOf("__plukora.txt")));
    EXPECT_FALSE(QFileInfo::exists(pathOf(QLatin1String(kScriptOriginName))));
    const QStringList lines = logOf(*window);
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_THAT(
        lines[1].toStdString(),
        testing::EndsWith(QStringLiteral("Script \"a.inp\" ran; delete failed; do not run again. It was "
                                         "set aside as \"%1\"")
                              .arg(ran[0])
                              .toStdString()));
    desktop.clock = desktop.clock.addSecs(5);
    tick();
    EXPECT_THAT(driver.scripts, SizeIs(1));
}

} // namespace
} // namespace plukora::test
