// The built-in driver on a noisy serial line: a relay that corrupts, drops and repeats about one byte in
// a hundred each way between COM 1 and a simulated register. Whatever the noise, a line the driver
// reports done ran exactly once, a line it gave up on ran at most once and failed with a link code,
// and nothing ran twice: a resend after a damaged reply is never executed again, and a late reply of
// an earlier frame is never taken for the answer to the next one.
#include "core/backend_failure_codes.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/noisy_line.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace plukora::test {
namespace {

constexpr int kLines = 300; // about 7 s here
constexpr uint64_t kDefaultSeed = 7; // PLUKORA_NOISY_SEED sets another

QString articleData(int plu)
{
    return QStringLiteral("P\t%1\t1\t0\t1\t0\t%2.25\t\t5.000\t\t\t\t\tArticol zgomot %1\t")
        .arg(plu)
        .arg(plu % 90 + 1);
}

std::u16string articleLine(int plu)
{
    QString line = QStringLiteral("107,") + articleData(plu) + QStringLiteral("\r\n");
    return line.replace(u'\t', QStringLiteral("\\t")).toStdU16String();
}

// What the register did with one line: the frames it ran for it (resends answered from its memory
// left out), and whether each was the line as sent.
struct LineOutcome {
    int result = 0;
    std::string message;
    std::vector<sim::JournalEntry> ran;
};

std::string frames(const std::vector<sim::JournalEntry>& entries)
{
    std::string text;
    for (const sim::JournalEntry& entry : entries) {
        QString data = entry.data;
        data.replace(u'\t', QStringLiteral("<TAB>"));
        text += QStringLiteral("[SEQ %1, command %2, code %3: %4]")
                    .arg(entry.seq)
                    .arg(entry.command)
                    .arg(entry.errorCode)
                    .arg(data)
                    .toStdString();
    }
    return text;
}

TEST(DriverOnNoisyLine, EachLineRunsOnceWhenDoneAndAtMostOnceWhenGivenUp)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(QDir().mkpath(prefix.filePath("dosdevices")));
    sim::RegisterSimulator simulator;
    ASSERT_FALSE(simulator.openPty(prefix.filePath("register")).isEmpty());
    bool seeded = false;
    const qulonglong given = qEnvironmentVariable("PLUKORA_NOISY_SEED").toULongLong(&seeded);
    const uint64_t seed = seeded ? given : kDefaultSeed;
    NoisyLine line({seed, NoiseRates::even(0.01), NoiseRates::even(0.01)});
    ASSERT_EQ(line.start(prefix.filePath("register"), prefix.filePath("dosdevices/com1")), QString());

    BuiltInDriver driver{DrivePaths(prefix.path())};
    DriverTiming timing;
    timing.connectTimeoutMs = 1000;
    timing.channel.silenceMs = 60;
    timing.channel.deadlineMs = 1500;
    driver.setTiming(timing);
    ASSERT_EQ(driver.set_TransportType(kTransportSerial), 0);
    ASSERT_EQ(driver.set_RS232(1, 115200), 0);
    // The status check that opens the link may itself be lost in the noise.
    int opens = 0;
    while (driver.open_Connection() != 0)
        ASSERT_LT(++opens, 20) << QStringView(driver.lastError_Message()).toString().toStdString();

    std::vector<LineOutcome> outcomes(kLines + 1);
    for (int plu = 1; plu <= kLines; ++plu) {
        ASSERT_TRUE(driver.connected_ToDevice()) << "the noise alone closed the link";
        const qsizetype before = simulator.journal().size();
        LineOutcome& outcome = outcomes[plu];
        outcome.result = driver.execute_Script_V1(0, articleLine(plu));
        if (outcome.result != 0)
            outcome.message = QStringView(driver.lastError_Message()).toString().toStdString();
        const QList<sim::JournalEntry> journal = simulator.journal();
        for (qsizetype i = before; i < journal.size(); ++i)
            if (!journal[i].repeated)
                outcome.ran.push_back(journal[i]);
    }

