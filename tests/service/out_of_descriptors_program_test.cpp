// plukora-service all but out of file descriptors while it serves, its limit lowered from outside as
// an administrator's prlimit lowers it, then raised again. The window's own tests (UnreadableFolder)
// take a process down to no descriptor at all for one tick at a time; here it is the real service,
// with every descriptor it really holds (the serial link, the lock, its folder watches, its event
// loop's), for many ticks and the early wake-ups between them.
#include "tests/service/service_fixture.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/folder_events.h"
#include "tests/support/qt_printing.h"
#include "tests/support/receipt_script.h"

#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::SizeIs;

class OutOfDescriptors : public ServiceProgram {
protected:
    void SetUp() override
    {
#ifdef PLUKORA_SANITIZED
        // The undefined-behaviour checker of the sanitized service opens a pipe of its own to look at an
        // object before a call through its vtable, and without descriptors it takes the object for a bad
        // one and ends the service. The plain build runs this.
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
        ServiceProgram::SetUp();
        writeSettings(settingsLine("ssanswers", "c:\\zorvawest\\answers\\") + settingsLine("sswake", "D"));
        startSimulator();
        startService();
        // Its first tick locks the folder; from then on it holds every descriptor it keeps.
        const QString holder = QStringLiteral("(process %1 on ").arg(service.processId());
        ASSERT_TRUE(waitFor(
            [&] { return QString::fromUtf8(bytesOrMissing(pathOf(".plukora.lock"))).contains(holder); },
            30000))
            << stderrText.toStdString();
    }
    QString answersFolder() const
    {
        return prefix.filePath("drive_c/zorvawest/answers");
    }
    // A change in the watched folder that is no script: with sswake it starts a tick at once, which
    // the timer would otherwise start within 5 s.
    void wake()
    {
        QFile nudge(pathOf(QStringLiteral(".nudge%1").arg(++m_nudges)));
        ASSERT_TRUE(nudge.open(QIODevice::WriteOnly));
    }
    qsizetype linesWith(const QString& text) const
    {
        return stderrText.count(text);
    }

    int m_nudges = 0;
};

// One descriptor to spare: the folder can be listed and a script read, but nothing can be written
// whole, which takes two at once (the folder and the new file): neither the record of the script the
// service takes nor an answer. Either the first script runs and its answer waits, or it is not run for
// want of its record; never more than that one, told in one line, until the limit is raised.
TEST_F(OutOfDescriptors, OneToSpareToldInOneLineAndNoFurtherScriptIsTakenUntilTheLimitIsRaised)
{
    FolderEvents answerFolder(answersFolder());
    FolderEvents watchedFolder(folder());
    ASSERT_TRUE(answerFolder.watching() && watchedFolder.watching());
    // The service opens a folder to list it and to write a file into it: each tick shows so.
    const auto folderOpens = [&] { return answerFolder.folderOpened() + watchedFolder.folderOpened(); };
    LoweredDescriptorLimit limit(static_cast<pid_t>(service.processId()), 1);
    ASSERT_TRUE(limit.lowered());

    drop("a.inp", receiptScript("a.inp"));
    drop("b.inp", receiptScript("b.inp"));
    const QString tooMany = QStringLiteral("Too many open files");
    ASSERT_TRUE(waitFor([&] { return linesWith(tooMany) > 0; }, 30000)) << stderrText.toStdString();
    for (int more = 1; more <= 3; ++more) {
        const int before = folderOpens();
        wake();
        // The wake-up's look for scripts and the tick's own look, or its try at the answer.
        ASSERT_TRUE(waitFor([&] { return folderOpens() >= before + 2; }, 30000))
            << "a tick after wake-up " << more;
    }

    const bool ranWhileLow = !received().empty();
    if (ranWhileLow) {
        EXPECT_THAT(received(), ElementsAreArray(receiptCommands("a.inp"))) << "b.inp was not taken";
        EXPECT_THAT(entries().filter(QStringLiteral(".inp")), ElementsAre("b.inp"));
        EXPECT_EQ(linesWith(QStringLiteral("No answer for script \"a.inp\" yet: ")), 1);
    } else {
        EXPECT_THAT(entries().filter(QStringLiteral(".inp")), ElementsAre("a.inp", "b.inp"));
    }
    EXPECT_EQ(linesWith(tooMany), 1) << stderrText.toStdString();
    const QString told = stderrText.split(u'\n').filter(tooMany).value(0);
    EXPECT_THAT(log().toStdString(), HasSubstr(told.toStdString())) << "one descriptor is enough for the log";

    limit.raise();
    wake();
    ASSERT_TRUE(waitFor([&] { return !answer("b.ans").isEmpty(); }, 30000)) << stderrText.toStdString();
    EXPECT_THAT(received(), ElementsAreArray(receiptCommands({"a.inp", "b.inp"})));
    for (const char* name : {"a.ans", "b.ans"}) {
        const QStringList lines = answer(QLatin1String(name));
        ASSERT_THAT(lines, SizeIs(5)) << name;
        EXPECT_EQ(lines[0], "0") << name;
        EXPECT_EQ(answerFolder.renamedTo(QLatin1String(name)), 1) << name << " written once";
    }
    EXPECT_THAT(entries().filter(QStringLiteral(".inp")), testing::IsEmpty());
    EXPECT_EQ(linesWith(tooMany), 1) << "told once in all";
    EXPECT_EQ(service.state(), QProcess::Running);
}

