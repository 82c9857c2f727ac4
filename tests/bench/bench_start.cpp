// START over six simulated registers, each paced as a register is, with a 5,000-line PLU table: one
// register's time against the pacing's own floor (lines x pace), six side by side (ssparallel D)
// against one, and six one after another against one, for the record. The real window, the built-in
// driver and the simulators on loopback TCP; the desktop's boxes are answered at once.
//
// The pace: the simulator waits kDefaultPaceMs before each reply. A DATECS register takes a few
// milliseconds to store an article and answer over the LAN; 3 ms is the middle of that. Each line also
// costs the exchange itself (about 0.08 ms here) and the simulator's timer, which fires a little late
// (about 0.14 ms here): at a quicker pace the simulator's own lateness would be most of what is measured.
#include "app/main_window.h"
#include "base/ansi_codec.h"
#include "driver/builtin_driver.h"
#include "sim/register_simulator.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace plukora {
namespace {

constexpr int kPluLines = 5000;
constexpr int kDefaultPaceMs = 3;

// PLUKORA_BENCH_PACE_MS sets another pace (0: none, the exchange's own cost alone).
int paceMs()
{
    bool ok = false;
    const int pace = qEnvironmentVariableIntValue("PLUKORA_BENCH_PACE_MS", &ok);
    return ok && pace >= 0 ? pace : kDefaultPaceMs;
}

// Milliseconds of one START over `registers` ticked slots.
double runStart(int registers, bool sideBySide)
{
    QTemporaryDir prefix(QDir::tempPath() + QStringLiteral("/plukora-bench-XXXXXX"));
    const DrivePaths paths(prefix.path());
    std::vector<std::unique_ptr<sim::RegisterSimulator>> simulators;
    QByteArray settings = test::settingsLine("sscaredude", "2");
    if (sideBySide)
        settings += test::settingsLine("ssparallel", "D");
    for (int n = 0; n < registers; ++n) {
        sim::SimulatorOptions options;
        options.latencyMs = paceMs();
        simulators.push_back(std::make_unique<sim::RegisterSimulator>(std::move(options)));
        const uint16_t port = simulators.back()->listenTcp(QStringLiteral("127.0.0.1"), 0);
        if (port == 0)
            qFatal("no port for a simulator");
        const QByteArray slot = QByteArray::number(n + 1);
        settings += test::settingsLine("ssip" + slot, "127.0.0.1")
                    + test::settingsLine("ssport" + slot, QByteArray::number(port))
                    + test::settingsLine("ssk" + slot, "D");
    }
    QByteArray plu;
    for (int code = 1; code <= kPluLines; ++code)
        plu += encodeAnsi(
            QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.50\\t\\t10.000\\t\\t\\t\\t\\tArticol %1\\t\r\n")
                .arg(code)
                .arg(code % 90 + 1));
    if (!test::writeAtWindowsPath(paths, "c:\\plukora\\plukora.kvs", settings)
        || !test::writeAtWindowsPath(paths, "c:\\zorvaerp\\datecs\\__zorva2datecs.inp", plu))
        qFatal("cannot write the shop's files");

    test::FakeDesktop desktop;
    TPlukora window(desktop, paths, [paths] { return std::make_unique<BuiltInDriver>(paths); });
    window.show();
    QElapsedTimer clock;
    clock.start();
    window.Button5->click();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    for (const auto& simulator : simulators)
        if (simulator->pluTable().size() != kPluLines)
            qFatal("a register got %d of %d articles", int(simulator->pluTable().size()), kPluLines);
    return ms;
}

void BM_StartSideBySide(benchmark::State& state)
{
    double one = 0, six = 0, sixInTurn = 0;
    for (auto _ : state) {
        one = runStart(1, true);
        six = runStart(6, true);
        sixInTurn = runStart(6, false);
    }
    state.counters["floor_ms"] = double(kPluLines) * paceMs();
    state.counters["one_ms"] = one;
    state.counters["six_side_ms"] = six;
    state.counters["six_in_turn_ms"] = sixInTurn;
}
BENCHMARK(BM_StartSideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace plukora
