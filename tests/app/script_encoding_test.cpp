// A PLU file saved as UTF-8 without its byte-order mark, sent by START to two registers through the real
// window, the built-in driver and a simulated register: it runs as a Windows-1250 file always has, and
// the log says once why its letters come out wrong.
#include "base/ansi_codec.h"
#include "driver/builtin_backend.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include "app/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora::test {
namespace {

TEST(ScriptEncoding, Utf8PluFileWithoutItsMarkRunsAsBeforeWithOneWarning)
{
    QTemporaryDir prefix;
    sim::RegisterSimulator simulator;
    const uint16_t port = simulator.listenTcp(QStringLiteral("127.0.0.1"), 0);
    ASSERT_NE(port, 0);
    const DrivePaths paths(prefix.path());
    const QByteArray portText = QByteArray::number(port);
    ASSERT_TRUE(writeAtWindowsPath(paths, "c:\\plukora\\plukora.kvs",
                                   settingsText({{"sscaredude", "2"},
                                                 {"ssip1", "127.0.0.1"},
                                                 {"ssport1", portText},
                                                 {"ssk1", "D"},
                                                 {"ssip2", "127.0.0.1"},
                                                 {"ssport2", portText},
                                                 {"ssk2", "D"}})));
    const QByteArray name = "P\xC3\xA2ine alb\xC4\x83"; // "Pâine albă" in UTF-8
    ASSERT_TRUE(writeAtWindowsPath(
        paths, "c:\\zorvaerp\\datecs\\__zorva2datecs.inp",
        "107,P[\\t]1[\\t]1[\\t]0[\\t]1[\\t]0[\\t]4.50[\\t][\\t]20.000[\\t][\\t][\\t][\\t][\\t]" + name
            + "[\\t]\r\n"));
    FakeDesktop desktop;
    TPlukora window(desktop, paths, builtInDriverBinder(paths));
    window.show();

    window.Button5->click();

    // Both registers took the table; the name went as its bytes, which the register prints in its code page.
    EXPECT_EQ(window.registerSlots[0].checkBox->text(), "1=OK");
    EXPECT_EQ(window.registerSlots[1].checkBox->text(), "1=OK");
    ASSERT_TRUE(simulator.pluTable().contains(1));
    EXPECT_EQ(simulator.pluTable().value(1).name, name);
    EXPECT_EQ(decodeAnsi(simulator.pluTable().value(1).name),
              QString::fromUtf8("P\xC4\x82\xCB\x98ine alb\xC3\x84") + QChar(0x83));
    EXPECT_FALSE(QFile::exists(paths.toNative("c:\\zorvaerp\\datecs\\__zorva2datecs.inp")));
    EXPECT_EQ(
        window.Memo2->toPlainText(),
        "\n05.03.2018 14:23:07:045 = Script \"c:\\zorvaerp\\datecs\\__zorva2datecs.inp\" is UTF-8 without a "
        "byte-order mark: it is read as Windows-1250, and its letters will print wrong (save it in "
        "Windows-1250, or as UTF-8 with the mark)\n"
        "05.03.2018 14:23:07:045 = START: 2 of 2 ticked registers took the PLU table");
}

} // namespace
} // namespace plukora::test
