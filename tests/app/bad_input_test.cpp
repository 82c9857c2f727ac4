// Damaged settings files at start-up, on the real window with real files in a temporary prefix: the
// program always starts, keeps the values it could read, falls back to its defaults for the rest and
// never changes or removes the file.
#include "settings/settings_check.h"
#include "settings/settings_file.h"
#include "tests/app/window_fixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {
namespace {

// Bytes of every value except the three that end a line or the settings (LF, CR, Ctrl-Z).
QByteArray binaryLine(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const char c = static_cast<char>(random.bounded(256));
        if (c != '\n' && c != '\r' && c != '\x1A')
            bytes += c;
    }
    return bytes;
}

QByteArray utf16Le(const QString& text, bool withMark)
{
    QByteArray bytes = withMark ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

struct Damage {
    const char* name;
    QByteArray bytes;
    // What the COM-port and "File directory:" fields show after start-up.
    QString comPort;
    QString fileDirectory;
};

const QString kDefaultCom = QStringLiteral("1");
const QString kDefaultDirectory = QStringLiteral("c:\\zorvawest\\datecs\\");

std::vector<Damage> damagedFiles()
{
    const QByteArray good = settingsLine("sscom", "7");
    return {
        {"binary_line_before_a_good_one", binaryLine(4000, 1) + "\r\n" + good, "7", kDefaultDirectory},
        {"binary_only", binaryLine(4000, 2), kDefaultCom, kDefaultDirectory},
        {"nul_inside_the_key", settingsLine(QByteArray("ss\0com", 6), "7"), kDefaultCom, kDefaultDirectory},
        {"nul_after_the_value", settingsLine("sscom", QByteArray("7\0\0", 3)), "7", kDefaultDirectory},
        {"nul_inside_the_value",
         settingsLine("sscom", QByteArray("7\0"
                                          "8",
                                          3)),
         QString::fromUtf16(u"7\u00008", 3), kDefaultDirectory},
        {"no_final_line_end", settingsLine("sscom", "7", ""), "7", kDefaultDirectory},
        {"megabyte_line_before_a_good_one", QByteArray(1 << 20, 'q') + "\r\n" + good, "7", kDefaultDirectory},
        {"megabyte_value_cut_to_its_width", settingsLine("ssfiledir", "c:\\in\\" + QByteArray(1 << 20, 'd')),
         kDefaultCom, "c:\\in\\" + QString(24, u'd')},
        {"keys_in_wrong_case", settingsLine("SSCOM", "7") + settingsLine("SsFileDir", "c:\\x\\"), kDefaultCom,
         kDefaultDirectory},
        {"value_with_inner_spaces", settingsLine("ssfiledir", "  c:\\my shop\\in box\\  "), kDefaultCom,
         "c:\\my shop\\in box\\"},
        {"utf16_with_mark", utf16Le(QString::fromLatin1(good), true), kDefaultCom, kDefaultDirectory},
        {"utf16_without_mark", utf16Le(QString::fromLatin1(good), false), kDefaultCom, kDefaultDirectory},
        {"ctrl_z_ends_the_settings",
         settingsLine("sscom", "7") + "\x1A" + settingsLine("ssfiledir", "c:\\x\\"), "7", kDefaultDirectory},
    };
}

class DamagedSettings : public WindowTest, public testing::WithParamInterface<Damage> { };

TEST_P(DamagedSettings, StartsWithWhatCouldBeReadAndLeavesTheFileAlone)
{
    // LAN programming mode: start-up opens no link, so only the settings decide what is shown.
    const Damage& damage = GetParam();
    const QByteArray bytes = settingsLine("sscaredude", "2") + damage.bytes;
    writeSettingsBytes(bytes);

    TPlukora& w = start();

    EXPECT_EQ(w.ed_COMPort->text(), damage.comPort);
    EXPECT_EQ(w.Edit2->text(), damage.fileDirectory);
    EXPECT_THAT(desktop.boxTexts(), testing::IsEmpty());
    QFile file(paths().toNative(QString::fromLatin1(kSettingsFilePath)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedSettings, testing::ValuesIn(damagedFiles()),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

using SettingsAtStart = WindowTest;

TEST_F(SettingsAtStart, ADirectoryInPlaceOfTheFileGivesTheDefaultsQuietly)
{
    const QString path = paths().toNative(QString::fromLatin1(kSettingsFilePath));
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));

    TPlukora& w = start(); // resident mode by default: the recording driver opens the link

    EXPECT_EQ(w.ed_COMPort->text(), kDefaultCom);
    EXPECT_EQ(w.Edit2->text(), kDefaultDirectory);
    EXPECT_THAT(desktop.boxTexts(), testing::IsEmpty());
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
}

TEST_F(SettingsAtStart, APipeInPlaceOfTheFileGivesTheDefaultsWithoutWaitingForAWriter)
{
    const QString path = paths().toNative(QString::fromLatin1(kSettingsFilePath));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);

    TPlukora& w = start(); // would wait for ever if the pipe were opened

    EXPECT_EQ(w.ed_COMPort->text(), kDefaultCom);
    EXPECT_THAT(desktop.boxTexts(), testing::IsEmpty());
}

TEST_F(SettingsAtStart, AFileWithoutReadPermissionIsReadWhenTheUserMayAndSkippedWhenNot)
{
    writeSettingsBytes(settingsLine("sscaredude", "2") + settingsLine("sscom", "7"));
    const QString path = paths().toNative(QString::fromLatin1(kSettingsFilePath));
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);

    TPlukora& w = start();

    // The superuser reads whatever the permissions say; anyone else gets the defaults.
    EXPECT_EQ(w.ed_COMPort->text(), geteuid() == 0 ? QStringLiteral("7") : kDefaultCom);
    EXPECT_THAT(desktop.boxTexts(), testing::IsEmpty());
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(SettingsAtStart, TenMegabytesOfJunkAreReadThroughInGoodTime)
{
    // Lines of junk with LF ends, so that nothing stops the reading early, and one good line last.
    QByteArray junk = binaryLine(10 << 20, 3);
    for (qsizetype at = 200; at < junk.size(); at += 201)
        junk[at] = '\n';
    writeSettingsBytes(settingsLine("sscaredude", "2") + junk + "\n" + settingsLine("sscom", "9"));

    QElapsedTimer clock;
    clock.start();
    TPlukora& w = start();

    EXPECT_EQ(w.ed_COMPort->text(), "9");
    EXPECT_LT(clock.elapsed(), 30'000); // about a second on a busy machine
    EXPECT_THAT(desktop.boxTexts(), testing::IsEmpty());
    // Each junk line is an unknown key; the log lists the first ones and counts the rest.
    const QStringList told = w.Memo2->toPlainText().split(u'\n').filter(QStringLiteral("plukora.kvs"));
    ASSERT_EQ(size_t(told.size()), kSettingsFindingsTold + 1) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told.back().endsWith(QStringLiteral("more findings are not listed")))
        << told.back().toStdString();
}

} // namespace
} // namespace plukora::test
