#include "platform/ansi_codec.h"
#include "platform/drive_paths.h"
#include "platform/enabled_timer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace plukora {
namespace {

TEST(DrivePaths, MapsDriveLettersUnderThePrefix)
{
    QTemporaryDir prefix;
    const DrivePaths paths(prefix.path() + "/");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/ZorvaWest/Datecs")));
    QFile(prefix.filePath("drive_c/ZorvaWest/Datecs/Order.INP")).open(QIODevice::WriteOnly);

    struct Case {
        const char* windows;
        QString native;
    } cases[] = {
        {"c:\\plukora\\plukora.kvs", prefix.filePath("drive_c/plukora/plukora.kvs")},
        {"C:\\zorvawest\\datecs\\", prefix.filePath("drive_c/ZorvaWest/Datecs/")}, // case-insensitive
        {"c:\\zorvawest\\datecs\\order.inp", prefix.filePath("drive_c/ZorvaWest/Datecs/Order.INP")},
        {"c:\\zorvawest\\datecs\\__plukora.txt", prefix.filePath("drive_c/ZorvaWest/Datecs/__plukora.txt")},
        {"c:\\missing\\datecs\\x", prefix.filePath("drive_c/missing/datecs/x")},
        {"D:\\zorva4anaf", prefix.filePath("drive_d/zorva4anaf")},
        {"relative\\name.txt", "relative\\name.txt"}, // no drive: as it is
        {"/tmp/plain", "/tmp/plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths.toNative(QString::fromLatin1(c.windows)), c.native) << c.windows;
}

TEST(DrivePaths, ComPortsUseThePrefixLinkWhenPresent)
{
    QTemporaryDir prefix;
    const DrivePaths paths(prefix.path());
    EXPECT_EQ(paths.comPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(paths.comPortDevice(12), "/dev/ttyS11");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
    ASSERT_TRUE(QFile::link("/dev/null", prefix.filePath("dosdevices/com3")));
    EXPECT_EQ(paths.comPortDevice(3), prefix.filePath("dosdevices/com3"));
}

TEST(AnsiCodec, Windows1250BothWays)
{
    const QByteArray bytes("\x8a\xb9\xba\xfe\xe3 \x80 \x81");
    const QString text = decodeAnsi(bytes);
    EXPECT_EQ(text, QString::fromUtf8("Šąşţă € \xC2\x81")); // undefined 0x81 stays a C1 control
    EXPECT_EQ(encodeAnsi(text), bytes);
}

TEST(EnabledTimer, EnablingAnEnabledTimerDoesNotRestartIt)
{
    // A restart at 600 ms would move the first tick from 1000 ms to 1600 ms; the margins are wide
    // enough for a busy machine.
    EnabledTimer timer(1000);
    QSignalSpy ticks(&timer, &EnabledTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    QTest::qWait(600);
    timer.setEnabled(true);
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_LT(clock.elapsed(), 1400);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.enabled());
    EXPECT_FALSE(ticks.wait(1200));
    EXPECT_EQ(ticks.size(), 1);
}

// Files whose every break is CR LF decode straight into the script text; a lone CR or LF anywhere,
// block boundaries and both ends included, sends the caller the general way.
TEST(AnsiCodec, CrLfOnlyDecodingAgreesWithTheGeneralDecoder)
{
    QByteArray bytes;
    for (int i = 0; i < 40; ++i)
        bytes += QByteArray("49,P\xe2ine ") + QByteArray::number(i) + "\\t2\\t1.50\\t\r\n";
    std::u16string text;
    ASSERT_TRUE(decodeAnsiWithCrLfOnly(bytes, text));
    EXPECT_EQ(text, decodeAnsi(bytes).toStdU16String());
    ASSERT_TRUE(decodeAnsiWithCrLfOnly({}, text));
    EXPECT_TRUE(text.empty());

    for (qsizetype at :
         {qsizetype(0), qsizetype(7), qsizetype(8), qsizetype(9), bytes.size() / 2, bytes.size()}) {
        for (const char* lone : {"\r", "\n", "\n\r"}) {
            QByteArray damaged = bytes;
            damaged.insert(at, lone);
            EXPECT_FALSE(decodeAnsiWithCrLfOnly(damaged, text)) << at << " " << int(lone[0]);
        }
    }
}

} // namespace
} // namespace plukora
