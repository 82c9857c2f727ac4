// Bad input at the serial screen's doors, on the real window with the recording driver and desktop and
// real files in a temporary prefix: COM-port and baud-rate texts that are no number or no port, script
// files that are binary, huge, empty, wide or a folder, and a watched folder that goes away.
#include "platform/enabled_timer.h"
#include "platform/folder_lock.h"
#include "tests/resident/serial_fixture.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plukora::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

const QString kWatched = QStringLiteral("c:\\zorvawest\\datecs\\");

// Field texts: those that are no whole number of 32 bits, and those that are but name no port.
const char* const kNotANumber[] = {"", "99999999999", "COM1", " 1", "1 ", "3.5", "+", "1e3"};
const char* const kNoSuchPort[] = {"-1", "0", "65536", "2147483647"};

QString conversionBox(const char* text)
{
    return QStringLiteral("'%1' is not a valid integer value.").arg(QString::fromLatin1(text));
}

QByteArray binaryBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

// "56" and "69,X" as UTF-16 LE without a byte-order mark.
const QByteArray kWideNoMark("5\0"
                             "6\0\r\0\n\0"
                             "6\0"
                             "9\0,\0X\0",
                             16);

class BadInput : public SerialWindowTest {
protected:
    QString native(const QString& windowsPath) const { return paths().toNative(windowsPath); }
    QString watchedFolder() const { return native(kWatched).chopped(1); }
    QByteArray bytesOf(const QString& nativePath) const { return bytesOrMissing(nativePath); }
    // Every entry of the watched folder with its bytes ("<dir>" for a folder).
    std::map<QString, QByteArray> folderContents() const
    {
        std::map<QString, QByteArray> contents;
        const QDir dir(watchedFolder());
        for (const QFileInfo& entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            contents[entry.fileName()] = entry.isDir() ? QByteArray("<dir>") : bytesOf(entry.filePath());
        return contents;
    }
    void fresh()
    {
        driver = {};
        desktop.boxes.clear();
        desktop.minimizeCount = 0;
        window.reset();
    }
    void tick() { emit window->Timer1->timeout(); }
};

TEST_F(BadInput, OpenConnectionWithFieldsThatAreNoNumberShowsTheConversionErrorBeforeTheDriverHearsOfThem)
{
    for (QLineEdit* TPlukora::*field : {&TPlukora::ed_COMPort, &TPlukora::ed_BaudRate}) {
        for (const char* text : kNotANumber) {
            SCOPED_TRACE(text);
            fresh();
            TPlukora& w = startIn("1");
            (w.*field)->setText(QString::fromLatin1(text));

            w.btn_OpenConnection->click();

            EXPECT_THAT(desktop.boxTexts(), ElementsAre(conversionBox(text)));
            EXPECT_EQ(desktop.boxes.at(0).icon, MessageIcon::Stop);
            EXPECT_THAT(driver.calls, Not(Contains(testing::StartsWith("set_RS232"))));
            EXPECT_THAT(driver.calls, Not(Contains("open_Connection()")));
            EXPECT_EQ(w.device.ok, "");
            EXPECT_THAT(newLogLines(), IsEmpty());
        }
    }
}

TEST_F(BadInput, NumbersThatNameNoPortReachTheDriverWhoseRefusalEndsTheOpeningQuietly)
{
    for (const char* text : kNoSuchPort) {
        SCOPED_TRACE(text);
        fresh();
        driver.setResult("set_RS232", 87);
        TPlukora& w = startIn("1");
        w.ed_COMPort->setText(QString::fromLatin1(text));

        w.btn_OpenConnection->click();

        EXPECT_THAT(driver.calls, ElementsAre("bind", "connected_ToDevice()", "set_TransportType(1)",
                                              "set_RS232(" + std::string(text) + ", 115200)"));
        EXPECT_EQ(w.device.error_Code, 87);
        EXPECT_EQ(w.device.ok, "");
        EXPECT_THAT(desktop.boxes, IsEmpty());
        EXPECT_THAT(newLogLines(), IsEmpty());
    }
}

TEST_F(BadInput, OneShotCommandWithABadFieldShowsEroareAndKeepsItsCommandFile)
{
    const QString commandFile = native(QStringLiteral("c:\\plukora\\daf_x.inp"));
    for (const char* text : kNotANumber) {
        SCOPED_TRACE(text);
        fresh();
        TPlukora& w = startIn("1");
        w.ed_BaudRate->setText(QString::fromLatin1(text));

        w.Button11->click();

        EXPECT_THAT(desktop.boxTexts(), ElementsAre("Eroare !! "));
        EXPECT_THAT(driver.calls, Not(Contains(testing::StartsWith("set_RS232"))));
        EXPECT_EQ(bytesOf(commandFile), "69,X[\\t]\r\n");
    }
    for (const char* text : kNoSuchPort) {
        SCOPED_TRACE(text);
        fresh();
        driver.setResult("set_RS232", 87);
        TPlukora& w = startIn("1");
        w.ed_COMPort->setText(QString::fromLatin1(text));

        w.Button11->click();

        EXPECT_THAT(desktop.boxes, IsEmpty());
        EXPECT_THAT(driver.calls, Not(Contains("execute_Script_V1(0)")));
        EXPECT_EQ(bytesOf(commandFile), "69,X[\\t]\r\n");
    }
}

TEST_F(BadInput, ResidentStartWithABadComPortSettingStaysUpAndRunsNothing)
{
    // The settings file trims a value's blanks and cuts it to ten characters, so only texts that
    // survive both are tried.
    for (const char* text : {"", "9999999999", "COM1", "3.5"}) {
        SCOPED_TRACE(text);
        fresh();
        writeFile(kWatched + "a.inp", "56\r\n");
        TPlukora& w = startIn("4", text);

        EXPECT_THAT(desktop.boxTexts(), ElementsAre(conversionBox(text)));
        EXPECT_EQ(desktop.minimizeCount, 0);
        EXPECT_FALSE(w.Timer1->enabled());
        EXPECT_EQ(bytesOf(native(kWatched + "a.inp")), "56\r\n");
    }
    for (const char* text : kNoSuchPort) {
        SCOPED_TRACE(text);
        fresh();
        driver.setResult("set_RS232", 87);
        writeFile(kWatched + "a.inp", "56\r\n");
        TPlukora& w = startIn("4", text);

        // The failed set-up leaves ok empty, so the window stays up; the timer runs to retry.
        EXPECT_THAT(desktop.boxes, IsEmpty());
        EXPECT_EQ(desktop.minimizeCount, 0);
        EXPECT_TRUE(w.Timer1->enabled());
        // A tick that cannot set the port up stops the service and runs nothing.
        tick();
        EXPECT_FALSE(w.Timer1->enabled());
        EXPECT_THAT(driver.scripts, IsEmpty());
        EXPECT_EQ(bytesOf(native(kWatched + "a.inp")), "56\r\n");
    }
}

TEST_F(BadInput, TickWithABadComPortFieldShowsTheErrorOnceAndKeepsTheScripts)
{
    TPlukora& w = startIn("4");
    writeFile(kWatched + "a.inp", "56\r\n");
    driver.connected = false;
    w.ed_COMPort->setText("COM1");

    tick();
    tick(); // the service ticks on, but the same error is not boxed again: no stream of boxes

    EXPECT_THAT(desktop.boxTexts(), ElementsAre(conversionBox("COM1")));
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_THAT(driver.scripts, IsEmpty());
    EXPECT_EQ(bytesOf(native(kWatched + "a.inp")), "56\r\n");

    // The operator mends the field on screen: the next tick serves the folder without a word.
    w.ed_COMPort->setText("1");
    tick();
    EXPECT_THAT(driver.scripts, ElementsAre(u"56\r\n"));
    EXPECT_THAT(desktop.boxTexts(), SizeIs(1));
}

struct ScriptFile {
    const char* name;
    std::function<void(BadInput&, const QString& nativePath)> make;
    int32_t driverResult;
    // Whether the file is still on disk afterwards, unchanged.
    bool stays;
};

// About 50 MB of CR LF lines, made once.
const QByteArray& hugeScript()
{
    static const QByteArray bytes = [] {
        const QByteArray line = "48,1\\t0001\\t1\\t\\t\\t\r\n";
        QByteArray all;
        all.reserve((50 << 20) + line.size());
        while (all.size() < (50 << 20))
            all += line;
        return all;
    }();
    return bytes;
}

TEST_F(BadInput, HiddenRunButtonOnBadScriptFilesKeepsEveryFileThatDidNotRun)
{
    const auto writeBytes = [](const QByteArray& bytes) {
        return [bytes](BadInput&, const QString& path) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
        };
    };
    const ScriptFile cases[] = {
        {"binary refused", writeBytes(binaryBytes(64 * 1024, 5)), -1, true},
        {"utf16 without mark refused", writeBytes(kWideNoMark), -1, true},
        {"empty refused", writeBytes({}), -1, true},
        {"empty taken", writeBytes({}), 0, false},
        {"huge taken", writeBytes(hugeScript()), 0, false},
        {"folder", [](BadInput&, const QString& path) { ASSERT_TRUE(QDir().mkpath(path + "/inner")); }, 0,
         true},
    };
    for (const ScriptFile& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        driver.setResult("execute_Script_V1", c.driverResult);
        driver.lastError = u"Syntax error";
        TPlukora& w = startIn("1");
        const QString path = native(kWatched + "__plukora.txt");
        QDir().mkpath(watchedFolder());
        c.make(*this, path);
        const QByteArray before = QFileInfo(path).isDir() ? QByteArray("<dir>") : bytesOf(path);

        w.Button4->click();

        EXPECT_THAT(desktop.boxes, IsEmpty()); // the hidden button swallows its errors
        EXPECT_TRUE(w.Timer1->enabled());
        if (c.stays) {
            EXPECT_EQ(QFileInfo(path).isDir() ? QByteArray("<dir>") : bytesOf(path), before);
        } else {
            EXPECT_FALSE(QFileInfo::exists(path));
            ASSERT_EQ(driver.scripts.size(), 1u);
            // A file of CR LF lines is its text as it stands.
            EXPECT_EQ(driver.scripts[0].size(), static_cast<size_t>(before.size()));
        }
        if (c.driverResult != 0) {
            EXPECT_THAT(newLogLines(), ElementsAre("05.03.2018 14:23:07 = 0 = Syntax error"));
        }
        if (QFileInfo(path).isDir()) {
            EXPECT_THAT(driver.scripts, IsEmpty());
        }
        driver.scripts.clear();
        driver.scripts.shrink_to_fit();
    }
}

