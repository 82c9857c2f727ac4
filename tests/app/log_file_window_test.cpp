// The operator log's copy on disk, and the answer folder's field, through the real window.
#include "tests/app/window_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class LogFileWindowTest : public WindowTest {
protected:
    QString logPath() const { return paths().toNative(QStringLiteral("c:\\plukora\\plukora.log")); }
    QStringList logFileLines() const { return linesOrMissing(logPath()); }
    // The memo's lines after the empty one it starts with.
    QStringList memoLines() const
    {
        QStringList lines = window->Memo2->toPlainText().split(u'\n');
        EXPECT_EQ(lines.takeFirst(), QString());
        return lines;
    }
    // Starts in resident mode with a link that will not open: START logs the failed open.
    void startWithDeadLink()
    {
        writeSettings({{"sscaredude", "4"}});
        driver.setResult("open_Connection", -5);
        driver.lastError = u"Portul COM nu răspunde";
        start();
    }
};

TEST_F(LogFileWindowTest, FileHoldsTheMemosLinesDatedAndKeepsThemAcrossARestart)
{
    startWithDeadLink();
    window->device.log.appendLine(QStringLiteral("two\nlines"));
    desktop.clock = desktop.clock.addSecs(1);
    window->btn_OpenConnectionClick(window->btn_OpenConnection);

    const QString memoLine = QString::fromUtf8("05.03.2018 14:23:07 = -5 = Portul COM nu răspunde");
    ASSERT_THAT(memoLines(),
                ElementsAre(memoLine, "two", "lines",
                            QString::fromUtf8("05.03.2018 14:23:08 = -5 = Portul COM nu răspunde")));
    QStringList firstRun;
    for (const QString& line : logFileLines()) {
        firstRun << line;
        EXPECT_EQ(line.left(26), line.startsWith(u"2018-03-05 14:23:08") ? "2018-03-05 14:23:08.045 | "
                                                                         : "2018-03-05 14:23:07.045 | ");
    }
    QStringList undated;
    for (const QString& line : firstRun)
        undated << line.mid(26);
    EXPECT_EQ(undated, memoLines());

    // A second run of the program appends to the same file.
    window.reset();
    desktop.clock = desktop.clock.addSecs(60);
    start();
    ASSERT_THAT(memoLines(),
                ElementsAre(QString::fromUtf8("05.03.2018 14:24:08 = -5 = Portul COM nu răspunde")));
    EXPECT_EQ(logFileLines(), firstRun + QStringList{"2018-03-05 14:24:08.045 | " + memoLines()[0]});
}

TEST_F(LogFileWindowTest, ALogFileThatCannotBeWrittenStopsNothing)
{
    // A folder where the file should be: the first line cannot be written there, for any account.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    startWithDeadLink();

    EXPECT_THAT(memoLines(),
                ElementsAre(QString::fromUtf8("05.03.2018 14:23:07 = -5 = Portul COM nu răspunde")));
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(window->Timer1->enabled()) << "START went on to start the service";

    // The service goes on: the next tick tries the link again, and opens it.
    driver.setResult("open_Connection", 0);
    driver.calls.clear();
    emit window->Timer1->timeout();
    EXPECT_THAT(driver.calls, testing::Contains("open_Connection()"));
    EXPECT_TRUE(window->Timer1->enabled());
    EXPECT_THAT(desktop.boxes, IsEmpty());
    // The folder was no log file: set aside whole, and the lines went to a fresh file.
    EXPECT_TRUE(QFileInfo(logPath()).isFile());
    EXPECT_THAT(QDir(QFileInfo(logPath()).path()).entryList({"plukora.log.folder.*"}, QDir::Dirs),
                testing::SizeIs(1));
}

TEST_F(LogFileWindowTest, AnswerFolderFieldShowsTheSetting)
{
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        const char* shown;
    } cases[] = {
        {"set", {{"ssanswers", "c:\\zorvawest\\answers\\"}}, "c:\\zorvawest\\answers\\"},
        {"not set", {}, "c:\\temp\\"},
        {"set empty", {{"ssanswers", ""}}, "c:\\temp\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray text = settingsLine("sscaredude", "1");
        for (const auto& [key, value] : c.settings)
            text += settingsLine(key, value);
        writeSettingsBytes(text);
        start();
        EXPECT_EQ(window->Edit4->text(), QString::fromLatin1(c.shown));
        EXPECT_FALSE(window->Edit4->isEnabled());
        window.reset();
    }
}

} // namespace
} // namespace plukora::test