// None to spare: the folder cannot be listed nor the log file opened. The line that says so goes to
// standard error at once and into the log file once it can be opened again, behind the line that
// counts it. With sswake, the drop's own wake-up tells it: the folder's change starts a tick, and that
// tick finds the folder unreadable.
//
// Fails at the first check for now: the early wake-up looks for scripts before it starts a tick
// (ResidentService::wakeEarly, resident/resident_service.cpp), and findFiles gives an empty list for a
// folder it cannot list, so no tick is started and the line waits for the timer's tick, up to 5 s
// later. A listing that fails should start the tick (listFiles tells the failure from an empty folder).
TEST_F(OutOfDescriptors, NoneToSpareTheFolderIsToldUnreadableAtOnceAndTheLogFileTakesTheLineLate)
{
    LoweredDescriptorLimit limit(static_cast<pid_t>(service.processId()), 0);
    ASSERT_TRUE(limit.lowered());
    drop("a.inp", receiptScript("a.inp"));
    const QString unreadable = QStringLiteral(
        "The folder \"c:\\zorvawest\\datecs\\\" cannot be read (Too many open files); no scripts are taken "
        "from it until it can");
    EXPECT_TRUE(waitFor([&] { return linesWith(unreadable) > 0; }, 2000))
        << "told by the tick the drop woke, not by the timer's next one";
    ASSERT_TRUE(waitFor([&] { return linesWith(unreadable) > 0; }, 30000)) << stderrText.toStdString();
    EXPECT_THAT(received(), testing::IsEmpty());
    EXPECT_THAT(log().toStdString(), testing::Not(HasSubstr("cannot be read")))
        << "the log file cannot be opened";

    limit.raise();
    wake();
    ASSERT_TRUE(waitFor([&] { return !answer("a.ans").isEmpty(); }, 30000)) << stderrText.toStdString();
    EXPECT_EQ(answer("a.ans").value(0), "0");
    EXPECT_THAT(received(), ElementsAreArray(receiptCommands("a.inp")));
    EXPECT_EQ(linesWith(unreadable), 1);
    const QString readAgain
        = QStringLiteral("The folder \"c:\\zorvawest\\datecs\\\" can be read again; its scripts are taken");
    EXPECT_EQ(linesWith(readAgain), 1);
    // In the file: the counting line, the late line with the date it came, then the line of the tick
    // that could open the file again.
    QStringList file = log().split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : file)
        line = line.mid(26);
    const qsizetype late = file.indexOf(
        QStringLiteral("Written late: the next line, which the log file could not take when it came"));
    ASSERT_GE(late, 0) << log().toStdString();
    ASSERT_GE(file.size(), late + 3);
    EXPECT_THAT(file[late + 1].toStdString(), testing::EndsWith(unreadable.toStdString()));
    EXPECT_THAT(file[late + 2].toStdString(), testing::EndsWith(readAgain.toStdString()));
}

} // namespace
} // namespace plukora::test
