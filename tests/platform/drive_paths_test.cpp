#include "platform/drive_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

} // namespace
} // namespace plukora
