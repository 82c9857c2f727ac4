/*
 * Checks the mapping between Windows paths and native paths under a prefix directory, in both
 * directions, and the mapping from COM port numbers to devices. Expected results come from tables
 * of pairs, and the cases that depend on what is on disk build their own temporary prefix.
 */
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
    // Built with a trailing slash and before any folder exists: the expected paths still have
    // single slashes, and the spelling on disk is found when toNative is called.
    const DrivePaths paths(prefix.path() + "/");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("drive_c/ZorvaWest/Datecs")));
    QFile(prefix.filePath("drive_c/ZorvaWest/Datecs/Order.INP")).open(QIODevice::WriteOnly);

    // Parts that exist take their spelling from disk and the rest keep the caller's: in
    // __plukora.txt's row the folders become ZorvaWest/Datecs while the absent file name is
    // unchanged.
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

// Messages name places as the user configured them: a native path under a drive goes back to its
// Windows form, and anything else stays as it is.
TEST(DrivePaths, NamesNativePathsInTheirWindowsForm)
{
    const DrivePaths paths(QStringLiteral("/srv/shop/"));
    // A drive folder is drive_ plus exactly one letter, and a bare one such as drive_d gains the
    // root backslash.
    const struct {
        const char* native;
        const char* windows;
    } cases[] = {
        {"/srv/shop/drive_c/zorvawest/Datecs/order.inp", "c:\\zorvawest\\Datecs\\order.inp"},
        {"/srv/shop/drive_c/in/", "c:\\in\\"},
        {"/srv/shop/drive_d", "d:\\"},
        {"/srv/shop/drive_cx/in", "/srv/shop/drive_cx/in"}, // not a drive
        {"/srv/shop/drive_/in", "/srv/shop/drive_/in"},
        {"/srv/shop/dosdevices/com1", "/srv/shop/dosdevices/com1"},
        {"/srv/other/drive_c/in", "/srv/other/drive_c/in"},
        {"relative/name", "relative/name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths.toWindows(QString::fromLatin1(c.native)), QString::fromLatin1(c.windows)) << c.native;
    // And back: a path made from a Windows path names that path again.
    EXPECT_EQ(paths.toWindows(paths.toNative(QStringLiteral("c:\\plukora\\plukora.kvs"))),
              QStringLiteral("c:\\plukora\\plukora.kvs"));
}

TEST(DrivePaths, ComPortsUseThePrefixLinkWhenPresent)
{
    QTemporaryDir prefix;
    const DrivePaths paths(prefix.path());
    // Without a link, port n is ttyS(n-1), so 12 gives ttyS11.
    EXPECT_EQ(paths.comPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(paths.comPortDevice(12), "/dev/ttyS11");
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
    ASSERT_TRUE(QFile::link("/dev/null", prefix.filePath("dosdevices/com3")));
    // The link's own path is returned, not its target /dev/null.
    EXPECT_EQ(paths.comPortDevice(3), prefix.filePath("dosdevices/com3"));
}

} // namespace
} // namespace plukora
