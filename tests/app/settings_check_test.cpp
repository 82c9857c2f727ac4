// The settings file's mistakes told in the log at start-up, through the real window: each line names
// the key and the line, and the values read stay what the reader made of them.
#include "settings/settings_check.h"
#include "tests/app/window_fixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

// A line built here has its value in the column where it is read, so the rows about wrong columns
// spell their bytes out by hand. Pass "\n" as end for a line closed by LF alone.
QByteArray line(const char* key, const char* value, const char* end = "\r\n")
{
    return settingsLine(key, value, end);
}

// Serial mode: the window starts without running START, so the log holds the settings' lines alone.
const QByteArray kSerialMode = line("sscaredude", "1");

// One settings file and what the window must make of it. The text is the whole file as bytes, so
// it can hold tabs, stray marks or misplaced values. An empty logLines demands an empty log, while
// a key left out of values is simply not checked.
struct Case {
    const char* name;
    QByteArray text;
    std::vector<const char*> logLines; // after the time, "05.03.2018 14:23:07:045 = "
    std::vector<std::pair<const char*, const char*>> values; // key, what the window holds for it
};

// WindowTest is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base and make the class ambiguous.
class SettingsCheckWindowTest : public WindowTest, public testing::WithParamInterface<Case> {
protected:
    // What the window took for a key: the field it fills, or the setting itself where none shows it.
    QString shown(const QString& key) const
    {
        const TPlukora& w = *window;
        if (key == u"sscom")
            return w.ed_COMPort->text();
        if (key == u"ssbaud")
            return w.ed_BaudRate->text();
        // Joins the folder field and the script path held by the device, so one expected string
        // covers both. For "c:\data" that is "c:\data|c:\data__plukora.txt": nothing is put
        // between folder and file name.
        if (key == u"ssfiledir")
            return w.Edit2->text() + u'|' + w.device.plukora_filename;
        if (key == u"ssip1")
            return w.registerSlots[0].ipField->text();
        // The last character is the slot counted from 1, while registerSlots counts from 0, so
        // ssport4 reads registerSlots[3]. A key passed here must end in its slot number.
        if (key.startsWith(u"ssport"))
            return w.registerSlots[key.back().digitValue() - 1].portField->text();
        if (key == u"ssk1")
            return w.registerSlots[0].checkBox->isChecked() ? "ticked" : "unticked";
        // Pairs the stored mode with the screen it led to. isVisible() is true only once the
        // window itself is shown, so this needs start() to have run.
        if (key == u"sscaredude")
            return w.settings.sscaredude + (w.Panel1->isVisible() ? "|LAN screen" : "|serial screen");
        if (key == u"ssanswers")
            return w.settings.ssanswers;
        // Records a failure without stopping the test, so a row with a mistyped key fails even
        // where the value it expects is empty.
        ADD_FAILURE() << "no field for " << key.toStdString();
        return {};
    }
    // Memo2 holds a line break in front of its first entry, so "\nA\nB" splits into "", "A" and
    // "B"; the empty first piece is checked and taken off, which leaves one string per log line.
    QStringList memoLines() const
    {
        QStringList lines = window->Memo2->toPlainText().split(u'\n');
        // An empty log still splits into one empty string, which stands for no entries at all.
        if (lines == QStringList{QString()})
            return {};
        EXPECT_EQ(lines.takeFirst(), QString());
        return lines;
    }
};

