#include "resident/answer_file.h"

#include "platform/format_settings.h"
#include "platform/safe_write.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace plukora {
namespace {

using test::bytesOrMissing;

using testing::ElementsAre;
using testing::IsEmpty;

class AnswerFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_savedFormats = programFormats();
        useTheProgramsFormats();
    }
    void TearDown() override { programFormats() = m_savedFormats; }

    QString folder() const { return dir.path(); }
    QString pathOf(const QString& name) const { return dir.filePath(name); }
    QByteArray contents(const QString& name) const { return bytesOrMissing(pathOf(name)); }
    QStringList entries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
    void put(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    const QDateTime when{QDate(2018, 3, 5), QTime(14, 23, 7, 45)};
    QTemporaryDir dir;

private:
    FormatSettings m_savedFormats;
};

TEST_F(AnswerFileTest, WritesTheFiveLinesInTheCodePageWithCrLf)
{
    struct Case {
        const char* what;
        ScriptAnswer answer;
        const char* file;
        QByteArray bytes;
    };
    const QString setAside = QStringLiteral("c:\\zorvawest\\datecs\\__plukora.failed.20180305-142307045.txt");
    const Case cases[] = {
        {"success", {"A.inp", 0, {}, when, {}}, "A.ans", "0\r\n\r\n05.03.2018 14:23:07:045\r\n\r\nok\r\n"},
        // Windows-1250 has the cedilla forms of s and t, which Romanian text in that code page uses.
        {"failure with a Romanian message",
         {"bon.INP", -111015, QString::fromUtf8("Bonul fiscal nu este închis: sumă greşită, ţară"), when,
          setAside},
         "bon.ans",
         "-111015\r\nBonul fiscal nu este \xEEnchis: sum\xE3 gre\xBAit\xE3, \xFE"
         "ar\xE3\r\n05.03.2018 "
         "14:23:07:045\r\n"
             + setAside.toLatin1() + "\r\nrefused\r\n"},
        {"interrupted, at midnight",
         {"z.Inp", kInterruptedOutcome, QStringLiteral("The program stopped during the run"),
          QDateTime(QDate(2018, 3, 6), QTime(0, 0)), setAside},
         "z.ans",
         "-90000\r\nThe program stopped during the run\r\n06.03.2018\r\n" + setAside.toLatin1()
             + "\r\ninterrupted\r\n"},
        {"line breaks in the message keep five lines",
         {"m.inp", -9004, QStringLiteral("first\r\nsecond\nthird"), when, {}},
         "m.ans",
         "-9004\r\nfirst second third\r\n05.03.2018 14:23:07:045\r\n\r\nscript\r\n"},
        // A code no table row names never reaches line 1: the shop program is told a code it can look
        // up, and the code the driver gave stays readable on line 2.
        {"a code outside the table",
         {"o.inp", 7, QStringLiteral("Odd"), when, {}},
         "o.ans",
         "-90002\r\ncode 7: Odd\r\n05.03.2018 14:23:07:045\r\n\r\nrefused\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnswerFileResult result = writeAnswerFile(folder(), c.answer);
        EXPECT_TRUE(result.written) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.isEmpty());
        EXPECT_EQ(contents(QString::fromLatin1(c.file)), c.bytes);
    }
    EXPECT_THAT(entries(), ElementsAre("A.ans", "bon.ans", "m.ans", "o.ans", "z.ans"));
}

TEST(AnswerFileName, FollowsTheScriptsName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"A.inp", "A.ans"},
        {"b.INP", "b.ans"},
        {"a.b.inp", "a.b.ans"},
        {"noext", "noext.ans"},
        {"x.inp.txt", "x.inp.txt.ans"},
        {".inp", ".ans"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../up.inp", ""},
        {"a\\b.inp", ""},
    };
    for (const auto& [script, answer] : cases)
        EXPECT_EQ(answerFileName(QString::fromLatin1(script)), QString::fromLatin1(answer)) << script;
}

