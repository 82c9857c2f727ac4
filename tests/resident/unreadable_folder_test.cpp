// The resident service when the file system fails it where root is stopped too: a watched folder that
// cannot be listed (no descriptors left) and an answer that cannot be written (a plain file where the
// answer folder should be). Either is told once, no script is taken meanwhile, and the scripts flow
// again once the fault clears.
#include "tests/resident/resident_fixture.h"
#include "tests/support/no_descriptors_left.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

class UnreadableFolder : public ResidentTest {
protected:
    TPlukora& startWithAnswers()
    {
        writeSettings({{"sscom", "1"}, {"sscaredude", "4"}, {"ssanswers", "c:\\zorvawest\\answers\\"}});
        TPlukora& w = start();
        m_logBefore = logLines().size();
        return w;
    }
    QStringList logLines() const
    {
        QStringList lines = window->Memo2->toPlainText().split(u'\n');
        lines.removeAll(QString());
        return lines;
    }
    QStringList logSinceStart() const { return withoutOutcomeLines(logLines().mid(m_logBefore)); }
    QString answersFolder() const { return paths().toNative(QStringLiteral("c:\\")) + "/zorvawest/answers"; }
    QByteArray answer(const QString& name) const { return bytesOrMissing(answersFolder() + u'/' + name); }

private:
    qsizetype m_logBefore = 0;
};

TEST_F(UnreadableFolder, AListingThatFailsIsToldOnceAndTheScriptsWaitForIt)
{
#ifdef PLUKORA_SANITIZED
    // The undefined-behaviour checker opens a pipe to look at an object before its first call through
    // a vtable from a new place, and without descriptors it takes every such object for a bad one. The
    // plain build runs this; FileServicesTest checks the listing itself under the sanitizers too.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    startWithAnswers();
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    tick(); // claims the folder, so that only the listing needs a new descriptor
    drop("a.inp", "69,X[\\t]\r\n");
    for (int n = 0; n < 3; ++n) {
        const NoDescriptorsLeft none;
        ASSERT_TRUE(none.lowered());
        tick();
    }
    EXPECT_THAT(driver.scripts, IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("a.inp"));
    EXPECT_TRUE(window->Timer1->enabled()) << "the next tick looks again";
    ASSERT_THAT(logSinceStart(), SizeIs(1));
    EXPECT_THAT(logSinceStart()[0].toStdString(),
                EndsWith("The folder \"c:\\zorvawest\\datecs\\\" cannot be read (Too many open files); no "
                         "scripts are taken from it until it can"));
    EXPECT_THAT(desktop.trayStatus.toStdString(),
                HasSubstr("the folder cannot be read (Too many open files)"));

    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_THAT(entries(), IsEmpty());
    EXPECT_THAT(answer("a.ans").split('\r').value(0), "0");
    ASSERT_THAT(logSinceStart(), SizeIs(2));
    EXPECT_THAT(logSinceStart()[1].toStdString(),
                EndsWith("The folder \"c:\\zorvawest\\datecs\\\" can be read again; its scripts are taken"));
    EXPECT_THAT(desktop.trayStatus.toStdString(), testing::Not(HasSubstr("cannot be read")));
}

TEST_F(UnreadableFolder, NoScriptIsTakenWhileTheLastAnswerIsUnwritten)
{
    startWithAnswers();
    // A plain file where the answer folder should be: no account can write into it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(answersFolder()).path()));
    QFile plain(answersFolder());
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1)) << "b.inp waits for a.inp's answer";
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n");
    EXPECT_THAT(entries(), ElementsAre("b.inp"));
    for (int n = 0; n < 3; ++n)
        tick();
    EXPECT_THAT(driver.scripts, SizeIs(1));
    EXPECT_THAT(entries(), ElementsAre("b.inp"));
    ASSERT_THAT(logSinceStart(), SizeIs(1));
    EXPECT_THAT(
        logSinceStart()[0].toStdString(),
        EndsWith("No answer for script \"a.inp\" yet: The answer file c:\\zorvawest\\answers\\a.ans "
                 "cannot be written: Not a directory; no further script is taken until it is written"))
        << "the answer file is named as the settings name its folder, without this machine's path";
    EXPECT_THAT(
        desktop.trayStatus.toStdString(),
        testing::AllOf(HasSubstr("No scripts are taken until the last"), HasSubstr("Not a directory")));
    EXPECT_LE(desktop.trayStatus.size(), 127);

    ASSERT_TRUE(QFile::remove(answersFolder()));
    ASSERT_TRUE(QDir().mkpath(answersFolder()));
    tick();
    EXPECT_THAT(answer("a.ans").split('\r').value(0), "0") << "written at last";
    ASSERT_THAT(driver.scripts, SizeIs(2)) << "a.inp ran once, and b.inp in the same tick";
    EXPECT_EQ(text(driver.scripts[1]), "69,Z[\\t]\r\n");
    EXPECT_THAT(answer("b.ans").split('\r').value(0), "0");
    EXPECT_THAT(entries(), IsEmpty());
    ASSERT_THAT(logSinceStart(), SizeIs(2));
    EXPECT_THAT(logSinceStart()[1].toStdString(),
                EndsWith("The answer for script \"a.inp\" is written now; scripts are taken again"));
    EXPECT_THAT(desktop.trayStatus.toStdString(), testing::Not(HasSubstr("No scripts are taken")));
}

} // namespace
} // namespace plukora::test
