// What the resident service tells and how it holds up beside other programs: one service per watched
// folder, scripts that cannot be taken told once, set-aside scripts named in the log, a working file
// that is not a plain file, the tray, and early pick-up.
#include "resident/script_origin.h"
#include "resident/watched_folder.h"
#include "tests/resident/resident_fixture.h"
#include "tests/support/throwaway_account.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gmock/gmock.h>

#include <sys/fsuid.h>
#include <sys/stat.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// The lines of a window's operator log, without the empty line it starts with.
QStringList logOf(const TPlukora& w)
{
    QStringList lines = w.Memo2->toPlainText().split(u'\n');
    lines.removeAll(QString());
    return withoutOutcomeLines(lines);
}

TEST_F(ResidentTest, SecondServiceOnTheFolderTakesNothingAndSaysSoOnce)
{
    startIn("4");
    tick(); // the first program claims the folder
    FakeDesktop otherDesktop;
    FakeDriver otherDriver;
    auto second = std::make_unique<TPlukora>(otherDesktop, paths(), otherDriver.binder());
    second->show();
    second->ed_COMPort->setText(QStringLiteral("2"));

    drop("a.inp", "69,X[\\t]\r\n");
    for (int n = 0; n < 3; ++n)
        emit second->Timer1->timeout();
    EXPECT_THAT(otherDriver.scripts, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("a.inp"));
    EXPECT_TRUE(second->Timer1->enabled()) << "it asks again at every tick";
    const QString holder = QStringLiteral("on COM 1 (process %1 on ").arg(QCoreApplication::applicationPid());
    ASSERT_THAT(logOf(*second), SizeIs(1));
    EXPECT_THAT(logOf(*second)[0].toStdString(), HasSubstr("\"c:\\zorvawest\\datecs\\\" is served by "));
    EXPECT_THAT(logOf(*second)[0].toStdString(), HasSubstr(holder.toStdString()));
    EXPECT_TRUE(otherDesktop.boxes.empty());

    // The first program ends: the lock goes with it, and the second serves the folder from its next tick.
    window.reset();
    emit second->Timer1->timeout();
    ASSERT_THAT(otherDriver.scripts, SizeIs(1));
    EXPECT_EQ(text(otherDriver.scripts[0]), "69,X[\\t]\r\n");
    ASSERT_THAT(logOf(*second), SizeIs(2));
    EXPECT_THAT(logOf(*second)[1].toStdString(), HasSubstr("is free again; this program serves it now"));
}

