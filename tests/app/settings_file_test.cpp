/*
 * Checks how settings text turns into a Settings value: lines are cut by column, keys matched
 * exactly, and values laid over the defaults. A table of small texts goes through
 * applySettingsText, each row naming the one field to look at afterwards; separate tests cover
 * numbered slot keys, the defaults and paths that cannot be read as a file. Each parse returns a
 * fresh Settings, so a field that no line set still holds its default, and several expectations
 * rely on that.
 */
#include "settings/settings_file.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora {
namespace {

// A settings line with the key in columns 1-12 and the value from column 15.
QByteArray line(const char* key, const char* value, const char* end = "\r\n")
{
    return test::settingsLine(key, value, end);
}

struct Case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    QByteArray text;
    // A pointer to member, so one test body can check whichever field a row is about.
    QString Settings::*field;
    QString expected;
};

// The "Lines" prefix given at instantiation keeps these tests in a suite apart from the plain
// SettingsText tests below; googletest refuses one suite with two fixture classes.
class SettingsText : public testing::TestWithParam<Case> { };

TEST_P(SettingsText, GivesTheFieldItsValue)
{
    const Settings settings = applySettingsText(GetParam().text);
    EXPECT_EQ(settings.*GetParam().field, GetParam().expected);
}

// Rows expecting 1 for sscom, 4 for sscaredude or 115200 for ssbaud where the text says otherwise
// show a line that was not taken, as those are the defaults. An empty result differs: "sscaredude
// 2" has its 2 in column 13, before the value starts, so the field is set to empty instead of
// keeping 4. Width is cut before trimming: two spaces and 28 characters fill the 30 columns of
// ssanswers, so the path ends at "prog".
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsText,
    testing::Values(
        Case{"plain", line("sscom", "3"), &Settings::sscom, "3"},
        Case{"key_and_value_trimmed", QByteArray(" \tsscom \x01   zz \x02 7\t\r\n"), &Settings::sscom, "7"},
        Case{"value_in_columns_13_14_only", QByteArray("sscaredude  2\r\n"), &Settings::sscaredude, ""},
        Case{"key_alone", QByteArray("sscaredude\r\n"), &Settings::sscaredude, ""},
        Case{"value_cut_to_width", line("ssfiledir", "c:\\a\\very\\long\\directory\\name\\that\\goes\\on\\"),
             &Settings::ssfiledir, "c:\\a\\very\\long\\directory\\name\\"},
        Case{"width_10", line("ssbaud", "12345678901234"), &Settings::ssbaud, "1234567890"},
        Case{"keys_are_case_sensitive", line("SSCOM", "9"), &Settings::sscom, "1"},
        Case{"last_occurrence_wins", line("sscom", "4") + line("sscom", "5"), &Settings::sscom, "5"},
        Case{"empty_crlf_line_ends_settings", line("sscom", "4") + "\r\n" + line("sscaredude", "2"),
             &Settings::sscaredude, "4"},
        Case{"empty_lf_line_does_not", line("sscom", "4", "\n") + "\n" + line("sscaredude", "2", "\n"),
             &Settings::sscaredude, "2"},
        Case{"lone_cr_is_dropped", QByteArray("sscom   \r      8\r\n"), &Settings::sscom, "8"},
        Case{"line_starting_with_cr_ends_settings", QByteArray("\r") + line("sscom", "4"), &Settings::sscom,
             "1"},
        Case{"ctrl_z_ends_the_line", QByteArray("sscom         6\x1a") + line("ssbaud", "9600"),
             &Settings::ssbaud, "9600"},
        Case{"ctrl_z_cuts_the_value",
             QByteArray("sscom         6\x1a"
                        "5\r\n"),
             &Settings::sscom, "6"},
        Case{"ctrl_z_at_line_start_ends_settings", line("sscom", "4") + "\x1a" + line("ssbaud", "9600"),
             &Settings::ssbaud, "115200"},
        Case{"utf8_bom_first_key_read",
             QByteArray("\xEF\xBB\xBF") + line("sscom", "4") + line("ssbaud", "9600"), &Settings::sscom, "4"},
        Case{"lines_after_the_bom_line_read",
             QByteArray("\xEF\xBB\xBF") + line("sscom", "4") + line("ssbaud", "9600"), &Settings::ssbaud,
             "9600"},
        // After the mark the text is UTF-8; without it the same bytes are two letters of the code page.
        Case{"utf8_after_the_bom", QByteArray("\xEF\xBB\xBF") + line("ssfiledir", "c:\\ma\xC8\x99ini\\"),
             &Settings::ssfiledir, QString::fromUtf8("c:\\ma\xC8\x99ini\\")},
        Case{"utf8_without_the_bom_is_ansi", line("ssfiledir", "c:\\ma\xC8\x99ini\\"), &Settings::ssfiledir,
             QString::fromUtf8("c:\\ma\xC4\x8C\xE2\x84\xA2ini\\")},
        Case{"ansi_code_page", line("ssfiledir", "c:\\ma\xBAini\\"), &Settings::ssfiledir,
             QString::fromUtf8("c:\\ma\xC5\x9Fini\\")},
        Case{"no_final_line_break", line("sscom", "2", ""), &Settings::sscom, "2"},
        Case{"empty_value_is_stored", line("ssfiledir", ""), &Settings::ssfiledir, ""},
        Case{"answers_width_30_trimmed", line("ssanswers", "  c:\\answers\\for\\the\\shop\\program\\x"),
             &Settings::ssanswers, "c:\\answers\\for\\the\\shop\\prog"},
        Case{"answers_key_exact", line("ssAnswers", "c:\\a\\"), &Settings::ssanswers, ""},
        Case{"wake_width_10_trimmed", line("sswake", " D        Z"), &Settings::sswake, "D"},
        Case{"wake_key_exact", line("sswake2", "D"), &Settings::sswake, ""},
        Case{"parallel_width_10_trimmed", line("ssparallel", " D        Z"), &Settings::ssparallel, "D"},
        // A whole path, up to 100 characters, outside every drive too.
        Case{"metrics_a_long_path", line("ssmetrics", "/var/lib/prometheus/node-exporter/plukora.prom"),
             &Settings::ssmetrics, "/var/lib/prometheus/node-exporter/plukora.prom"},
        Case{"metrics_width_100", line("ssmetrics", (QByteArray(100, 'm') + "xyz").constData()),
             &Settings::ssmetrics, QString(100, u'm')}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Key number n fills index n - 1, so ssip6 lands in ssip[5]. The ssip7 and ssip0 lines lie outside
// the slots 1 to 6 and must change none of them.
TEST(SettingsText, SlotKeysFillTheirSlots)
{
    const Settings settings = applySettingsText(
        line("ssip1", "10.0.0.1") + line("ssport1", "3999") + line("ssk1", "D")
        + line("ssip6", "192.168.100.200:99") + line("ssk3", "d") + line("ssip7", "x") + line("ssip0", "y"));
    EXPECT_EQ(settings.ssip[0], "10.0.0.1");
    EXPECT_EQ(settings.ssport[0], "3999");
    EXPECT_EQ(settings.ssk[0], "D");
    EXPECT_EQ(settings.ssip[5], "192.168.100.200"); // 15 columns: ":99" is cut
    // The lower-case d is stored as written, not folded to D.
    EXPECT_EQ(settings.ssk[2], "d");
    for (int n : {1, 2, 3, 4})
        EXPECT_TRUE(settings.ssip[n].isEmpty()) << n;
}

TEST(SettingsText, DefaultsAndEmptyFiles)
{
    // The second text opens with an empty CR LF line, which ends the settings, so its sscaredude 2
    // is never reached and 4 remains.
    for (const QByteArray& text : {QByteArray(), QByteArray("\r\n") + line("sscaredude", "2")}) {
        const Settings settings = applySettingsText(text);
        EXPECT_EQ(settings.sscom, "1");
        EXPECT_EQ(settings.ssbaud, "115200");
        EXPECT_EQ(settings.ssfiledir, "c:\\zorvawest\\datecs\\");
        EXPECT_EQ(settings.sstimer, "5000");
        EXPECT_EQ(settings.ssresident, "D");
        EXPECT_EQ(settings.sscaredude, "4");
    }
}

TEST(SettingsFile, UnreadableFileIsSkipped)
{
    QTemporaryDir dir;
    // Asserted, because without the folder the second path would merely be another missing file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("plukora.kvs")); // a folder of that name
    for (const QString& path : {dir.filePath("missing.kvs"), dir.filePath("plukora.kvs")}) {
        const Settings settings = readSettingsFile(path);
        EXPECT_EQ(settings.sscaredude, "4") << path.toStdString();
    }
}

} // namespace
} // namespace plukora
