// Time from a script's drop into the watched folder to the first frame of it on the register's line,
// with the real program in resident mode and a simulated register on a pseudo-terminal as COM 1:
// polling alone (a tick every 5 s) against early pick-up ("sswake D"), measured in the same run. Each
// mode gets the same 20 drops at random moments of the polling cycle.
#include "sim/register_simulator.h"
#include "tests/support/wait_for.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace plukora {
namespace {

constexpr int kDrops = 20;
constexpr int kPollingMs = 5000;
// Fine enough that the measurement's own polling adds nothing worth telling to the pick-up time.
constexpr std::chrono::microseconds kPollStep(500);

using test::waitFor;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// X reports the register has received: the scripts' own command.
int reportsReceived(const sim::RegisterSimulator& simulator)
{
    const QList<sim::JournalEntry> journal = simulator.journal();
    return int(std::count_if(journal.begin(), journal.end(),
                             [](const sim::JournalEntry& e) { return e.command == 69; }));
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The latencies of kDrops drops, in seconds.
std::vector<double> dropLatencies(bool wake, unsigned seed)
{
    QTemporaryDir prefix;
    const QString folder = prefix.filePath(QStringLiteral("drive_c/shop/in"));
    QDir().mkpath(folder);
    QDir().mkpath(prefix.filePath(QStringLiteral("dosdevices")));
    QDir().mkpath(prefix.filePath(QStringLiteral("drive_c/plukora")));
    QByteArray settings = "ssfiledir     c:\\shop\\in\\\r\nsscaredude    4\r\n";
    if (wake)
        settings += "sswake        D\r\n";
    writeFile(prefix.filePath(QStringLiteral("drive_c/plukora/plukora.kvs")), settings);

    sim::RegisterSimulator simulator;
    if (simulator.openPty(prefix.filePath(QStringLiteral("dosdevices/com1"))).isEmpty())
        qFatal("no pseudo-terminal for the simulator");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PLUKORA_PROGRAM_FILE), QStringList());
    // The link is open once the open's status check has reached the register.
    if (!program.waitForStarted(30000)
        || !waitFor([&] { return simulator.framesReceived() > 0; }, 30000, kPollStep))
        qFatal("the program did not open its link");

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, kPollingMs - 1);
    std::vector<double> latencies;
    for (int n = 0; n < kDrops; ++n) {
        QThread::msleep(static_cast<unsigned long>(moment(random)));
        const int reportsBefore = reportsReceived(simulator);
        const QString name = QStringLiteral("%1.inp").arg(n);
        // Written whole under a name the service ignores, then renamed into place.
        writeFile(folder + QStringLiteral("/.drop"), "69,X[\\t]\r\n");
        QElapsedTimer clock;
        clock.start();
        QFile::rename(folder + QStringLiteral("/.drop"), folder + u'/' + name);
        if (!waitFor([&] { return reportsReceived(simulator) > reportsBefore; }, 3 * kPollingMs, kPollStep))
            qFatal("drop %d never reached the register", n);
        latencies.push_back(double(clock.nsecsElapsed()) / 1e9);
        if (!waitFor([&] { return !QFile::exists(folder + u'/' + name); }, 3 * kPollingMs, kPollStep))
            qFatal("drop %d was not taken", n);
    }
    program.kill();
    program.waitForFinished(10000);
    simulator.stop();
    return latencies;
}

void BM_DropToFirstFrame(benchmark::State& state)
{
    std::vector<double> polling;
    std::vector<double> early;
    unsigned seed = 2026;
    for (auto _ : state) {
        polling = dropLatencies(false, seed);
        early = dropLatencies(true, seed);
        ++seed;
    }
    state.counters["polling_p50_s"] = percentile(polling, 0.5);
    state.counters["polling_p95_s"] = percentile(polling, 0.95);
    state.counters["wake_p50_s"] = percentile(early, 0.5);
    state.counters["wake_p95_s"] = percentile(early, 0.95);
}
// About three minutes: scripts/bench runs it once, apart from the others.
BENCHMARK(BM_DropToFirstFrame)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace plukora
