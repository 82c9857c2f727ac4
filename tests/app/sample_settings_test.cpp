// The sample settings file that the Windows package puts beside plukora.exe, read as the program reads
// c:\plukora\plukora.kvs once it is copied there: the check finds nothing to tell, every line is read
// (CR LF, no empty line that would end the settings early), and it starts nothing by itself.
#include "settings/settings_check.h"

#include <QFile>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

TEST(SampleSettingsTest, ReadsWithoutAFindingAndStartsNothingByItself)
{
    QFile file(QStringLiteral(PLUKORA_SAMPLE_SETTINGS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Notepad and the reader both want CR LF: a bare LF would run two lines into one key.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));

    const CheckedSettings read = readCheckedSettingsFile(QStringLiteral(PLUKORA_SAMPLE_SETTINGS));
    std::vector<std::string> findings;
    for (const SettingsFinding& finding : read.findings)
        findings.push_back(settingsFindingText(finding).toStdString());
    EXPECT_THAT(findings, testing::IsEmpty());
    // The serial screen, where nothing runs until the operator asks: not the resident service that
    // the defaults start on COM 1, nor START to registers nobody named.
    EXPECT_EQ(read.settings.sscaredude, u"3");
    EXPECT_EQ(read.settings.sscom, u"1");
    EXPECT_EQ(read.settings.ssbaud, u"115200");
    EXPECT_EQ(read.settings.ssfiledir, u"c:\\zorvawest\\datecs\\");
    for (const QString& tick : read.settings.ssk)
        EXPECT_NE(tick, u"D");
}

} // namespace
} // namespace plukora::test
