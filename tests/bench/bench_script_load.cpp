// Loading a PLU script (decode, split, join into the driver's text) against merely reading its bytes,
// both measured in the same run so that the ratio does not depend on the machine's speed.
#include "base/ansi_codec.h"
#include "base/protocol.h"
#include "core/script_buffer.h"
#include "driver/script_parser.h"
#include "platform/file_services.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <QMap>
#include <ctime>
#include <fstream>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace plukora {
namespace {

// A Windows-1250 file of about `megabytes` MB of PLU lines as the shop program writes them, Romanian
// names included; written once per size.
const QString& scriptPath(int megabytes)
{
#ifdef __GLIBC__
    // glibc's sliding mmap threshold puts a 20 MB buffer on fresh pages in some runs and on reused heap
    // in others, depending on which benchmark ran before; page faults then swing the figure threefold.
    // Fixed thresholds measure both sides on reused memory: above the 300 MB that the 100 MB script's
    // text reserves (room for a CR at every break), so that it too stays on the heap.
    static const bool steadyHeap = [] {
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 2047 * 1024 * 1024);
        return true;
    }();
    (void)steadyHeap;
#endif
    static QTemporaryDir dir;
    static QMap<int, QString> paths;
    if (!paths.contains(megabytes)) {
        const qsizetype bytes = qsizetype(megabytes) * 1024 * 1024;
        const QString names[] = {QStringLiteral("Mere ionatan"),  QStringLiteral("Brânză telemea"),
                                 QStringLiteral("Pâine albă"),    QStringLiteral("Ţuică de prune"),
                                 QStringLiteral("Şuncă presată"), QStringLiteral("Oranges")};
        QByteArray content;
        content.reserve(bytes + 256);
        for (int plu = 1; content.size() < bytes; ++plu) {
            content += encodeAnsi(QStringLiteral("49,%1 %2\\t2\\t0.01\\t%3\\t2\\t22.25\\t0\\tkg\\t\r\n")
                                      .arg(names[plu % 6])
                                      .arg(plu)
                                      .arg(plu % 1000 + 0.5));
        }
        const QString file = dir.filePath(QStringLiteral("__zorva2datecs_%1mb.inp").arg(megabytes));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write the benchmark script");
        paths.insert(megabytes, file);
    }
    return paths[megabytes];
}

// Thread CPU time (the kernel's copy during read() included), so that other work on a shared machine
// does not tilt the ratio.
double secondsOf(const auto& work)
{
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = now();
    work();
    return now() - start;
}

void BM_ScriptReadBytes(benchmark::State& state)
{
    const QString& path = scriptPath(int(state.range(0)));
    for (auto _ : state) {
        FileContents file = readFileDenyingWriters(path);
        benchmark::DoNotOptimize(file.bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

// Each iteration also reads the bytes alone, outside the timed part, so that the ratio compares runs
// made moments apart; read_ms, load_ms and ratio are CPU times.
void BM_ScriptLoadAndJoin(benchmark::State& state)
{
    const QString& path = scriptPath(int(state.range(0)));
    double readSeconds = 0;
    double loadSeconds = 0;
    ScriptBuffer buffer;
    for (auto _ : state) {
        state.PauseTiming();
        readSeconds += secondsOf([&] {
            FileContents file = readFileDenyingWriters(path);
            benchmark::DoNotOptimize(file.bytes.data());
        });
        state.ResumeTiming();
        loadSeconds += secondsOf([&] {
            // What a script run does: the driver gets the buffer's text by reference.
            buffer.clear();
            buffer.loadFromFile(path);
            benchmark::DoNotOptimize(buffer.wideText().data());
        });
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
    state.counters["lines"] = static_cast<double>(buffer.lineCount());
    state.counters["read_ms"] = 1000 * readSeconds / static_cast<double>(state.iterations());
    state.counters["load_ms"] = 1000 * loadSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = loadSeconds / readSeconds;
}

// The code page decoder alone on a script's bytes already in memory: the hot loop of a load.
void BM_AnsiDecode(benchmark::State& state)
{
    QFile file(scriptPath(int(state.range(0))));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the benchmark script");
    const QByteArray bytes = file.readAll();
    WideText text;
    bool crLfOnly = false;
    for (auto _ : state) {
        AnsiPieceDecoder decoder(text, static_cast<size_t>(bytes.size()));
        decoder.decode(bytes);
        crLfOnly = decoder.finish();
        benchmark::DoNotOptimize(text.data());
    }
    if (!crLfOnly)
        state.SkipWithError("the decoder found a break other than CR LF in the script");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_AnsiDecode)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(1.0);

#ifdef __linux__
// The process's resident set in kB, current or peak ("VmRSS" / "VmHWM").
long residentKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// Peak memory of a script run: the file read and decoded into the buffer, the text handed to the
// driver, and the driver's parse of every line, against the file's size.
void BM_ScriptRunPeakMemory(benchmark::State& state)
{
    const QString& path = scriptPath(int(state.range(0)));
    const double fileMb = double(QFile(path).size()) / (1024 * 1024);
    double peakMb = 0;
    for (auto _ : state) {
#ifdef __GLIBC__
        malloc_trim(0); // hand back what earlier benchmarks freed, so that it is not counted as ours
#endif
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        const long before = residentKb("VmRSS:");
        {
            ScriptBuffer buffer;
            buffer.loadFromFile(path);
            const std::u16string_view text = buffer.wideText();
            const ParsedScript parsed = parseScript(QStringView(text), protocol::kMaxRequestData);
            const size_t commands = parsed.commands.size();
            benchmark::DoNotOptimize(commands);
        }
        peakMb = double(residentKb("VmHWM:") - before) / 1024;
    }
    state.counters["file_mb"] = fileMb;
    state.counters["peak_mb"] = peakMb;
    state.counters["ratio"] = peakMb / fileMb;
}
BENCHMARK(BM_ScriptRunPeakMemory)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// The first few rounds pay for fresh pages and the allocator settling; a longer run shows the steady cost.
BENCHMARK(BM_ScriptReadBytes)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ScriptLoadAndJoin)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace plukora
