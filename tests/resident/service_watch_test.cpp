// What the operator and a chain's monitoring see of the resident service on the real window: the tray's
// state and tooltip for a register that stays busy and for a settings file with mistakes, the day's
// count, each script's outcome line, and the metrics file (ssmetrics) through a scripted run. The
// recording driver stands for the register and the recording desktop's clock for the time.
#include "core/backend_failure_codes.h"
#include "driver/driver_codes.h"
#include "tests/resident/resident_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using namespace Qt::StringLiterals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

const int32_t kRefused = -111046; // a register's own refusal

class ServiceWatch : public ResidentTest {
protected:
    void startResident(std::vector<std::pair<QByteArray, QByteArray>> extra = {})
    {
        std::vector<std::pair<QByteArray, QByteArray>> settings{{"sscom", "1"}, {"sscaredude", "4"}};
        settings.insert(settings.end(), extra.begin(), extra.end());
        writeSettings(settings);
        start();
        driver.calls.clear();
    }
    void switchOff()
    {
        driver.connected = false;
        driver.setResult("open_Connection", driver_error::kCannotOpen);
        driver.lastError = u"Cannot open the link: COM 1: the port does not answer";
    }
    void switchOn()
    {
        driver.setResult("open_Connection", 0);
        driver.lastError.clear();
    }
    // Drops a script last written at the desktop clock's now.
    void dropNow(const QString& name)
    {
        drop(name, "69,X[\\t]\r\n");
        QFile file(pathOf(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(desktop.clock, QFileDevice::FileModificationTime));
    }
    QString headline() const { return desktop.trayStatus.section(u'\n', 0, 0); }
    QStringList tooltipLines() const { return desktop.trayStatus.split(u'\n'); }

    QString metricsPath() const { return paths().toNative(u"c:\\plukora\\plukora.prom"_s); }
    // The metrics file's samples by name; each sample must follow its own HELP and TYPE lines.
    QMap<QString, qint64> metrics() const
    {
        QFile file(metricsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QMap<QString, qint64> samples;
        QString help, type;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u"# HELP ")) {
                help = line.section(u' ', 2, 2);
            } else if (line.startsWith(u"# TYPE ")) {
                type = line.section(u' ', 2, 2);
                const QString kind = line.section(u' ', 3);
                EXPECT_TRUE(kind == u"counter" || kind == u"gauge") << line.toStdString();
                EXPECT_EQ(kind == u"counter", type.endsWith(u"_total")) << line.toStdString();
            } else {
                const QString name = line.section(u' ', 0, 0);
                EXPECT_EQ(help, name) << "HELP before " << name.toStdString();
                EXPECT_EQ(type, name) << "TYPE before " << name.toStdString();
                EXPECT_TRUE(name.startsWith(u"plukora_"));
                bool ok = false;
                samples[name] = line.section(u' ', 1).toLongLong(&ok);
                EXPECT_TRUE(ok) << line.toStdString();
            }
        }
        return samples;
    }
    // The values a test follows, in a fixed order for a readable failure.
    std::vector<qint64> followed() const
    {
        const QMap<QString, qint64> m = metrics();
        std::vector<qint64> values;
        for (const char* name :
             {"plukora_scripts_run_total", "plukora_scripts_failed_total", "plukora_scripts_expired_total",
              "plukora_scripts_set_aside_total", "plukora_link_up", "plukora_scripts_waiting",
              "plukora_oldest_waiting_script_age_seconds"})
            values.push_back(m.value(QString::fromLatin1(name), -1));
        return values;
    }
    qint64 lastSuccess() const { return metrics().value(u"plukora_last_success_timestamp_seconds"_s, -1); }
};

// 10 scripts that run, 2 the register refuses, then the register away for 70 s with two scripts waiting,
// which run once it answers: the file follows every tick.
TEST_F(ServiceWatch, TheMetricsFileFollowsAScriptedRun)
{
    startResident({{"ssmetrics", "c:\\plukora\\plukora.prom"}});
    EXPECT_FALSE(QFile::exists(metricsPath())) << "written by the ticks";
    tick();
    EXPECT_THAT(followed(), ElementsAre(0, 0, 0, 0, 1, 0, 0));
    EXPECT_EQ(lastSuccess(), 0) << "none yet";
    EXPECT_EQ(metrics().value(u"plukora_register_busy"_s, -1), 0);
    EXPECT_EQ(metrics().value(u"plukora_settings_mistakes"_s, -1), 0);

    for (int n = 1; n <= 12; ++n) {
        dropNow(u"%1.inp"_s.arg(n, 2, 10, QChar(u'0')));
        driver.queueResult("execute_Script_V1", n == 4 || n == 9 ? kRefused : 0);
    }
    tick();
    ASSERT_EQ(driver.scripts.size(), 12u);
    EXPECT_THAT(followed(), ElementsAre(12, 2, 0, 2, 1, 0, 0));
    const qint64 ranAt = desktop.clock.toSecsSinceEpoch();
    EXPECT_EQ(lastSuccess(), ranAt);

    switchOff();
    desktop.pass(std::chrono::seconds(5));
    dropNow(u"13.inp"_s);
    tick();
    EXPECT_THAT(followed(), ElementsAre(12, 2, 0, 2, 0, 1, 0));
    desktop.pass(std::chrono::seconds(2));
    dropNow(u"14.inp"_s);
    for (int seconds = 0; seconds < 70; seconds += 35) {
        desktop.pass(std::chrono::seconds(35));
        tick();
    }
    EXPECT_THAT(followed(), ElementsAre(12, 2, 0, 2, 0, 2, 72)) << "13.inp waited 72 s, 14.inp 70 s";
    EXPECT_EQ(lastSuccess(), ranAt);

    switchOn();
    tick();
    EXPECT_THAT(followed(), ElementsAre(14, 2, 0, 2, 1, 0, 0));
    EXPECT_EQ(lastSuccess(), desktop.clock.toSecsSinceEpoch());
}