TEST_F(BadInput, PipesInPlaceOfScriptFilesAreNeitherWaitedOnNorRun)
{
    TPlukora& w = startIn("4");
    QDir().mkpath(watchedFolder());
    const QString working = native(kWatched + "__plukora.txt");
    const QString dropped = native(kWatched + "p.inp");
    ASSERT_EQ(mkfifo(QFile::encodeName(working).constData(), 0644), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(dropped).constData(), 0644), 0);

    // The hidden button: no writer will ever come, and its errors are swallowed.
    w.Button4->click();
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());

    // A tick sets the working pipe aside as the entry it is, without opening it, and passes the
    // dropped pipe over.
    tick();
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_THAT(driver.scripts, IsEmpty());
    EXPECT_TRUE(QFileInfo(dropped).exists());
}

TEST_F(BadInput, OneShotCommandWhoseFileIsAFolderShowsTheFileErrorAndCallsNoDriver)
{
    TPlukora& w = startIn("1");
    const QString path = native(QStringLiteral("c:\\plukora\\daf_z.inp"));
    ASSERT_TRUE(QDir().mkpath(path + "/inner"));

    w.Button10->click();

    EXPECT_THAT(driver.calls, IsEmpty());
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_TRUE(
        desktop.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"c:\\plukora\\daf_z.inp\".")))
        << desktop.boxes[0].text.toStdString();
    EXPECT_TRUE(QFileInfo(path + "/inner").isDir());
}

