#include "base/ansi_codec.h"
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

// A text decodes to the same units however it is cut into pieces, and it counts as CR LF only when
// every CR is answered by an LF, across a cut, at SIMD block edges and at both ends included.
TEST(AnsiCodec, PieceDecodingAgreesWithTheWholeDecoder)
{
    QByteArray clean;
    for (int i = 0; i < 40; ++i)
        clean += QByteArray("49,P\xe2ine ") + QByteArray::number(i) + "\\t2\\t1.50\\t\r\n";
    const auto decodeInTwo = [](const QByteArray& bytes, qsizetype cut, bool& crLfOnly) {
        WideText text;
        AnsiPieceDecoder decoder(text, 7); // too small on purpose: the text must grow
        decoder.decode(QByteArrayView(bytes).first(cut));
        decoder.decode(QByteArrayView(bytes).sliced(cut));
        crLfOnly = decoder.finish();
        return std::u16string(text.begin(), text.end());
    };
    bool crLfOnly = false;
    for (qsizetype cut = 0; cut <= clean.size(); cut += 5) {
        EXPECT_EQ(decodeInTwo(clean, cut, crLfOnly), decodeAnsi(clean).toStdU16String()) << cut;
        EXPECT_TRUE(crLfOnly) << cut;
    }
    const qsizetype crAt = clean.indexOf('\r', 100);
    decodeInTwo(clean, crAt + 1, crLfOnly);
    EXPECT_TRUE(crLfOnly) << "a pair cut between CR and LF";
    EXPECT_TRUE(decodeInTwo({}, 0, crLfOnly).empty());
    EXPECT_TRUE(crLfOnly);

    // Around the edges of 16- and 32-byte blocks, the widths the decoder takes at a time.
    for (qsizetype at : {qsizetype(0), qsizetype(7), qsizetype(8), qsizetype(9), qsizetype(15), qsizetype(16),
                         qsizetype(31), qsizetype(32), qsizetype(33), clean.size() / 2, clean.size()}) {
        for (const char* lone : {"\r", "\n", "\n\r"}) {
            QByteArray damaged = clean;
            damaged.insert(at, lone);
            for (qsizetype cut : {qsizetype(0), at, damaged.size()}) {
                EXPECT_EQ(decodeInTwo(damaged, cut, crLfOnly), decodeAnsi(damaged).toStdU16String());
                EXPECT_FALSE(crLfOnly) << at << " " << int(lone[0]) << " cut " << cut;
            }
        }
    }
}

} // namespace
} // namespace plukora