TEST_F(AnswerFileTest, ReplacesAnOlderAnswerWhole)
{
    put(pathOf("A.ans"), "0\r\n\r\nold\r\n\r\n");
    // A reader that has the older answer open keeps reading it whole: the new answer is a new file
    // renamed into place, not the old one cut short and written again.
    QFile reader(pathOf("A.ans"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

#ifdef Q_OS_WIN
    // Windows refuses to replace a file that a reader holds without sharing its deletion, as most
    // programs open files: the writer tries again for a moment, then reports the answer unwritten and
    // leaves the old one whole.
    const AnswerFileResult refused
        = writeAnswerFile(folder(), {"A.INP", -9002, QStringLiteral("late"), when, {}});
    EXPECT_FALSE(refused.written);
    EXPECT_FALSE(refused.reason.isEmpty());
    EXPECT_EQ(contents("A.ans"), "0\r\n\r\nold\r\n\r\n");
    EXPECT_THAT(entries(), ElementsAre("A.ans")) << "no temporary file stays behind";
    // A reader that lets go within that moment costs nothing.
    std::thread letGo([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.close();
    });
    const AnswerFileResult written
        = writeAnswerFile(folder(), {"A.INP", -9002, QStringLiteral("late"), when, {}});
    letGo.join();
    EXPECT_TRUE(written.written) << written.reason.toStdString();
    EXPECT_EQ(contents("A.ans"), "-9002\r\nlate\r\n05.03.2018 14:23:07:045\r\n\r\nlink\r\n");
#else
    ASSERT_TRUE(writeAnswerFile(folder(), {"A.INP", -9002, QStringLiteral("late"), when, {}}).written);
    EXPECT_EQ(contents("A.ans"), "-9002\r\nlate\r\n05.03.2018 14:23:07:045\r\n\r\nlink\r\n");
    EXPECT_EQ(reader.readAll(), "0\r\n\r\nold\r\n\r\n");
#endif
    EXPECT_THAT(entries(), ElementsAre("A.ans"));
}

TEST_F(AnswerFileTest, FailuresAreReportedNotThrown)
{
    // A missing answer folder: nothing is created, and the reason names the folder, in the system's
    // own form (backslashes on Windows).
    const QString missing = pathOf("gone");
    AnswerFileResult result = writeAnswerFile(missing, {"A.inp", 0, {}, when, {}});
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.reason.contains(QDir::toNativeSeparators(missing) + QDir::separator() + "A.ans"))
        << result.reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
    // Named as the settings name the folder, trailing backslash or not, and nothing of this machine's.
    for (const QString& shown :
         {QStringLiteral("c:\\zorvawest\\answers\\"), QStringLiteral("c:\\zorvawest\\answers")}) {
        result = writeAnswerFile(missing + u'/', {"A.inp", 0, {}, when, {}}, shown);
        EXPECT_TRUE(result.reason.startsWith(
            QStringLiteral("The answer file c:\\zorvawest\\answers\\A.ans cannot be written: ")))
            << result.reason.toStdString();
        EXPECT_FALSE(result.reason.contains(missing)) << result.reason.toStdString();
    }

    // A folder in the answer's place: the rename fails, and the temporary file is cleaned up.
    ASSERT_TRUE(QDir(folder()).mkdir("B.ans"));
    result = writeAnswerFile(folder(), {"B.inp", 0, {}, when, {}});
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_THAT(entries(), ElementsAre("B.ans"));
    EXPECT_TRUE(QFileInfo(pathOf("B.ans")).isDir());

    // A script name that would leave the folder.
    result = writeAnswerFile(folder(), {"../A.inp", 0, {}, when, {}});
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder()).dir().filePath("A.ans")));
}

// Another program's file under the first temporary name (left by a crash, or put there on purpose)
// is none of ours: the answer is written under another temporary name, and that file stays as it was.
TEST_F(AnswerFileTest, AFilePlantedUnderTheTemporaryNameStaysAndTheAnswerIsWrittenWhole)
{
    const QString tempName = temporaryNameFor(QStringLiteral("A.ans"));
    put(pathOf(tempName), "someone else's");

    const AnswerFileResult result = writeAnswerFile(folder(), {"A.inp", -9002, "No answer", when, {}});

    EXPECT_TRUE(result.written) << result.reason.toStdString();
    EXPECT_EQ(contents("A.ans"), "-9002\r\nNo answer\r\n05.03.2018 14:23:07:045\r\n\r\nlink\r\n");
    EXPECT_EQ(contents(tempName), "someone else's");
    EXPECT_THAT(entries(), ElementsAre(tempName, "A.ans"));
}

TEST_F(AnswerFileTest, PlantedLinksAreReplacedNotFollowed)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links are planted with the POSIX call; Windows has shortcuts, which are plain files";
#endif
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    const QString absent = elsewhere.filePath("absent");
    put(victim, "precious");
    // The first temporary name tried is fixed by the answer's name; the test plants under it.
    const QString tempName = temporaryNameFor(QStringLiteral("A.ans"));
    const struct {
        const char* what;
        QString linkName;
        QString target;
    } cases[] = {
        {"link under the answer name", "A.ans", victim},
        {"link under the temporary name", tempName, victim},
        {"dangling link under the answer name", "A.ans", absent},
        {"dangling link under the temporary name", tempName, absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : entries())
            QFile::remove(pathOf(name));
        ASSERT_TRUE(QFile::link(c.target, pathOf(c.linkName)));

        const AnswerFileResult result = writeAnswerFile(folder(), {"A.inp", 0, {}, when, {}});
        EXPECT_TRUE(result.written) << result.reason.toStdString();
        QFile victimFile(victim);
        ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(victimFile.readAll(), "precious");
        EXPECT_FALSE(QFileInfo::exists(absent));
        EXPECT_FALSE(QFileInfo(pathOf("A.ans")).isSymLink());
        EXPECT_EQ(contents("A.ans"), "0\r\n\r\n05.03.2018 14:23:07:045\r\n\r\nok\r\n");
        // A link under the temporary name was never ours: another name was drawn, and the link stays.
        if (c.linkName == tempName)
            EXPECT_THAT(entries(), ElementsAre(tempName, "A.ans"));
        else
            EXPECT_THAT(entries(), ElementsAre("A.ans"));
    }
}

TEST_F(AnswerFileTest, TheTemporaryNameFitsWhereverTheAnswersNameFits)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a Windows path is shorter than one Linux file name of 255 bytes";
#endif
    // The longest names a Linux file system takes: 255 bytes for the answer, in one and two-byte
    // characters.
    for (const QString& base : {QString(251, u'a'), QString(125, QChar(0x0103)) + u'b'}) {
        const QString script = base + QStringLiteral(".inp");
        const QString answerName = answerFileName(script);
        ASSERT_EQ(QFile::encodeName(answerName).size(), 255);
        const AnswerFileResult result = writeAnswerFile(folder(), {script, 0, {}, when, {}});
        EXPECT_TRUE(result.written) << result.reason.toStdString();
        EXPECT_EQ(contents(answerName), "0\r\n\r\n05.03.2018 14:23:07:045\r\n\r\nok\r\n");
        EXPECT_THAT(entries(), ElementsAre(answerName)) << "no temporary file stays behind";
        QFile::remove(pathOf(answerName));
    }
}

} // namespace
} // namespace plukora