TEST_F(BadInput, WatchedFolderWithBadScriptsRunsTheGoodOnesOnceAndKeepsTheRest)
{
    TPlukora& w = startIn("4");
    QDir().mkpath(watchedFolder());
    const QByteArray binary = binaryBytes(4096, 7);
    writeFile(kWatched + "a_binary.inp", binary);
    writeFile(kWatched + "b_empty.inp", {});
    writeFile(kWatched + "c_wide.inp", kWideNoMark);
    writeFile(kWatched + "d_good.inp", "56\r\n");
    ASSERT_TRUE(QDir().mkpath(watchedFolder() + "/e_folder.inp/inner"));
    writeFile(kWatched + "f_huge.inp", hugeScript());
    // The register refuses a script with a NUL or no text at all, and takes the rest.
    driver.onScript = [this](const std::u16string& script) {
        const bool refused = script.empty() || script.find(u'\0') != std::u16string::npos;
        driver.queueResult("execute_Script_V1", refused ? -1 : 0);
    };

    for (int n = 0; n < 6; ++n)
        tick();

    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    // Runs: binary (refused), empty (refused), wide (refused), good, huge; each once.
    ASSERT_EQ(driver.scripts.size(), 5u);
    EXPECT_EQ(driver.scripts[3], u"56\r\n");
    EXPECT_EQ(driver.scripts[4].size(), static_cast<size_t>(hugeScript().size()));
    EXPECT_EQ(newLogLines().size(), 6) << "a coded line and a set-aside line for each refusal";
    // What was refused is kept byte for byte under set-aside names; the folder is left alone.
    std::map<QString, QByteArray> left = folderContents();
    EXPECT_EQ(left.erase(QStringLiteral("e_folder.inp")), 1u);
    left.erase(QLatin1String(kFolderLockName)); // the service's own, while it serves the folder
    std::vector<QByteArray> kept;
    for (const auto& [name, bytes] : left) {
        EXPECT_TRUE(name.startsWith("__plukora.failed.")) << name.toStdString();
        kept.push_back(bytes);
    }
    EXPECT_THAT(kept, testing::UnorderedElementsAre(binary, QByteArray(), kWideNoMark));
}