// The folder may be shared: whatever stands under the file's name is replaced, a link never followed.
TEST_F(ServiceWatch, TheMetricsFileReplacesALinkPlantedUnderItsNameAndAFailureIsToldOnce)
{
    const QString outside = paths().toNative(u"c:\\outside.txt"_s);
    writeFile(u"c:\\outside.txt"_s, "not ours");
    writeFile(u"c:\\plukora\\.keep"_s, "");
    ASSERT_TRUE(QFile::link(outside, metricsPath()));
    startResident({{"ssmetrics", "c:\\plukora\\plukora.prom"}});
    tick();
    EXPECT_EQ(bytesOrMissing(outside), "not ours");
    EXPECT_FALSE(QFileInfo(metricsPath()).isSymLink());
    EXPECT_EQ(metrics().value(u"plukora_link_up"_s, -1), 1);

    // A folder in its place: told once, and the service goes on.
    ASSERT_TRUE(QFile::remove(metricsPath()));
    ASSERT_TRUE(QDir().mkpath(metricsPath() + u"/in-the-way"_s));
    const qsizetype before = newLogLines().size();
    tick();
    tick();
    const QStringList told = newLogLines().mid(before);
    ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
    EXPECT_THAT(told[0].toStdString(),
                HasSubstr("The metrics file \"c:\\plukora\\plukora.prom\" cannot be written"));
    dropNow(u"a.inp"_s);
    tick();
    EXPECT_EQ(driver.scripts.size(), 1u) << "scripts run all the same";
}

// A register that keeps signalling busy through a command: its own icon and words, until it takes a
// script; a closed link is told before it.
TEST_F(ServiceWatch, ABusyRegisterHasItsOwnTrayStateUntilItTakesAScript)
{
    startResident();
    dropNow(u"a.inp"_s);
    driver.queueResult("execute_Script_V1", backend_failure::kBusyTooLong);
    driver.lastError = u"Line 1, command 69: the register on COM 1 stayed busy too long (more than 60 s)";
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::RegisterBusy);
    EXPECT_THAT(headline().toStdString(), HasSubstr("register on COM 1 busy, takes no commands"));
    EXPECT_THAT(tooltipLines().value(1).toStdString(), StartsWith("Today: 1 run, 1 failed"));
    EXPECT_LE(desktop.trayStatus.size(), 127);

    switchOff();
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::LinkClosed);
    switchOn();
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::RegisterBusy) << "nothing was taken since";

    dropNow(u"b.inp"_s);
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::Serving);
    EXPECT_THAT(headline().toStdString(), HasSubstr("link open on COM 1"));
}

// A settings file with mistakes warns on the tray for the whole run (the file is read once); a failed
// script is told before it, and the warning returns once one runs.
TEST_F(ServiceWatch, ASettingsFileWithMistakesWarnsForTheRun)
{
    startResident({{"sscomm", "2"}, {"ssmaxage", "soon"}});
    EXPECT_EQ(desktop.trayState, TrayState::SettingsWarning);
    EXPECT_THAT(tooltipLines(), testing::Contains(u"Settings file: 2 mistake(s), see the log"_s));
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::SettingsWarning);

    dropNow(u"a.inp"_s);
    driver.queueResult("execute_Script_V1", kRefused);
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::LastFailed);
    dropNow(u"b.inp"_s);
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::SettingsWarning);
}

TEST_F(ServiceWatch, AGoodSettingsFileWarnsOfNothing)
{
    startResident({{"ssmaxage", "600"}});
    tick();
    EXPECT_EQ(desktop.trayState, TrayState::Serving);
    EXPECT_THAT(desktop.trayStatus.toStdString(), testing::Not(HasSubstr("Settings")));
}

// The tooltip counts the day's scripts and names the last one's time; each outcome has one log line with
// its answer and the time its run took.
TEST_F(ServiceWatch, TheTooltipCountsTheDaysScriptsAndTheLogTellsEachOutcomeInOneLine)
{
    startResident();
    tick();
    EXPECT_EQ(tooltipLines().value(1), u"Today: none run"_s);

    driver.onScript = [this](const std::u16string&) { desktop.pass(std::chrono::milliseconds(1500)); };
    dropNow(u"a.inp"_s);
    dropNow(u"b.inp"_s);
    driver.queueResult("execute_Script_V1", 0);
    driver.queueResult("execute_Script_V1", kRefused);
    const qsizetype before = allNewLogLines().size();
    tick();
    QStringList told;
    for (const QString& line : allNewLogLines().mid(before))
        if (line.contains(u"\": answer "_s))
            told << line.section(u" = "_s, 1);
    EXPECT_THAT(told, ElementsAre(u"Script \"a.inp\": answer 0 (ok), in 1.5 s"_s,
                                  u"Script \"b.inp\": answer -111046 (refused), in 1.5 s"_s));
    const QString lastAt = desktop.clock.toString(u"hh:mm:ss");
    EXPECT_EQ(tooltipLines().value(1), u"Today: 2 run, 1 failed, last at "_s + lastAt);
    EXPECT_THAT(tooltipLines().constLast().toStdString(), StartsWith("Last failure: b.inp: "));

    // Past midnight the count starts again, and the last one is named by its day.
    const QString lastOn = desktop.clock.toString(u"dd.MM.yyyy hh:mm");
    desktop.clock = QDateTime(desktop.clock.date().addDays(1), QTime(0, 0, 5));
    tick();
    EXPECT_EQ(tooltipLines().value(1), u"Today: none run, last on "_s + lastOn);
}

} // namespace
} // namespace plukora::test
