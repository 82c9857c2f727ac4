// Time from a process's start to its first shown window, offscreen: the program's own start-up (the
// look, the window with every control, the settings file, the show handler) against a bare Qt
// Widgets program that shows one empty window. Both run as children of this benchmark, the same
// binary in two modes, so that loading the libraries costs both the same.
#include "tests/bench/bench_startup.h"
#include "app/look.h"
#include "app/main_window.h"
#include "desktop/qt_desktop.h"
#include "driver/builtin_backend.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace plukora {

namespace {

constexpr const char* kChildFlag = "--startup-child";

// Shows the window and reports once the event loop has run with it shown (its first paint done).
int showAndReport(QApplication& app, QWidget& window)
{
    window.show();
    QTimer::singleShot(0, &app, [&app] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}

} // namespace

std::optional<int> runStartupChild(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0)
        return std::nullopt;
    const bool bare = std::strcmp(argv[2], "bare") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    if (bare) {
        QWidget window;
        return showAndReport(app, window);
    }
    // What the program's main does, in the same order.
    applyProgramLook(app);
    QtDesktop desktop;
    const DrivePaths paths = DrivePaths::fromEnvironment();
    TPlukora window(desktop, paths, builtInDriverBinder(paths));
    return showAndReport(app, window);
}

namespace {

// Wall time from starting the child to its report, in milliseconds.
double startChild(const QString& kind, const QString& prefix)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix);
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), kind});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(10'000))
            qFatal("the start-up child did not report: %s", child.readAllStandardError().constData());
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    child.waitForFinished(10'000);
    return ms;
}

void BM_StartupToFirstWindow(benchmark::State& state)
{
    // LAN programming mode: the show handler starts nothing on its own, as in a shop that programs PLUs.
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath(QStringLiteral("drive_c/plukora"));
    QFile settings(prefix.filePath(QStringLiteral("drive_c/plukora/plukora.kvs")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("sscaredude    2\r\n\r\n") < 0)
        qFatal("cannot write the benchmark settings");
    settings.close();

    double bareMs = 0;
    double programMs = 0;
    for (auto _ : state) {
        // Alternating, so that a slow moment of the machine falls on both.
        bareMs += startChild(QStringLiteral("bare"), prefix.path());
        programMs += startChild(QStringLiteral("plukora"), prefix.path());
    }
    const auto runs = double(state.iterations());
    state.counters["bare_ms"] = bareMs / runs;
    state.counters["program_ms"] = programMs / runs;
    state.counters["ratio"] = programMs / bareMs;
}
BENCHMARK(BM_StartupToFirstWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace plukora