    // What the register ran of each line, wherever in the journal it came: a frame the driver gave up on
    // may still be completed by the bytes of the next one (a damaged length makes the register wait
    // for more), and run then.
    std::map<int, int> cleanRuns;
    int damagedTaken = 0, damagedRefused = 0;
    for (const sim::JournalEntry& entry : simulator.journal()) {
        if (entry.repeated || entry.command == 74)
            continue;
        const int plu = entry.data.section(u'\t', 1, 1).toInt();
        // The frame's checksum is a plain sum: a byte repeated and an equal byte lost in one frame leave
        // it whole, and the register takes a frame that is not what was sent. That is the protocol's
        // limit, not the driver's: such frames are counted, and the register's refusal of one is its
        // answer to the line.
        if (entry.command != 107 || entry.data != articleData(plu))
            ++(entry.errorCode == 0 ? damagedTaken : damagedRefused);
        else if (entry.errorCode == 0)
            ++cleanRuns[plu];
    }

    const std::set<int> linkCodes = {backend_failure::kNoAnswer, backend_failure::kRefused,
                                     backend_failure::kBadReply, backend_failure::kBusyTooLong};
    std::map<int, int> byResult;
    int ranTwice = 0, doneNotRun = 0, givenUpButRan = 0, ranLater = 0, unexplained = 0;
    for (int plu = 1; plu <= kLines; ++plu) {
        const LineOutcome& outcome = outcomes[plu];
        SCOPED_TRACE(testing::Message()
                     << "PLU " << plu << ", result " << outcome.result << " " << outcome.message
                     << "; the frames of its call " << frames(outcome.ran));
        ++byResult[outcome.result];
        const int runs = cleanRuns.count(plu) ? cleanRuns[plu] : 0;
        const bool ranInItsCall = std::any_of(outcome.ran.begin(), outcome.ran.end(), [&](const auto& entry) {
            return entry.errorCode == 0 && entry.command == 107 && entry.data == articleData(plu);
        });
        if (runs > 1) {
            ++ranTwice;
            ADD_FAILURE() << "the register ran it " << runs << " times";
        }
        const bool damagedInItsCall
            = std::any_of(outcome.ran.begin(), outcome.ran.end(), [&](const auto& entry) {
                  return entry.errorCode == 0 && (entry.command != 107 || entry.data != articleData(plu));
              });
        if (outcome.result == 0) {
            if (!ranInItsCall && !damagedInItsCall) {
                ++doneNotRun;
                ADD_FAILURE() << "reported done, but the register did not run it then";
            }
        } else if (linkCodes.count(outcome.result)) {
            givenUpButRan += ranInItsCall; // its replies were all lost: the caller cannot know
            ranLater += runs > 0 && !ranInItsCall;
        } else if (!std::any_of(outcome.ran.begin(), outcome.ran.end(), [&](const auto& entry) {
                       return entry.errorCode == outcome.result
                              && (entry.command != 107 || entry.data != articleData(plu));
                   })) {
            ++unexplained;
            ADD_FAILURE() << "a failure that neither the link nor a damaged frame explains";
        }
    }
    QString codes;
    for (const auto& [code, n] : byResult)
        codes += QStringLiteral(" %1: %2").arg(code).arg(n);
    std::cout << "[ noisy driver ] " << kLines << " lines, seed " << seed << ", results"
              << codes.toStdString() << "; given up but ran " << givenUpButRan
              << ", given up and ran with a later line " << ranLater << "; damaged frames the register took "
              << damagedTaken << ", refused " << damagedRefused << "; to the register "
              << line.toRegister().bytes << " bytes (" << line.toRegister().corrupted << "/"
              << line.toRegister().dropped << "/" << line.toRegister().repeated
              << " corrupted/dropped/repeated), to the host " << line.toHost().bytes << " ("
              << line.toHost().corrupted << "/" << line.toHost().dropped << "/" << line.toHost().repeated
              << ")" << std::endl;

    EXPECT_EQ(ranTwice, 0);
    EXPECT_EQ(doneNotRun, 0);
    EXPECT_EQ(unexplained, 0);
    EXPECT_GT(byResult[0], kLines / 2);
    EXPECT_GT(line.toHost().corrupted + line.toHost().dropped + line.toHost().repeated, 0);
}

} // namespace
} // namespace plukora::test
