// What the built-in driver says when the serial link of COM n cannot be opened or nothing answers on
// it: every message names the COM port the user set, what it was taken to lead to, and why it failed.
// Real links in a temporary prefix and real pseudo-terminals stand for the ports.
#include "core/dude_driver.h"
#include "driver/builtin_backend.h"
#include "driver/builtin_driver.h"
#include "driver/driver_codes.h"
#include "tests/support/throwaway_account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {
namespace {

// A pseudo-terminal whose far end nobody reads: a port with a cable but no register.
class SilentPty {
public:
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. A
    // failed step leaves the slave name empty, which the tests assert against before they use it.
    SilentPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave end can be opened only after both grantpt and unlockpt. ptsname may return a
        // static buffer, so its text is copied at once.
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    // Closing the master takes the slave's name away, so the object must live as long as links to
    // it are opened.
    ~SilentPty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    // A copy would close the same descriptor a second time.
    SilentPty(const SilentPty&) = delete;
    SilentPty& operator=(const SilentPty&) = delete;
    const QString& slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

// Each test lays out links under the dosdevices folder of its own temporary prefix, opens a port
// with the built-in driver and compares the code and the whole message. The prefix is new for each
// test, so a port number used in one test means nothing in another.
class SerialErrors : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dosdevices()));
        // Another account must be able to look the links up.
        ASSERT_EQ(::chmod(QFile::encodeName(prefix.path()).constData(), 0755), 0);
        // QTemporaryDir gives its folder to the owner alone, and the rights mkpath leaves depend
        // on the umask. 0755 on both levels lets the other account pass through and read, but not
        // change the links.
        ASSERT_EQ(::chmod(QFile::encodeName(dosdevices()).constData(), 0755), 0);
    }
    QString dosdevices() const { return prefix.filePath("dosdevices"); }
    // COM 5 gives <prefix>/dosdevices/com5, with the name in lower case.
    QString link(int comPort) const { return dosdevices() + QStringLiteral("/com%1").arg(comPort); }

    struct Opened {
        int32_t code = 0;
        QString message;
    };
    // The driver lives for this one call. A test that needs what a driver found earlier keeps its
    // own and calls openWith.
    Opened open(int comPort)
    {
        BuiltInDriver driver{DrivePaths(prefix.path())};
        return openWith(driver, comPort);
    }
    // Sets up and opens the port on the caller's driver, which may have been used before. Refused
    // settings come back as code 1 with a text of their own, so that they are not mistaken for a
    // failed opening.
    Opened openWith(BuiltInDriver& driver, int comPort)
    {
        DriverTiming timing;
        // Short waits keep the cases where nothing answers quick. The number of tries is part of
        // the expected texts ("after 2 tries"), so a change here must be made there too.
        timing.channel.silenceMs = 100;
        timing.channel.tries = 2;
        driver.setTiming(timing);
        Opened opened;
        if (driver.set_TransportType(kTransportSerial) != 0 || driver.set_RS232(comPort, 115200) != 0)
            return {1, QStringLiteral("the driver refused the settings")};
        opened.code = driver.open_Connection();
        // Read straight after the opening, while the driver is still there: in open() it is gone
        // once this returns.
        opened.message = QString::fromStdU16String(driver.lastError_Message());
        return opened;
    }

    QTemporaryDir prefix;
    // Holds what the links lead to, apart from the prefix that holds the links, so that the two
    // paths in a message can be told apart.
    QTemporaryDir elsewhere;
};

