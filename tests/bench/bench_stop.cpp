// STOP to the end of the process, offscreen, with the program's window and the built-in driver on a
// simulated register behind COM 1: once while the register keeps the window waiting (busy for ever
// on the opening check), and once, as the baseline, with the link open and the register idle. Each
// run is a child process of this benchmark (the same binary in another mode), which clicks STOP and
// prints when; the parent takes the time until the child has ended.
#include "app/look.h"
#include "app/main_window.h"
#include "desktop/qt_desktop.h"
#include "driver/builtin_backend.h"
#include "sim/register_simulator.h"
#include "tests/bench/bench_startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plukora {

namespace {

constexpr const char* kChildFlag = "--stop-child";
using Steady = std::chrono::steady_clock;

// The program's own desktop, with every box answered at once: nobody sits at this one.
class UnattendedDesktop final : public Desktop {
public:
    MessageButton showMessage(const MessageBoxRequest& request) override { return request.defaultButton; }
    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    void explore(const QString&) override { }
    void minimize(QWidget*) override { }
    void wait(int milliseconds) override { m_desktop.wait(milliseconds); }
    QDateTime now() const override { return m_desktop.now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_desktop.steadyNow(); }
    void endProgram() override { m_desktop.endProgram(); }
    void endProgramNow() override { m_desktop.endProgramNow(); }
    void showTrayIcon(QWidget*) override { }
    void setTrayStatus(TrayState, const QString&) override { }
    void showTrayMessage(const QString&, const QString&) override { }
    void setWhileWaiting(std::function<void()> whileWaiting)
    {
        m_desktop.setWhileWaiting(std::move(whileWaiting));
    }

private:
    QtDesktop m_desktop;
};

} // namespace

std::optional<int> runStopChild(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[1], kChildFlag) != 0)
        return std::nullopt;
    const bool stuck = std::strcmp(argv[2], "stuck") == 0;
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    applyProgramLook(app);

    sim::SimulatorOptions options;
    options.stayBusyEvery = stuck ? 1 : 0;
    sim::RegisterSimulator simulator(options);
    QDir(prefix).mkpath(QStringLiteral("dosdevices"));
    if (simulator.openPty(prefix + QStringLiteral("/dosdevices/com1")).isEmpty())
        return 3;
    UnattendedDesktop desktop;
    const DrivePaths paths(prefix);
    WindowHooks hooks;
    desktop.setWhileWaiting(hooks.whileWaiting());
    TPlukora window(desktop, paths, builtInDriverBinder(paths, hooks.whileWaiting()));
    hooks.attach(window);
    window.show();
    QTimer::singleShot(300, &window, [&window] {
        std::printf("clicked %lld\n", static_cast<long long>(Steady::now().time_since_epoch().count()));
        std::fflush(stdout);
        window.Button6->click();
    });
    // Open connection: with the register stuck, it waits until STOP; else the link is open and idle.
    QTimer::singleShot(0, &window, [&window] { window.btn_OpenConnection->click(); });
    return app.exec();
}

namespace {

// Milliseconds from the child's click on STOP to its end.
double stopToExit(const char* mode, const QString& prefix)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), QString::fromLatin1(mode), prefix});
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(20'000))
            qFatal("the STOP child did not click: %s", child.readAllStandardError().constData());
    }
    const QByteArray line = child.readLine().trimmed();
    if (!child.waitForFinished(20'000))
        qFatal("the STOP child did not end");
    const Steady::time_point ended = Steady::now();
    const Steady::time_point clicked{Steady::duration(line.mid(line.indexOf(' ') + 1).toLongLong())};
    return std::chrono::duration<double, std::milli>(ended - clicked).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

void BM_StopToExit(benchmark::State& state)
{
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath(QStringLiteral("drive_c/plukora"));
    QFile settings(prefix.filePath(QStringLiteral("drive_c/plukora/plukora.kvs")));
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("sscom         1\r\nssbaud        115200\r\nsscaredude    1\r\n") < 0)
        qFatal("cannot write the benchmark settings");
    settings.close();

    std::vector<double> stuck;
    std::vector<double> idle;
    for (auto _ : state) {
        // Alternating, so that a slow moment of the machine falls on both.
        stuck.push_back(stopToExit("stuck", prefix.path()));
        idle.push_back(stopToExit("idle", prefix.path()));
    }
    state.counters["stuck_p50_ms"] = percentile(stuck, 0.5);
    state.counters["stuck_p95_ms"] = percentile(stuck, 0.95);
    state.counters["idle_p50_ms"] = percentile(idle, 0.5);
    state.counters["idle_p95_ms"] = percentile(idle, 0.95);
}
BENCHMARK(BM_StopToExit)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace plukora