// Compares the log as a whole list, so an extra, missing or reordered line fails as surely as a
// wrong word, then reads the listed values back through shown().
TEST_P(SettingsCheckWindowTest, LogsEachMistakeAndReadsTheValuesAsBefore)
{
    // The file has to be on the drive before start(), because the window takes its settings while
    // it starts up.
    writeSettingsBytes(GetParam().text);
    start();
    QStringList expected;
    // Every expected entry carries the same time, so the test holds only while the window's clock
    // stands still at that moment.
    for (const char* text : GetParam().logLines)
        expected << QStringLiteral("05.03.2018 14:23:07:045 = ") + QString::fromUtf8(text);
    EXPECT_EQ(memoLines(), expected);
    // EXPECT goes on after a wrong value, so one run names each key that was misread.
    for (const auto& [key, value] : GetParam().values)
        EXPECT_EQ(shown(QString::fromLatin1(key)), QString::fromUtf8(value)) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsCheckWindowTest,
    testing::Values(
        Case{"clean_file_says_nothing",
             kSerialMode + line("ssip1", "192.168.1.101") + line("ssport1", "3999") + line("ssk1", "D")
                 + line("sscom", "2") + line("ssbaud", "9600") + line("ssfiledir", "c:\\zorvawest\\datecs\\")
                 + line("ssanswers", "c:\\zorvawest\\answers\\") + "\r\n",
             {},
             {{"ssip1", "192.168.1.101"}, {"ssport1", "3999"}, {"sscom", "2"}, {"ssbaud", "9600"}}},
        Case{"unknown_keys",
             kSerialMode + line("ssanwsers", "c:\\answers\\") + line("SSCOM", "3") + line("ssip7", "10.0.0.7")
                 + line("colour", "blue"),
             {"c:\\plukora\\plukora.kvs line 2: the key \"ssanwsers\" is not known, and the line is ignored; "
              "did you mean \"ssanswers\"?",
              "c:\\plukora\\plukora.kvs line 3: the key \"SSCOM\" is not known, and the line is ignored; did "
              "you mean \"sscom\"?",
              "c:\\plukora\\plukora.kvs line 4: the key \"ssip7\" is not known, and the line is ignored",
              "c:\\plukora\\plukora.kvs line 5: the key \"colour\" is not known, and the line is ignored"},
             {{"ssanswers", ""}, {"sscom", "1"}}},
        Case{
            "value_in_the_wrong_column",
            kSerialMode + "ssip1       192.168.1.5\r\n" + "ssfiledir\tc:\\data\\\r\n"
                + "ssport1\t\t\t\t\t\t3999\r\n",
            {"c:\\plukora\\plukora.kvs line 2: the value of \"ssip1\" starts in column 13, but values start "
             "in "
             "column 15 (columns 13 and 14 are not read); ssip1 is read as \"2.168.1.5\"",
             "c:\\plukora\\plukora.kvs line 3: the value of \"ssfiledir\" starts in column 11 after a tab, "
             "but "
             "values start in column 15 (columns 13 and 14 are not read, and a tab is one column); the key "
             "is "
             "read as \"ssfiledir\\tc:\", which is no key, and the line is ignored",
             "c:\\plukora\\plukora.kvs line 4: the value of \"ssport1\" starts in column 14 after a tab, but "
             "values start in column 15 (columns 13 and 14 are not read, and a tab is one column); ssport1 "
             "is "
             "read as \"999\""},
            {{"ssip1", "2.168.1.5"},
             {"ssfiledir", "c:\\zorvawest\\datecs\\|c:\\zorvawest\\datecs\\__plukora.txt"},
             {"ssport1", "999"}}},
        Case{
            "numbers_that_are_none",
            kSerialMode + line("sscom", "COM1") + line("ssbaud", "") + line("ssport2", "39 99")
                + line("ssport3", "") + line("ssport4", "-12"),
            {"c:\\plukora\\plukora.kvs line 2: sscom \"COM1\" is not a whole number; opening the serial link "
             "stops with the error box \"'COM1' is not a valid integer value.\"",
             "c:\\plukora\\plukora.kvs line 3: ssbaud is empty, not a whole number; opening the serial link "
             "stops with the error box \"'' is not a valid integer value.\"",
             "c:\\plukora\\plukora.kvs line 4: ssport2 \"39 99\" is not a whole number; START stops at slot "
             "2 "
             "with the error box \"'39 99' is not a valid integer value.\" while the slot is ticked"},
            {{"sscom", "COM1"}, {"ssbaud", ""}, {"ssport2", "39 99"}, {"ssport4", "-12"}}},
        Case{"folders_without_backslash",
             kSerialMode + line("ssfiledir", "c:\\data") + line("ssanswers", "c:\\answers"),
             {"c:\\plukora\\plukora.kvs line 2: ssfiledir \"c:\\data\" does not end with \"\\\": the service "
              "looks for scripts as \"c:\\data*.inp\" in the folder \"c:\\\", which it locks, and runs them "
              "as "
              "\"c:\\data__plukora.txt\"",
              "c:\\plukora\\plukora.kvs line 3: ssanswers \"c:\\answers\" does not end with \"\\\": the "
              "answer "
              "files go into the folder \"c:\\answers\\\" all the same"},
             {{"ssfiledir", "c:\\data|c:\\data__plukora.txt"}, {"ssanswers", "c:\\answers"}}},
        Case{"empty_line_ends_the_settings",
             kSerialMode + line("sscom", "3") + "\r\n" + "\r\n" + line("ssbaud", "9600")
                 + line("sscaredude", "2"),
             {"c:\\plukora\\plukora.kvs line 3: an empty line ends the settings: \"ssbaud\" on line 5 and "
              "every "
              "line after it are not read"},
             {{"sscom", "3"}, {"ssbaud", "115200"}, {"sscaredude", "1|serial screen"}}},
        Case{"blank_lines_at_the_end_say_nothing",
             kSerialMode + line("sscom", "3") + "\r\n\r\n   \r\n",
             {},
             {{"sscom", "3"}}},
        // The mark no longer spoils the first key: serial mode is read, and the rest is UTF-8.
        Case{"byte_order_mark",
             "\xEF\xBB\xBF" + kSerialMode + line("ssfiledir", "c:\\ma\xC8\x99ini\\"),
             {"c:\\plukora\\plukora.kvs starts with a UTF-8 byte-order mark, and is read as UTF-8"},
             {{"sscaredude", "1|serial screen"},
              {"ssfiledir", "c:\\ma\xC8\x99ini\\|c:\\ma\xC8\x99ini\\__plukora.txt"}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SettingsCheck, NearestKeyOnlyWhenOneIsClose)
{
    // An empty second string means no suggestion. "ssk9" is one character away from several slot
    // keys, such as ssk1 and ssk2, so none is nearest; "baud" lacks two letters and is still close
    // enough.
    const std::pair<const char*, const char*> cases[] = {
        {"ssanwsers", "ssanswers"},
        {"SSCOM", "sscom"},
        {"sstimr", "sstimer"},
        {"ssfildir", "ssfiledir"},
        {"ssport", ""}, // ssport1 to ssport6 alike
        {"ssk9", ""},
        {"baud", "ssbaud"},
        {"colour", ""},
    };
    for (const auto& [key, nearest] : cases)
        EXPECT_EQ(nearestSettingsKey(QString::fromLatin1(key)), QString::fromLatin1(nearest)) << key;
}

// ElementsAre with one entry also demands that there is just one finding, so the keys after the
// first ignored one must not add findings of their own.
TEST(SettingsCheck, EachWayOfEndingTheSettingsNamesTheFirstKeyIgnored)
{
    using testing::ElementsAre;
    using testing::Field;
    const QByteArray first = line("sscom", "3");
    const QByteArray after = "\r\n" + line("sswake", "D");
    EXPECT_THAT(
        checkSettingsText(first + "\x1a" + after),
        ElementsAre(SettingsFinding{2, "sswake",
                                    "a Ctrl-Z at the start of the line ends the settings: \"sswake\" on "
                                    "line 3 and every line after it are not read"}));
    EXPECT_THAT(checkSettingsText(first + "\rssbaud        9600" + after),
                ElementsAre(Field(&SettingsFinding::key, QString("ssbaud"))));
    // An empty line ended by LF alone ends nothing, and a Ctrl-Z with nothing behind it is the old end mark.
    EXPECT_THAT(checkSettingsText(line("sscom", "3", "\n") + "\n" + line("sswake", "D", "\n")),
                testing::IsEmpty());
    EXPECT_THAT(checkSettingsText(first + "\x1a"), testing::IsEmpty());
}

TEST(SettingsCheck, FindingLinesStopAtTheCapAndCountTheRest)
{
    // Numbers the findings from 1, so each has its own line and text and the checks below can tell
    // which one ended up where.
    const auto findings = [](int count) {
        std::vector<SettingsFinding> made;
        for (int n = 1; n <= count; ++n)
            made.push_back({n, QStringLiteral("k%1").arg(n), QStringLiteral("finding %1").arg(n)});
        return made;
    };
    const int cap = int(kSettingsFindingsTold);
    EXPECT_TRUE(settingsFindingLines({}).isEmpty());
    // Exactly as many findings as the cap are all listed, with no closing line about the rest.
    const QStringList full = settingsFindingLines(findings(cap));
    ASSERT_EQ(full.size(), cap);
    EXPECT_EQ(full.back(), QStringLiteral("c:\\plukora\\plukora.kvs line %1: finding %1").arg(cap));
    // Three findings over the cap give one line more than the cap: the listed ones, then the count
    // of those left out.
    const QStringList over = settingsFindingLines(findings(cap + 3));
    ASSERT_EQ(over.size(), cap + 1);
    // The closing line is added after the last listed finding and does not take its place.
    EXPECT_EQ(over[cap - 1], full.back());
    EXPECT_EQ(over.back(), QStringLiteral("c:\\plukora\\plukora.kvs: 3 more findings are not listed"));
}

} // namespace
} // namespace plukora::test