TEST_F(ResidentTest, ScriptThatCannotBeTakenIsToldOnceAfterAMinute)
{
    ThrowawayAccount other(QStringLiteral("plkro"));
    struct Case {
        const char* what;
        const char* reason;
        std::function<void()> hold; // makes a.inp impossible to take
        std::function<void()> release;
        bool otherAccount = false; // the service looks at the files as another account
        // The trouble is the folder's, not the script's, and is told at once in this line.
        const char* toldAtOnce = nullptr;
    };
    QFile writer(pathOf("a.inp"));
    QFile working(pathOf("__plukora.txt"));
    const Case cases[] = {
        {"a writer that never closes", "it is still held open by the program that writes it",
         [&] { ASSERT_TRUE(writer.open(QIODevice::Append)); }, [&] { writer.close(); }},
        {"the working file name is taken", "the working file name \"__plukora.txt\" is taken",
         [&] {
             drop("__plukora.txt", "56\r\n");
             ASSERT_TRUE(working.open(QIODevice::Append)); // so it cannot be set aside either
         },
         [&] {
             working.close();
             QFile::remove(working.fileName());
         }},
        {"a folder the service may not write to", nullptr,
         [&] {
             // The folders on the way are open to every account, as a shop's shared folder is.
             const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                               | QFile::ExeOther;
             for (QDir dir(folder()); dir.path().startsWith(prefix.path());
                  dir.setPath(QFileInfo(dir.path()).path()))
                 ASSERT_TRUE(QFile::setPermissions(dir.path(), open));
             ASSERT_TRUE(QFile::setPermissions(pathOf("a.inp"), QFile::ReadOwner | QFile::WriteOwner));
         },
         [&] { QFile::setPermissions(pathOf("a.inp"), QFile::ReadOwner | QFile::ReadOther); }, true,
         "The record of the running script cannot be written (Permission denied); no script is taken until "
         "it "
         "can"},
    };
    TPlukora& w = startIn("4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherAccount && !other.ok()) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << other.why().toStdString() << '\n';
            continue;
        }
        driver.scripts.clear();
        drop("a.inp", "69,X[\\t]\r\n");
        c.hold();
        const qsizetype linesBefore = newLogLines().size();
        auto tickAs = [&] {
            // Only the file-system identity changes, and only for this thread and this tick.
            if (c.otherAccount) {
                setfsgid(other.gid());
                setfsuid(other.uid());
            }
            tick();
            if (c.otherAccount) {
                setfsuid(0);
                setfsgid(0);
            }
        };
        tickAs();
        desktop.clock = desktop.clock.addSecs(30);
        tickAs();
        if (!c.toldAtOnce) {
            EXPECT_EQ(newLogLines().size(), linesBefore) << "not yet a minute";
        }
        desktop.clock = desktop.clock.addSecs(31);
        tickAs();
        desktop.clock = desktop.clock.addSecs(600);
        tickAs();
        const QStringList told = newLogLines().mid(linesBefore);
        ASSERT_THAT(told, SizeIs(1)) << told.join(u'\n').toStdString();
        EXPECT_THAT(told[0].toStdString(),
                    EndsWith(c.toldAtOnce
                                 ? std::string(c.toldAtOnce)
                                 : QStringLiteral("Script \"a.inp\" has waited in the folder for over a "
                                                  "minute: %1")
                                       .arg(QString::fromUtf8(c.reason))
                                       .toStdString()));
        EXPECT_THAT(driver.scripts, IsEmpty());
        EXPECT_TRUE(w.Timer1->enabled());

        c.release();
        tick();
        ASSERT_THAT(driver.scripts, SizeIs(1));
        EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    }
    EXPECT_TRUE(desktop.boxes.empty());
}

// A dropped script saved as UTF-8 without its mark is named in its warning as it was dropped, not as
// the working file every script passes through.
TEST_F(ResidentTest, TheEncodingWarningNamesTheDroppedScript)
{
    startIn("4");
    drop("a.inp", "49,P\xC3\xA2ine\\t1\\t4.50\\t\r\n");
    drop("b.inp", "49,Lapte \xC4\x83\\t1\\t4.50\\t\r\n");
    tick();
    const QStringList told = newLogLines();
    for (const char* name : {"a.inp", "b.inp"})
        EXPECT_EQ(told.filter(QStringLiteral("Script \"%1%2\" is UTF-8 without a byte-order mark")
                                  .arg(kWatched, QLatin1String(name)))
                      .size(),
                  1)
            << told.join(u'\n').toStdString();
    EXPECT_TRUE(told.filter(QLatin1String(kWorkingScriptName)).isEmpty());
}

TEST_F(ResidentTest, ScriptCutShortIsSetAsideUnderItsOwnName)
{
    // What a program that ended during a run leaves behind: the script under the working name, and the
    // record of its own name, not yet answered.
    drop("__plukora.txt", "48,1[\\t]0001[\\t]1[\\t]\r\n");
    ASSERT_TRUE(recordScriptOrigin(pathOf("__plukora.txt"), {QStringLiteral("receipt-17.inp"), false}));
    startIn("4");
    const qsizetype linesBefore = newLogLines().size();
    tick();
    ASSERT_THAT(setAside(), SizeIs(1));
    EXPECT_EQ(contents(setAside()[0]), "48,1[\\t]0001[\\t]1[\\t]\r\n");
    const QStringList added = newLogLines().mid(linesBefore);
    ASSERT_THAT(added, SizeIs(1));
    EXPECT_THAT(added[0].toStdString(),
                EndsWith(QStringLiteral("Script \"receipt-17.inp\" was cut short and set "
                                        "aside as \"%1\"; the register may have carried "
                                        "out part of it")
                             .arg(setAside()[0])
                             .toStdString()));
    EXPECT_THAT(entries(), ElementsAre(setAside()[0])) << "the record of its name goes with it";
}

