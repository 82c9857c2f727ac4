// The program's own peak memory while its resident service runs a big dropped script: the real
// program (built-in driver, offscreen) against the register simulator as a separate process on a
// pseudo-terminal behind COM 1, measured on the program's process (VmHWM) against the script's size.
// A model of the path inside this process would miss what the program itself holds: the libraries,
// the window, the allocator's own keeping, and whatever the script run builds beside the text.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <optional>

#ifdef __linux__
namespace plukora {
namespace {

// How the shop program wrote the file: the code page with CR LF (Windows programs), the code page
// with LF alone, or UTF-8 with a byte-order mark.
enum class Form { AnsiCrLf, AnsiLf, Utf8Bom };

// A PLU table of about `megabytes` MB; codes repeat after the register's 100000, which programs the
// same article again. Its first line is one the register refuses (free text outside a non-fiscal
// receipt): the script is loaded and checked whole before that line goes out, so the run reaches its
// peak and then ends at once, instead of taking an hour of commands on a loaded machine. Sending the
// rest adds nothing that stays: each command's frame and reply are freed before the next.
QByteArray pluTable(int megabytes, Form form)
{
    const qsizetype bytes = qsizetype(megabytes) * 1024 * 1024;
    const QString names[]
        = {QStringLiteral("Mere ionatan"),   QStringLiteral("Brânză telemea"), QStringLiteral("Pâine albă"),
           QStringLiteral("Ţuică de prune"), QStringLiteral("Şuncă presată"),  QStringLiteral("Lapte 1L")};
    const QString lineBreak = form == Form::AnsiCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringEncoder encode(form == Form::Utf8Bom ? "UTF-8" : "windows-1250");
    QByteArray content;
    content.reserve(bytes + 256);
    if (form == Form::Utf8Bom)
        content += "\xEF\xBB\xBF";
    content += QByteArray(encode(QStringLiteral("42,Refused\\t") + lineBreak));
    for (int n = 0; content.size() < bytes; ++n) {
        const QString line
            = QStringLiteral("107,P\\t%1\\t1\\t0\\t1\\t0\\t%2.50\\t\\t20.000\\t\\t\\t\\t\\t%3 %1\\t")
                  .arg(n % 100000 + 1)
                  .arg(n % 100)
                  .arg(names[n % 6]);
        content += QByteArray(encode(line + lineBreak));
    }
    return content;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when the process is gone.
long statusKb(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

class Child {
public:
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
    QProcess process;
};

void BM_ResidentProgramPeakMemory(benchmark::State& state)
{
    const int megabytes = int(state.range(0));
    QTemporaryDir prefix;
    const QString folder
        = prefix.filePath(QStringLiteral("drive_c/zorvawest/datecs")); // the default "ssfiledir"
    QDir().mkpath(folder);
    QDir().mkpath(prefix.filePath(QStringLiteral("dosdevices")));

    const QByteArray script = pluTable(megabytes, Form(state.range(1)));
    const double fileMb = double(script.size()) / (1024 * 1024);
    double idleMb = 0;
    double peakMb = 0;
    double runSeconds = 0;
    for (auto _ : state) {
        Child simulator;
        simulator.process.setProcessChannelMode(QProcess::MergedChannels);
        simulator.process.start(
            QStringLiteral(PLUKORA_REGISTER_SIM),
            {QStringLiteral("--pty"), prefix.filePath(QStringLiteral("dosdevices/com1"))});
        while (!simulator.process.canReadLine()) {
            if (!simulator.process.waitForReadyRead(10'000)) {
                state.SkipWithError("the register simulator did not start");
                return;
            }
        }

        // No settings file: resident mode, the default folder, COM 1 at 115200 baud.
        Child program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PLUKORA_PREFIX"), prefix.path());
        program.process.setProcessEnvironment(environment);
        program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.process.start(QStringLiteral(PLUKORA_PROGRAM_FILE), QStringList());
        if (!program.process.waitForStarted(30'000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        const qint64 pid = program.process.processId();
        // Settled: started, link open, a tick or two behind it.
        QThread::sleep(6);
        idleMb = double(statusKb(pid, "VmRSS")) / 1024;

        // Written under a name the service does not look at, then renamed, as a careful shop program does.
        QFile writing(folder + QStringLiteral("/.writing"));
        if (!writing.open(QIODevice::WriteOnly) || writing.write(script) != script.size()) {
            state.SkipWithError("cannot write the script");
            return;
        }
        writing.close();
        QFile::rename(writing.fileName(), folder + QStringLiteral("/plu.inp"));

        // Done when neither the dropped file nor the working script file is left (the move between them
        // is one rename): the refused script has been set aside by the tick after its run.
        QElapsedTimer clock;
        clock.start();
        const auto finished = [&] {
            return !QFile::exists(folder + QStringLiteral("/plu.inp"))
                   && !QFile::exists(folder + QStringLiteral("/__plukora.txt"));
        };
        while (!finished() && clock.elapsed() < 30 * 60'000 && program.process.state() == QProcess::Running)
            QThread::msleep(200);
        runSeconds = double(clock.elapsed()) / 1000;
        peakMb = double(statusKb(pid, "VmHWM")) / 1024;
        const QStringList setAside
            = QDir(folder).entryList({QStringLiteral("__plukora.failed.*")}, QDir::Files);
        if (!finished() || peakMb <= 0 || setAside.size() != 1) {
            state.SkipWithError("the dropped script did not run");
            return;
        }
    }
    state.counters["file_mb"] = fileMb;
    state.counters["idle_mb"] = idleMb;
    state.counters["peak_mb"] = peakMb;
    state.counters["ratio"] = peakMb / fileMb;
    state.counters["run_s"] = runSeconds;
}
// A run takes the better part of a minute (writing the file, the ticks), and the peak hardly varies
// between runs: repetitions asked of the whole bench do not apply here.
BENCHMARK(BM_ResidentProgramPeakMemory)
    ->ArgNames({"mb", "form"})
    ->Args({100, int(Form::AnsiCrLf)})
    ->Args({100, int(Form::AnsiLf)})
    ->Args({100, int(Form::Utf8Bom)})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime();

} // namespace
} // namespace plukora
#endif
