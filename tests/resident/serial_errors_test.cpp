// What the built-in driver says when the serial link of COM n cannot be opened or nothing answers on
// it: every message names the COM port the user set, what it was taken to lead to, and why it failed.
// Real links in a temporary prefix and real pseudo-terminals stand for the ports.
#include "core/dude_driver.h"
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
    SilentPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~SilentPty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    SilentPty(const SilentPty&) = delete;
    SilentPty& operator=(const SilentPty&) = delete;
    const QString& slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

class SerialErrors : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dosdevices()));
        // Another account must be able to look the links up.
        ASSERT_EQ(::chmod(QFile::encodeName(prefix.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dosdevices()).constData(), 0755), 0);
    }
    QString dosdevices() const { return prefix.filePath("dosdevices"); }
    QString link(int comPort) const { return dosdevices() + QStringLiteral("/com%1").arg(comPort); }

    struct Opened {
        int32_t code = 0;
        QString message;
    };
    Opened open(int comPort)
    {
        BuiltInDriver driver{DrivePaths(prefix.path())};
        DriverTiming timing;
        timing.channel.silenceMs = 100;
        timing.channel.tries = 2;
        driver.setTiming(timing);
        Opened opened;
        if (driver.set_TransportType(kTransportSerial) != 0 || driver.set_RS232(comPort, 115200) != 0)
            return {1, QStringLiteral("the driver refused the settings")};
        opened.code = driver.open_Connection();
        opened.message = QString::fromStdU16String(driver.lastError_Message());
        return opened;
    }

    QTemporaryDir prefix;
    QTemporaryDir elsewhere;
};

TEST_F(SerialErrors, EachSetupIsToldByItsComPortWhatWasTriedAndWhy)
{
    const QString gone = elsewhere.filePath("pts-of-a-killed-simulator");
    ASSERT_TRUE(QFile::link(gone, link(2)));
    const QString plain = elsewhere.filePath("notes.txt");
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(plain, link(3)));
    SilentPty silent;
    ASSERT_FALSE(silent.slave().isEmpty());
    ASSERT_TRUE(QFile::link(silent.slave(), link(5)));
    // COM 40 has no link, and the device taken for it without one does not exist either.
    ASSERT_FALSE(QFileInfo::exists(QStringLiteral("/dev/ttyS39")));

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
}

} // namespace
} // namespace plukora::test
