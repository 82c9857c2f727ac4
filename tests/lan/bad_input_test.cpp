// Bad input at START in LAN programming mode, on the real window with the recording driver and desktop
// and a real PLU source file in a temporary prefix: port texts that are no number or no port, and
// PLU source files that are binary, wide, empty, huge or a folder.
#include "tests/app/window_fixture.h"
#include "tests/support/test_files.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

const QString kPluPath = QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp");
const QByteArray kPluScript = "107,P\\t1\\t1\\t0\\t1\\t0\\t4.50\\t\\t20.000\\t\\t\\t\\t\\tPaine\\t\r\n";

class LanBadInput : public WindowTest {
protected:
    // Register 1 at 10.0.0.1 port 4001, ticked; START in LAN programming mode.
    TPlukora& startLan()
    {
        driver = {};
        desktop.boxes.clear();
        window.reset();
        writeSettings({{"ssip1", "10.0.0.1"}, {"ssport1", "4001"}, {"ssk1", "D"}, {"sscaredude", "2"}});
        TPlukora& w = start();
        driver.calls.clear();
        return w;
    }
    QString plu() const { return paths().toNative(kPluPath); }
    QByteArray pluBytes() const
    {
        if (QFileInfo(plu()).isDir())
            return "<dir>";
        return bytesOrMissing(plu());
    }
};

TEST_F(LanBadInput, PortThatIsNoNumberEndsStartWithTheConversionErrorAndKeepsThePluFile)
{
    for (const char* text : {"", "99999999999", "COM1", " 1", "1 ", "3.5", "4001x"}) {
        SCOPED_TRACE(text);
        TPlukora& w = startLan();
        writeFile(kPluPath, kPluScript);
        w.ed_LANPort->setText(QString::fromLatin1(text));

        w.Button5->click();

        EXPECT_THAT(
            desktop.boxTexts(),
            ElementsAre(QStringLiteral("'%1' is not a valid integer value.").arg(QString::fromLatin1(text))));
        EXPECT_THAT(driver.calls, Not(Contains(testing::StartsWith("set_TCPIP"))));
        EXPECT_EQ(w.CheckBox2->text(), "kassa 1"); // the slot is not marked done or failed
        EXPECT_EQ(pluBytes(), kPluScript); // START ended before it deletes the file
    }
}

TEST_F(LanBadInput, NumericPortsReachTheDriverWhoseRefusalMarksTheSlotFailed)
{
    const std::pair<const char*, const char*> ports[]
        = {{"-1", "65535"}, {"0", "0"}, {"65536", "0"}, {"70000", "4464"}};
    for (const auto& [text, port] : ports) {
        SCOPED_TRACE(text);
        TPlukora& w = startLan();
        writeFile(kPluPath, kPluScript);
        driver.setResult("set_TCPIP", 87);
        w.ed_LANPort->setText(QString::fromLatin1(text));

        w.Button5->click();

        EXPECT_THAT(driver.calls, Contains("set_TCPIP(10.0.0.1, " + std::string(port) + ")"));
        EXPECT_THAT(driver.calls, Not(Contains("open_Connection()")));
        EXPECT_EQ(w.CheckBox2->text(), "1=ERROR");
        EXPECT_THAT(desktop.boxTexts(), ElementsAre("Gata !"));
    }
}

QByteArray binaryBytes(qsizetype size)
{
    QRandomGenerator random(11);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

TEST_F(LanBadInput, BadPluFilesEndInAMarkedSlotAndGata)
{
    QByteArray huge;
    while (huge.size() < (50 << 20))
        huge += kPluScript;
    const struct {
        const char* name;
        QByteArray bytes; // "<dir>" for a folder in the file's place
        int32_t driverResult;
        const char* caption;
    } cases[] = {
        {"binary refused", binaryBytes(64 * 1024), -1, "1=ERROR"},
        {"utf16 without mark refused",
         QByteArray("1\0"
                    "0\0"
                    "7\0,\0P\0\r\0\n\0",
                    14),
         -1, "1=ERROR"},
        {"empty refused", {}, -1, "1=ERROR"},
        {"huge taken", huge, 0, "1=OK"},
        {"folder", "<dir>", 0, "1=ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPlukora& w = startLan();
        driver.setResult("execute_Script_V1", c.driverResult);
        if (c.bytes == "<dir>")
            ASSERT_TRUE(QDir().mkpath(plu() + "/inner"));
        else
            writeFile(kPluPath, c.bytes);

        w.Button5->click();

        EXPECT_EQ(w.CheckBox2->text(), c.caption);
        EXPECT_THAT(desktop.boxTexts(), ElementsAre("Gata !"));
        if (c.bytes == "<dir>") {
            EXPECT_THAT(driver.scripts, IsEmpty());
            EXPECT_TRUE(QFileInfo(plu() + "/inner").isDir()); // START deletes files only
            ASSERT_TRUE(QDir(plu()).removeRecursively());
        } else {
            ASSERT_EQ(driver.scripts.size(), 1u);
            if (c.driverResult == 0) { // a file of CR LF lines is its text as it stands
                EXPECT_EQ(driver.scripts[0].size(), static_cast<size_t>(c.bytes.size()));
            }
            // Sent or tried, the file leaves its name for the shop program's next one; a table the
            // register did not take is kept beside it as it was.
            EXPECT_EQ(pluBytes(), "<missing>");
            const QString kept = QFileInfo(plu()).dir().filePath(
                QStringLiteral("__zorva2datecs.failed.20180305-142307045.txt"));
            QFile keptFile(kept);
            if (c.driverResult == 0) {
                EXPECT_FALSE(keptFile.exists());
            } else {
                ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
                EXPECT_EQ(keptFile.readAll(), c.bytes);
                keptFile.remove();
            }
        }
    }
}

} // namespace
} // namespace plukora::test
