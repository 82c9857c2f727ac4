// What it costs to keep each script's progress on the disk: 200 receipt scripts run by the real window's
// resident service with the built-in driver, against a simulated register on a pseudo-terminal, on a
// real disk (the temporary folder), once with the progress recorded before each receipt command (the
// program as it is) and once, as the baseline in the same run, with a driver that does not follow its
// runs, so that nothing but the script's name and outcome is recorded. The desktop's own waits of the
// ticks take no time here, so the figures are the service's work alone.
#include "app/main_window.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"

#include "platform/enabled_timer.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace plukora {
namespace {

constexpr int kScripts = 200;

// The built-in driver, but one that cannot follow its runs: the service records no steps with it.
class UnfollowedDriver final : public BuiltInDriver {
public:
    using BuiltInDriver::BuiltInDriver;
    bool watchReceiptSteps(std::function<bool(const ReceiptStep&)>) override { return false; }
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Milliseconds for the service to run and answer kScripts receipt scripts dropped at once.
double runScripts(bool followed)
{
    QTemporaryDir prefix(QDir::tempPath() + QStringLiteral("/plukora-bench-XXXXXX"));
    const QString folder = prefix.filePath(QStringLiteral("drive_c/zorvawest/datecs"));
    QDir().mkpath(folder);
    QDir().mkpath(prefix.filePath(QStringLiteral("drive_c/answers")));
    QDir().mkpath(prefix.filePath(QStringLiteral("dosdevices")));
    QDir().mkpath(prefix.filePath(QStringLiteral("drive_c/plukora")));
    writeFile(
        prefix.filePath(QStringLiteral("drive_c/plukora/plukora.kvs")),
        "sscom         1\r\nssbaud        115200\r\nsscaredude    4\r\nssanswers     c:\\answers\\\r\n");
    sim::RegisterSimulator simulator;
    if (simulator.openPty(prefix.filePath(QStringLiteral("dosdevices/com1"))).isEmpty())
        qFatal("no pseudo-terminal");
    for (int i = 0; i < kScripts; ++i)
        writeFile(
            folder + QStringLiteral("/r%1.inp").arg(i, 4, 10, QLatin1Char('0')),
            QStringLiteral(
                "48,1[\\t]0001[\\t]1[\\t]\r\n49,Item %1[\\t]1[\\t]1.00[\\t]\r\n53,0[\\t][\\t]\r\n56\r\n")
                .arg(i)
                .toLatin1());
    test::FakeDesktop desktop;
    const DrivePaths paths(prefix.path());
    TPlukora window(desktop, paths, [paths, followed]() -> std::unique_ptr<DudeDriver> {
        if (followed)
            return std::make_unique<BuiltInDriver>(paths);
        return std::make_unique<UnfollowedDriver>(paths);
    });
    window.show();
    QElapsedTimer clock;
    clock.start();
    emit window.Timer1->timeout(); // one tick takes them all
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const int answers
        = int(QDir(prefix.filePath(QStringLiteral("drive_c/answers"))).entryList(QDir::Files).size());
    if (answers != kScripts)
        qFatal("%d of %d scripts answered", answers, kScripts);
    simulator.stop();
    return ms;
}

void BM_ProgressRecord(benchmark::State& state)
{
    double with = 0;
    double without = 0;
    for (auto _ : state) {
        without = runScripts(false);
        with = runScripts(true);
    }
    state.counters["with_ms"] = with;
    state.counters["without_ms"] = without;
    state.counters["per_script_ms"] = (with - without) / kScripts;
}
BENCHMARK(BM_ProgressRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace plukora