TEST_F(SerialErrors, EachSetupIsToldByItsComPortWhatWasTriedAndWhy)
{
    // Nothing is created under this name. A symbolic link can be made to a missing target, and
    // that gives the dangling link.
    const QString gone = elsewhere.filePath("pts-of-a-killed-simulator");
    ASSERT_TRUE(QFile::link(gone, link(2)));
    const QString plain = elsewhere.filePath("notes.txt");
    {
        QFile file(plain);
        // Opening for writing creates the empty file, and the end of the block closes it. A
        // regular file refuses terminal calls with ENOTTY, whose text is "Inappropriate ioctl for
        // device".
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(plain, link(3)));
    // Must stay alive until the loop is over; if it were closed, the link of COM 5 would dangle
    // and the case would end in kCannotOpen.
    SilentPty silent;
    ASSERT_FALSE(silent.slave().isEmpty());
    ASSERT_TRUE(QFile::link(silent.slave(), link(5)));
    // COM 40 has no link, and the device taken for it without one does not exist either.
    ASSERT_FALSE(QFileInfo::exists(QStringLiteral("/dev/ttyS39")));

    // Without a link, COM n is taken to be ttyS(n-1), so 40 gives /dev/ttyS39. kCannotOpen stands
    // for a port that could not be set up, kNoAnswer for one that opened but stayed silent.
    const struct {
        const char* what;
        int comPort;
        int32_t code;
        QString message;
    } cases[] = {
        {"no link, and no tty without it", 40, driver_error::kCannotOpen,
         QStringLiteral(
             "Cannot open the link: COM 40: there is no link %1 to its tty, and /dev/ttyS39, taken "
             "for it without a link, does not exist (make the link: ln -s /dev/ttyUSB0 %1)")
             .arg(link(40))},
        {"a dangling link", 2, driver_error::kCannotOpen,
         QStringLiteral("Cannot open the link: COM 2: the link %1 leads to %2, which does not exist")
             .arg(link(2), gone)},
        {"a link to something that is no tty", 3, driver_error::kCannotOpen,
         QStringLiteral("Cannot open the link: COM 3 (the link %1 to %2): %2 cannot be set up as a serial "
                        "port (Inappropriate ioctl for device)")
             .arg(link(3), plain)},
        {"a tty where no register answers", 5, driver_error::kNoAnswer,
         QStringLiteral("No register answers: no answer from the register on COM 5 (the link %1 to %2) after "
                        "2 tries")
             .arg(link(5), silent.slave())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = open(c.comPort);
        EXPECT_EQ(opened.code, c.code);
        EXPECT_EQ(opened.message, c.message);
    }
}

// The ttys taken for ports without a link are a folder of the test's own here, so that each can be
// missing, something that is no tty, or a tty where nothing answers.
TEST_F(SerialErrors, ALinkThatWasThereAndIsGoneIsToldBeforeTheFallbackWhichIsNamedAsSuch)
{
    QTemporaryDir ttys;
    // Resolved at the start, so that the expected paths also match when the temporary folder is
    // itself reached through a symbolic link.
    const QString ttyFolder = QFileInfo(ttys.path()).canonicalFilePath();
    // The file names are one below the port numbers: ttyS6 and ttyS8 are plain files for COM 7 and
    // COM 9, ttyS7 and ttyS9 lead to the silent terminal for COM 8 and COM 10, and ttyS4 is left
    // out for COM 5.
    const QString plain = ttyFolder + QStringLiteral("/ttyS6");
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::copy(plain, ttyFolder + QStringLiteral("/ttyS8")));
    SilentPty silent;
    ASSERT_FALSE(silent.slave().isEmpty());
    ASSERT_TRUE(QFile::link(silent.slave(), ttyFolder + QStringLiteral("/ttyS7")));
    ASSERT_TRUE(QFile::link(silent.slave(), ttyFolder + QStringLiteral("/ttyS9")));
    // The wording used when the fallback fails to open. When the fallback opens but stays silent,
    // the message puts the lost link in brackets instead, so that case spells it out.
    const auto gone = [this](int comPort) {
        return QStringLiteral(
                   "COM %1's link in %2 is gone; the register's adapter was unplugged or its program "
                   "ended")
            .arg(comPort)
            .arg(dosdevices());
    };

    const struct {
        const char* what;
        int comPort;
        bool linkWasThere;
        int32_t code;
        QString message;
    } cases[] = {
        {"gone, and no tty without it", 5, true, driver_error::kCannotOpen,
         QStringLiteral("Cannot open the link: %1; the fallback %2/ttyS4 does not exist either")
             .arg(gone(5), ttyFolder)},
        {"gone, and the fallback no tty", 7, true, driver_error::kCannotOpen,
         QStringLiteral("Cannot open the link: %1; the fallback %2 cannot be used: %2 cannot be set up as a "
                        "serial port (Inappropriate ioctl for device)")
             .arg(gone(7), plain)},
        {"gone, and nothing answers on the fallback", 8, true, driver_error::kNoAnswer,
         QStringLiteral(
             "No register answers: no answer from the register on COM 8 (its link in %1 is gone: the "
             "register's adapter was unplugged or its program ended; tried instead: the fallback "
             "%2/ttyS7) after 2 tries")
             .arg(dosdevices(), ttyFolder)},
        {"never a link, and the fallback no tty", 9, false, driver_error::kCannotOpen,
         QStringLiteral(
             "Cannot open the link: COM 9: there is no link %1 to its tty, and the fallback %2/ttyS8 "
             "cannot be used: %2/ttyS8 cannot be set up as a serial port (Inappropriate ioctl for "
             "device)")
             .arg(link(9), ttyFolder)},
        {"never a link, and nothing answers on the fallback", 10, false, driver_error::kNoAnswer,
         QStringLiteral(
             "No register answers: no answer from the register on COM 10 (%1/ttyS9, taken for it as "
             "there is no link %2) after 2 tries")
             .arg(ttyFolder, link(10))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One driver serves both openings of a case: the first finds the link, the second misses
        // it.
        BuiltInDriver driver{DrivePaths(prefix.path(), ttyFolder)};
        if (c.linkWasThere) {
            // Found once, leading nowhere, and removed since.
            ASSERT_TRUE(QFile::link(elsewhere.filePath("ttyUSB0"), link(c.comPort)));
            // A dangling link is reported and not passed over for the fallback. For COM 8 the
            // fallback is a tty that opens, so using it here would give kNoAnswer.
            ASSERT_EQ(openWith(driver, c.comPort).code, driver_error::kCannotOpen);
            ASSERT_TRUE(QFile::remove(link(c.comPort)));
        }
        const Opened opened = openWith(driver, c.comPort);
        EXPECT_EQ(opened.code, c.code);
        // Compared as std::string so that gtest prints a mismatch as readable text.
        EXPECT_EQ(opened.message.toStdString(), c.message.toStdString());
    }
}

// "Stop connection" lets the driver go; the one bound next still knows the link was there.
TEST_F(SerialErrors, TheDriverBoundAfterTheLastOneWasLetGoStillKnowsTheLinkWasThere)
{
    ASSERT_TRUE(QFile::link(elsewhere.filePath("ttyUSB0"), link(11)));
    // Both drivers below come from this one binder. The tty folder given to it holds no ttyS10, so
    // the fallback of COM 11 is missing.
    const DriverBinder bind = builtInDriverBinder(DrivePaths(prefix.path(), elsewhere.path()));
    // Each call binds a driver, opens with it and destroys it on return, after the message has
    // been copied. EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
    const auto openOnce = [&] {
        const std::unique_ptr<DudeDriver> driver = bind();
        EXPECT_EQ(driver->set_TransportType(kTransportSerial), 0);
        EXPECT_EQ(driver->set_RS232(11, 115200), 0);
        EXPECT_EQ(driver->open_Connection(), driver_error::kCannotOpen);
        return QString::fromStdU16String(driver->lastError_Message());
    };
    ASSERT_EQ(openOnce().toStdString(),
              QStringLiteral("Cannot open the link: COM 11: the link %1 leads to %2, which does not exist")
                  .arg(link(11), elsewhere.filePath("ttyUSB0"))
                  .toStdString());
    ASSERT_TRUE(QFile::remove(link(11)));
    EXPECT_EQ(openOnce().toStdString(),
              QStringLiteral("Cannot open the link: COM 11's link in %1 is gone; the register's adapter was "
                             "unplugged or its program ended; the fallback %2/ttyS10 does not exist either")
                  .arg(dosdevices(), elsewhere.path())
                  .toStdString());
}

// Needs a real second account, because root passes the permission checks on files. The test is
// skipped where that account or the group cannot be had.
TEST_F(SerialErrors, ATtyWithoutPermissionNamesTheGroupToJoin)
{
    ThrowawayAccount account(QStringLiteral("plkcom"));
    if (!account.ok())
        GTEST_SKIP() << account.why().toStdString();
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "this system has no group dialout";
    SilentPty pty;
    ASSERT_FALSE(pty.slave().isEmpty());
    const QByteArray slave = QFile::encodeName(pty.slave());
    // Owner root, group dialout and mode 0660 leave nothing for others. The new account is neither
    // the owner nor in the group, so its open is denied.
    ASSERT_EQ(::chown(slave.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(slave.constData(), 0660), 0);
    ASSERT_TRUE(QFile::link(pty.slave(), link(4)));

    Opened opened;
    ASSERT_TRUE(account.runAs([&] { opened = open(4); }));
    EXPECT_EQ(opened.code, driver_error::kCannotOpen);
    EXPECT_EQ(opened.message,
              QStringLiteral("Cannot open the link: COM 4 (the link %1 to %2): permission denied on %2: the "
                             "account %3 is not in the group dialout that may use it (add it: adduser %3 "
                             "dialout, then log in again)")
                  .arg(link(4), pty.slave(), account.name()));

    // The link gone since this driver found it, and the same tty the fallback: what is told first is the
    // link, and the tty's rights only as the fallback's.
    QTemporaryDir ttys;
    // The account must be able to enter this folder as well, or it could not reach the fallback in
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(ttys.path()).constData(), 0755), 0);
    // The fallback of COM 4 is ttyS3, here a link to the same forbidden terminal.
    ASSERT_TRUE(QFile::link(pty.slave(), ttys.filePath("ttyS3")));
    BuiltInDriver driver{DrivePaths(prefix.path(), ttys.path())};
    // This first opening lets the driver find the link. Its result is not checked, as the next
    // opening overwrites it.
    ASSERT_TRUE(account.runAs([&] { opened = openWith(driver, 4); }));
    // Removed outside runAs, since the account has no right to write in dosdevices.
    ASSERT_TRUE(QFile::remove(link(4)));
    ASSERT_TRUE(account.runAs([&] { opened = openWith(driver, 4); }));
    // The fallback is named by its path in the tty folder, but the denial names the terminal it
    // leads to.
    EXPECT_EQ(
        opened.message.toStdString(),
        QStringLiteral("Cannot open the link: COM 4's link in %1 is gone; the register's adapter was "
                       "unplugged or its program ended; the fallback %2 cannot be used: permission denied "
                       "on %3: the account %4 is not in the group dialout that may use it (add it: "
                       "adduser %4 dialout, then log in again)")
            .arg(dosdevices(), ttys.filePath("ttyS3"), pty.slave(), account.name())
            .toStdString());
}

} // namespace
} // namespace plukora::test
