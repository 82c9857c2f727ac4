// The register going away under the real programs, the window's and plukora-service, in each way a
// shop meets it: its link in the prefix removed, the link left dangling, its terminal closed under the
// open link, and the register silent behind a line that stays open. Each way gets its first line in the
// log, and after a minute every script still waiting gets its line. The programs' clock is moved with
// PLUKORA_TEST_CLOCK_AHEAD rather than waited for; each case takes two or three of the 5 s ticks, with
// early pick-up starting the others.
//
// The register is COM 200, so that the device taken for it without a link, /dev/ttyS199, is one that
// no machine has: a test must never send frames to a real serial port.
#include "tests/support/shop_prefix.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gmock/gmock.h>

#include <functional>
#include <ostream>

namespace plukora::test {
namespace {

using testing::HasSubstr;

enum class Way { LinkRemoved, LinkDanglingFromTheStart, TtyGone, RegisterSilent };

struct Case {
    const char* program; // "window" or "service"
    Way way;
};

const char* const kWayNames[] = {"LinkRemoved", "LinkDanglingFromTheStart", "TtyGone", "RegisterSilent"};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.program << ", " << kWayNames[int(c.way)];
}

class RegisterAwayProgram : public ShopPrefixTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ShopPrefixTest::SetUp();
        if (QFileInfo::exists(QStringLiteral("/dev/ttyS199")))
            GTEST_SKIP() << "this machine has a /dev/ttyS199";
        // Early pick-up: a dropped script starts a tick at once, which saves the tests a tick's wait.
        writeSettings(settingsLine("sscom", "200") + settingsLine("sswake", "D"));
        setClockAhead(0);
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(30000);
        }
        ShopPrefixTest::TearDown();
    }

    QString link() const { return prefix.filePath("dosdevices/com200"); }
    QString dosdevices() const { return prefix.filePath("dosdevices"); }
    void startRegister()
    {
        simulator = std::make_unique<sim::RegisterSimulator>();
        ASSERT_FALSE(simulator->openPty(link()).isEmpty());
    }
    void setClockAhead(qint64 ms)
    {
        m_ahead = ms;
        QFile file(prefix.filePath("clock-ahead"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(ms));
    }
    void startProgram()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
        environment.insert(QStringLiteral("PLUKORA_TEST_CLOCK_AHEAD"), prefix.filePath("clock-ahead"));
        const bool window = QLatin1String(GetParam().program) == QLatin1String("window");
        if (window)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(window ? QStringLiteral(PLUKORA_PROGRAM_FILE) : QStringLiteral(PLUKORA_SERVICE_FILE),
                      QStringList());
        ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
    }
    bool waitFor(const std::function<bool()>& done, int ms)
    {
        return waitForWhileRunning(program, done, ms, [this] { program.readAll(); });
    }
    // As waitFor, with the program's clock running twenty times as fast meanwhile: a minute passes in
    // three seconds, whichever tick first found the scripts waiting.
    bool waitForFast(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer real;
        real.start();
        return waitForWhileRunning(program, done, ms, [&] {
            program.readAll();
            setClockAhead(m_ahead + 20 * real.elapsed());
        });
    }
    bool logHas(const QString& text) const { return log().contains(text); }

    QProcess program;

private:
    qint64 m_ahead = 0;
};

TEST_P(RegisterAwayProgram, TheFirstLineSaysWhatHappenedAndEveryWaitingScriptIsToldAfterAMinute)
{
    const Way way = GetParam().way;
    const QString lost = QStringLiteral("The link to the register on COM 200 was lost: ");
    const QString gone
        = QStringLiteral("COM 200's link in %1 is gone; the register's adapter was unplugged or "
                         "its program ended")
              .arg(dosdevices());
    const QString nowhere = prefix.filePath("unplugged-tty");
    QString first; // the line the way gets, before any script has waited a minute
    QString why; // why the link cannot be opened, as the minute's lines say
    if (way == Way::LinkDanglingFromTheStart) {
        ASSERT_TRUE(QFile::link(nowhere, link()));
        startProgram();
        why = QStringLiteral("Cannot open the link: COM 200: the link %1 leads to %2, which does not exist")
                  .arg(link(), nowhere);
        first = QStringLiteral(" = ") + why; // the failed open of the start, a coded line
    } else {
        startRegister();
        startProgram();
        // The first tick served the folder with the link open.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(pathOf(QLatin1String(kFolderLockName))); }, 30000))
            << log().toStdString();
        switch (way) {
        case Way::LinkRemoved:
            simulator->stop(); // its terminal closes and its link goes
            ASSERT_FALSE(QFileInfo(link()).isSymLink());
            why = QStringLiteral("Cannot open the link: %1; the fallback /dev/ttyS199 does not exist either")
                      .arg(gone);
            break;
        case Way::TtyGone:
            // The terminal closes under the open link, which stays and leads nowhere now. Not to the
            // dead terminal's own name, which the kernel hands to the next terminal opened.
            simulator->stop();
            ASSERT_TRUE(QFile::link(nowhere, link()));
            why = QStringLiteral(
                      "Cannot open the link: COM 200: the link %1 leads to %2, which does not exist")
                      .arg(link(), nowhere);
            break;
        case Way::RegisterSilent:
            simulator->setSwitchedOff(true);
            why = QStringLiteral(
                      "No register answers: no answer from the register on COM 200 (the link %1 to "
                      "%2) after 3 tries")
                      .arg(link(), simulator->ptyPath());
            break;
        case Way::LinkDanglingFromTheStart: break;
        }
        first = lost + why;
    }
    // A silent register is only found silent by talking to it: the first script meets the silence.
    if (way == Way::RegisterSilent) {
        drop("0-first.inp", "69,X[\\t]\r\n");
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(pathOf("0-first.inp")); }, 30000))
            << log().toStdString();
    }
    drop("a.inp", "69,X[\\t]\r\n");
    drop("b.inp", "69,Z[\\t]\r\n");
    ASSERT_TRUE(waitFor([&] { return logHas(first); }, 30000)) << log().toStdString();
    const QString waited
        = QStringLiteral("has waited in the folder for over a minute: the link to the register "
                         "on COM 200 cannot be opened: ")
          + why;
    EXPECT_FALSE(logHas(waited)) << "not before a minute";

    for (const char* name : {"a.inp", "b.inp"}) {
        const QString line = QStringLiteral("Script \"%1\" ").arg(QLatin1String(name)) + waited;
        EXPECT_TRUE(waitForFast([&] { return logHas(line); }, 30000)) << name << "\n" << log().toStdString();
    }
    EXPECT_TRUE(QFile::exists(pathOf("a.inp")) && QFile::exists(pathOf("b.inp"))) << "both still wait";
    EXPECT_EQ(log().count(first), 1) << log().toStdString();
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.program == std::string("window") ? "Window" : "Service")
           + kWayNames[int(info.param.way)];
}

INSTANTIATE_TEST_SUITE_P(EachWay, RegisterAwayProgram,
                         testing::Values(Case{"service", Way::LinkRemoved},
                                         Case{"service", Way::LinkDanglingFromTheStart},
                                         Case{"service", Way::TtyGone}, Case{"service", Way::RegisterSilent},
                                         Case{"window", Way::LinkRemoved},
                                         Case{"window", Way::LinkDanglingFromTheStart},
                                         Case{"window", Way::TtyGone}, Case{"window", Way::RegisterSilent}),
                         caseName);

} // namespace
} // namespace plukora::test
