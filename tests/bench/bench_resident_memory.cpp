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

// What its lines are: the shortest a script has ("56", close the receipt; "48", open one), the PLU
// lines of the README's example (TABs written "[\t]"), or the same lines with real TABs.
enum class Shape { Close56, Open48, Plu, PluTabs };

// A script of about `megabytes` MB. Its first line is one the register refuses (free text outside a
// non-fiscal receipt): the script is loaded and checked whole before that line goes out, so the run
// reaches its peak and then ends at once, instead of taking hours of commands on a loaded machine.
// Sending the rest adds nothing that stays: each command's frame and reply are freed before the next.
// PLU codes repeat after the register's 100000, which programs the same article again.
QByteArray script(int megabytes, Shape shape, Form form)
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
    if (shape == Shape::Close56 || shape == Shape::Open48) {
        const QByteArray line = QByteArray(
            encode((shape == Shape::Close56 ? QStringLiteral("56") : QStringLiteral("48")) + lineBreak));
        content += line.repeated((bytes - content.size() + line.size() - 1) / line.size());
        return content;
    }
    const QString tab = shape == Shape::Plu ? QStringLiteral("[\\t]") : QStringLiteral("\t");
    for (int n = 0; content.size() < bytes; ++n) {
        // The README's PLU line, '|' standing for the TAB as it is written.
        const QString line = QStringLiteral("107,P|%1|1|0|1|0|%2.50||20.000|||||%3 %1|")
                                 .arg(n % 100000 + 1)
                                 .arg(n % 100)
                                 .arg(names[n % 6])
                                 .replace(u'|', tab);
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

    const QByteArray content = script(megabytes, Shape(state.range(1)), Form(state.range(2)));
    const double fileMb = double(content.size()) / (1024 * 1024);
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
        if (!writing.open(QIODevice::WriteOnly) || writing.write(content) != content.size()) {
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
// between runs: repetitions asked of the whole bench do not apply here. Each line shape at 200 MB, the
// other two forms of the PLU lines at 100 MB.
BENCHMARK(BM_ResidentProgramPeakMemory)
    ->ArgNames({"mb", "shape", "form"})
    ->Args({200, int(Shape::Close56), int(Form::AnsiLf)})
    ->Args({200, int(Shape::Open48), int(Form::AnsiCrLf)})
    ->Args({200, int(Shape::Plu), int(Form::AnsiCrLf)})
    ->Args({200, int(Shape::PluTabs), int(Form::AnsiCrLf)})
    ->Args({100, int(Shape::Plu), int(Form::AnsiLf)})
    ->Args({100, int(Shape::Plu), int(Form::Utf8Bom)})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime();

} // namespace
} // namespace plukora
#endif