TEST_F(ResidentTest, WorkingFileThatIsNoPlainFileIsSetAsideAsItIsAndTheServiceGoesOn)
{
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath("keep.txt");
    {
        QFile file(outsideFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not ours");
    }
    struct Case {
        const char* what;
        std::function<bool(const QString&)> plant;
        std::function<bool(const QFileInfo&)> isWhatWasPlanted;
    } cases[] = {
        {"a link to a file outside the folder",
         [&](const QString& at) { return QFile::link(outsideFile, at); },
         [&](const QFileInfo& aside) { return aside.isSymLink() && aside.symLinkTarget() == outsideFile; }},
        {"a dangling link", [&](const QString& at) { return QFile::link(outside.filePath("none"), at); },
         [](const QFileInfo& aside) { return aside.isSymLink(); }},
        {"a pipe", [](const QString& at) { return mkfifo(QFile::encodeName(at).constData(), 0600) == 0; },
         [](const QFileInfo& aside) { return !aside.isFile() && !aside.isDir() && !aside.isSymLink(); }},
    };
    // Set aside under its own name and kind, not as a failed script.
    auto setAside = [&] {
        return QDir(folder()).entryList({QStringLiteral("__plukora.txt.*")}, QDir::Files | QDir::System,
                                        QDir::Name);
    };
    TPlukora& w = startIn("4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : setAside())
            QFile::remove(pathOf(name));
        driver.scripts.clear();
        ASSERT_TRUE(c.plant(pathOf("__plukora.txt")));
        drop("a.inp", "69,X[\\t]\r\n");
        desktop.clock = desktop.clock.addSecs(1);
        tick();
        EXPECT_TRUE(desktop.boxes.empty());
        EXPECT_TRUE(w.Timer1->enabled());
        ASSERT_THAT(setAside(), SizeIs(1));
        EXPECT_TRUE(c.isWhatWasPlanted(QFileInfo(pathOf(setAside()[0]))));
        ASSERT_THAT(driver.scripts, SizeIs(1)) << "the dropped script ran in the same tick";
        EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    }
    QFile file(outsideFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not ours");
}

TEST_F(ResidentTest, TrayShowsTheLinkAndIsTiedToTheWindow)
{
    TPlukora& w = startIn("4");
    EXPECT_EQ(desktop.trayWindow, &w);
    const auto headline = [&] { return desktop.trayStatus.section(u'\n', 0, 0).toStdString(); };
    EXPECT_THAT(headline(), EndsWith(": link open on COM 1"));
    w.btn_StopConnection->click();
    EXPECT_THAT(headline(), EndsWith(": link closed"));
}

class EarlyPickUp : public ResidentTest {
protected:
    TPlukora& startWith(const char* wake)
    {
        writeSettings({{"sscaredude", "4"}, {"sswake", wake}});
        return start();
    }
    // Runs the event loop until a script has reached the driver or `ms` have passed.
    bool ranWithin(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (driver.scripts.empty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !driver.scripts.empty();
    }
};

TEST_F(EarlyPickUp, AChangeInTheFolderStartsATickSoonOnlyWithTheKey)
{
    TPlukora& w = startWith("D");
    ASSERT_TRUE(w.Timer1->enabled());
    drop("a.inp", "69,X[\\t]\r\n");
    // The timer was enabled a moment ago and would tick only after 5 s.
    ASSERT_TRUE(ranWithin(3000));
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
}

TEST_F(EarlyPickUp, NothingEarlyWithoutTheKeyOrWhileTheServiceIsStopped)
{
    {
        TPlukora& w = startWith("N");
        ASSERT_TRUE(w.Timer1->enabled());
        drop("a.inp", "69,X[\\t]\r\n");
        EXPECT_FALSE(ranWithin(1500)) << "the next tick is the timer's";
    }
    QFile::remove(pathOf("a.inp"));
    TPlukora& w = startWith("D");
    w.Timer1->setEnabled(false); // as after an error in a tick
    drop("b.inp", "69,X[\\t]\r\n");
    EXPECT_FALSE(ranWithin(1500));
    EXPECT_THAT(entries(), ElementsAre("b.inp"));
}

} // namespace
} // namespace plukora::test
