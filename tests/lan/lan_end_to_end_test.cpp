// START end to end: the real window, the built-in driver and simulated registers on loopback TCP.
#include "driver/builtin_backend.h"
#include "driver/protocol.h"
#include "platform/ansi_codec.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"

#include "app/main_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Failures print texts and colours as a person reads them.
[[maybe_unused]] static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
[[maybe_unused]] static void PrintTo(const QColor& colour, std::ostream* out)
{
    *out << colour.name().toStdString();
}

namespace plukora::test {
namespace {

constexpr int kPluCount = 300;

class LanEndToEnd : public testing::Test {
protected:
    // Slot 1 and slot 3 on simulators, slot 2 on a third one that is not ticked.
    void startShop(sim::SimulatorOptions thirdRegister = {})
    {
        registers[0] = std::make_unique<sim::RegisterSimulator>();
        registers[1] = std::make_unique<sim::RegisterSimulator>();
        registers[2] = std::make_unique<sim::RegisterSimulator>(std::move(thirdRegister));
        QByteArray settings;
        const char ticks[] = {'D', 'N', 'D'};
        for (int n = 0; n < 3; ++n) {
            const uint16_t port = registers[n]->listenTcp(QStringLiteral("127.0.0.1"), 0);
            ASSERT_NE(port, 0);
            settings += QByteArray("ssip%1").replace("%1", QByteArray::number(n + 1)).leftJustified(14, ' ')
                        + "127.0.0.1\r\n";
            settings += QByteArray("ssport%1").replace("%1", QByteArray::number(n + 1)).leftJustified(14, ' ')
                        + QByteArray::number(port) + "\r\n";
            settings += QByteArray("ssk%1").replace("%1", QByteArray::number(n + 1)).leftJustified(14, ' ')
                        + ticks[n] + "\r\n";
        }
        settings += QByteArray("sscaredude").leftJustified(14, ' ') + "2\r\n";
        write("c:\\plukora\\plukora.kvs", settings);

        // The shop program's PLU table: ANSI text, one article per line, the script's own \t escapes.
        QByteArray plu;
        for (int code = 1; code <= kPluCount; ++code) {
            const QString fields
                = QStringLiteral("P\\t%1\\t1\\t0\\t1\\t0\\t%2.%3\\t\\t10.000\\t\\t\\t\\t\\tM\u0103r "
                                 "\u015Fi p\u0103r %1\\t")
                      .arg(code)
                      .arg(code % 50 + 1)
                      .arg(code % 100, 2, 10, QLatin1Char('0'));
            expectedData << QString(fields).replace(QStringLiteral("\\t"), QStringLiteral("\t"));
            plu += encodeAnsi(QStringLiteral("107,") + fields + QStringLiteral("\r\n"));
        }
        write(pluPath, plu);

        window = std::make_unique<TPlukora>(desktop, DrivePaths(prefix.path()),
                                            builtInDriverBinder(DrivePaths(prefix.path())));
        window->show();
    }

    void write(const QString& windowsPath, const QByteArray& bytes)
    {
        const QString path = DrivePaths(prefix.path()).toNative(windowsPath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The PLU lines a register executed, in the order it executed them.
    static QStringList pluLinesReceived(const sim::RegisterSimulator& simulator)
    {
        QStringList lines;
        for (const sim::JournalEntry& entry : simulator.journal()) {
            if (entry.command == 107 && !entry.repeated && entry.errorCode == 0)
                lines << entry.data;
        }
        return lines;
    }

    QColor ipColour(int slot) const
    {
        return window->registerSlots[slot].ipField->palette().color(QPalette::Base);
    }

    const QString pluPath = QStringLiteral("c:\\zorvaerp\\datecs\\__zorva2datecs.inp");
    QTemporaryDir prefix;
    std::unique_ptr<sim::RegisterSimulator> registers[3];
    QStringList expectedData;
    FakeDesktop desktop;
    std::unique_ptr<TPlukora> window;
};

TEST_F(LanEndToEnd, StartProgramsEveryTickedRegisterWithTheWholeTable)
{
    startShop();
    window->Button5->click();

    EXPECT_EQ(pluLinesReceived(*registers[0]), expectedData);
    EXPECT_TRUE(registers[1]->journal().isEmpty());
    EXPECT_EQ(pluLinesReceived(*registers[2]), expectedData);
    EXPECT_EQ(registers[2]->pluTable().size(), kPluCount);
    EXPECT_EQ(decodeAnsi(registers[2]->pluTable().value(kPluCount).name),
              QStringLiteral("M\u0103r \u015Fi p\u0103r %1").arg(kPluCount));

    EXPECT_EQ(window->CheckBox2->text(), "1=OK");
    EXPECT_EQ(ipColour(0), QColor(0, 255, 0));
    EXPECT_EQ(window->CheckBox3->text(), "kassa 2");
    EXPECT_EQ(window->CheckBox4->text(), "1=OK");
    EXPECT_EQ(ipColour(2), QColor(0, 255, 0));
    EXPECT_FALSE(QFile::exists(DrivePaths(prefix.path()).toNative(pluPath)));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

TEST_F(LanEndToEnd, ARegisterThatRefusesALineEndsRedAlone)
{
    sim::SimulatorOptions refusing;
    refusing.failures[107] = protocol::error::kReceiptOpen;
    startShop(refusing);
    window->Button5->click();

    EXPECT_EQ(pluLinesReceived(*registers[0]), expectedData);
    EXPECT_TRUE(pluLinesReceived(*registers[2]).isEmpty());
    EXPECT_FALSE(registers[2]->journal().isEmpty());
    EXPECT_EQ(window->CheckBox2->text(), "1=OK");
    EXPECT_EQ(ipColour(0), QColor(0, 255, 0));
    EXPECT_EQ(window->CheckBox4->text(), "1=ERROR");
    EXPECT_EQ(ipColour(2), QColor(255, 0, 0));
    // Register 3 logs a refused script as a coded line; the open before it left 0.
    EXPECT_TRUE(window->Memo2->toPlainText().contains(QStringLiteral("05.03.2018 14:23:07 = 0 = ")))
        << window->Memo2->toPlainText().toStdString();
    EXPECT_FALSE(QFile::exists(DrivePaths(prefix.path()).toNative(pluPath)));
    EXPECT_EQ(desktop.boxTexts(), QStringList{"Gata !"});
}

} // namespace
} // namespace plukora::test