TEST_F(BadInput, WatchedFolderThatGoesAwayIsWaitedForAndItsScriptsRunWhenItReturns)
{
    TPlukora& w = startIn("4");
    const QString folder = watchedFolder();
    QDir().mkpath(folder);
    tick();

    // Removed between ticks.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    tick();
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());

    // A plain file in its place is neither run, moved nor changed.
    {
        QFile file(folder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    tick();
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    EXPECT_EQ(bytesOf(folder), "not a folder");

    // A folder without permissions: the superuser still reads it; anyone else finds nothing yet.
    ASSERT_TRUE(QFile::remove(folder));
    writeFile(kWatched + "a.inp", "56\r\n");
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0), 0);
    tick();
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    if (geteuid() != 0) {
        EXPECT_THAT(driver.scripts, IsEmpty());
    }

    // Back as it was: the script runs once and is gone.
    tick();
    EXPECT_THAT(driver.scripts, ElementsAre(u"56\r\n"));
    EXPECT_FALSE(QFile::exists(folder + "/a.inp"));
    // A missing folder is no news; one that its account may not enter cannot be locked, which is said
    // once.
    if (geteuid() == 0) {
        EXPECT_THAT(newLogLines(), IsEmpty());
    } else {
        ASSERT_THAT(newLogLines(), testing::SizeIs(1));
        EXPECT_TRUE(newLogLines()[0].contains(QStringLiteral("cannot be locked")));
    }
}

TEST_F(BadInput, WorkingScriptFileThatIsAFolderIsSetAsideWholeAndTheScriptsRun)
{
    TPlukora& w = startIn("4");
    const QString working = native(kWatched + "__plukora.txt");
    ASSERT_TRUE(QDir().mkpath(working + "/inner"));
    writeFile(kWatched + "a.inp", "56\r\n");

    tick();

    EXPECT_THAT(desktop.boxes, IsEmpty());
    EXPECT_TRUE(w.Timer1->enabled());
    ASSERT_THAT(driver.scripts, SizeIs(1));
    EXPECT_EQ(driver.scripts[0], u"56\r\n");
    const QStringList aside
        = QDir(watchedFolder()).entryList({QStringLiteral("__plukora.txt.folder.*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo(watchedFolder() + u'/' + aside[0] + "/inner").isDir()) << "the folder moved whole";
}

} // namespace
} // namespace plukora::test
