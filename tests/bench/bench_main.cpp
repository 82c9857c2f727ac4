// Benchmarks register themselves from their own files; this is only the entry point.
#include "tests/bench/bench_startup.h"

#include <QApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (const std::optional<int> child = plukora::runStartupChild(argc, argv))
        return *child;
    if (const std::optional<int> child = plukora::runStopChild(argc, argv))
        return *child;
    // The simulated register answers from its own thread's event loop. The plain Unix dispatcher wakes
    // it sooner than the GLib one, which is there for desktop integration this process has no use for;
    // the driver itself does not use an event loop, so only the register's side is affected.
    qputenv("QT_NO_GLIB", "1");
    // A QApplication, for the benchmarks that run the window in this process (offscreen).
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
