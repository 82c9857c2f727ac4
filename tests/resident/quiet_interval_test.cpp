// The resident service's writer check tells time by the desktop. A script that another account's
// writer opened before the service began to watch the folder made no event, and the kernel grants
// the service no lease on a file it does not own, so only the quiet interval speaks for it: measured
// here on the recording desktop's clock, which the test moves. HeldScript's program test shows the
// same on a FUSE mount, where only real time lets the kernel's cached look at the file go stale.
#include "platform/writer_check.h"
#include "tests/resident/resident_fixture.h"
#include "tests/support/throwaway_account.h"

#include <QFile>
#include <QProcess>
#include <gmock/gmock.h>

#include <chrono>

namespace plukora::test {
namespace {

using namespace std::chrono_literals;
using testing::IsEmpty;
using testing::SizeIs;

TEST_F(ResidentTest, AScriptHeldUnseenIsTakenOnceItHasLookedTheSameForTheQuietIntervalOfTheDesktopsClock)
{
    ThrowawayAccount account(QStringLiteral("plkqt"));
    if (!account.ok())
        GTEST_SKIP() << account.why().toStdString();
    // The service's account owns the prefix; the script is root's, written and held open by root.
    writeSettings({{"sscaredude", "4"}});
    const QString owner = QStringLiteral("%1:%2").arg(account.uid()).arg(account.gid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, prefix.path()}), 0);
    drop("a.inp", "69,X[\\t]\r\n");
    QFile writer(pathOf("a.inp"));
    ASSERT_TRUE(writer.open(QIODevice::Append | QIODevice::Unbuffered));

    // The service runs as its account from here on; the writer's descriptor stays root's.
    ServiceIdentity identity(account);
    ASSERT_TRUE(identity.taken());
    start();
    tick();
    EXPECT_THAT(driver.scripts, IsEmpty()) << "nothing vouches for it yet";
    // The writer goes on writing: each change starts the interval anew.
    for (int change = 0; change < 3; ++change) {
        desktop.pass(WriterCheck::kDefaultQuiet / 2);
        ASSERT_EQ(writer.write("53,\r\n"), 5);
        tick();
        EXPECT_THAT(driver.scripts, IsEmpty()) << "change " << change;
    }
    desktop.pass(WriterCheck::kDefaultQuiet - 500ms);
    tick();
    EXPECT_THAT(driver.scripts, IsEmpty()) << "not quiet for long enough";
    desktop.pass(1s);
    tick();
    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(text(driver.scripts[0]), "69,X[\\t]\r\n53,\r\n53,\r\n53,\r\n");
    EXPECT_THAT(entries(), IsEmpty());
}

} // namespace
} // namespace plukora::test
