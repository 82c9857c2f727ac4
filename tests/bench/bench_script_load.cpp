// Loading a PLU script (decode, split, join into the driver's text) against merely reading its bytes,
// both measured in the same run so that the ratio does not depend on the machine's speed.
#include "device/script_buffer.h"
#include "platform/ansi_codec.h"
#include "platform/file_services.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <ctime>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace plukora {
namespace {

constexpr qsizetype kScriptBytes = 10 * 1024 * 1024;

// A Windows-1250 file of PLU lines as the shop program writes them, Romanian names included.
const QString& scriptPath()
{
#ifdef __GLIBC__
    // glibc's sliding mmap threshold puts a 20 MB buffer on fresh pages in some runs and on reused heap
    // in others, depending on which benchmark ran before; page faults then swing the figure threefold.
    // Fixed thresholds measure both sides on reused memory.
    static const bool steadyHeap = [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
        return true;
    }();
    (void)steadyHeap;
#endif
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString names[] = {QStringLiteral("Mere ionatan"),  QStringLiteral("Brânză telemea"),
                                 QStringLiteral("Pâine albă"),    QStringLiteral("Ţuică de prune"),
                                 QStringLiteral("Şuncă presată"), QStringLiteral("Oranges")};
        QString text;
        text.reserve(kScriptBytes + 256);
        for (int plu = 1; text.size() < kScriptBytes; ++plu) {
            text += QStringLiteral("49,%1 %2\\t2\\t0.01\\t%3\\t2\\t22.25\\t0\\tkg\\t\r\n")
                        .arg(names[plu % 6])
                        .arg(plu)
                        .arg(plu % 1000 + 0.5);
        }
        const QString file = dir.filePath(QStringLiteral("__zorva2datecs.inp"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(encodeAnsi(text)) < 0)
            qFatal("cannot write the benchmark script");
        return file;
    }();
    return path;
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
    const QString& path = scriptPath();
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
    const QString& path = scriptPath();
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
            buffer.clear();
            buffer.loadFromFile(path);
            std::u16string text = buffer.wideText();
            benchmark::DoNotOptimize(text.data());
        });
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
    state.counters["lines"] = static_cast<double>(buffer.lineCount());
    state.counters["read_ms"] = 1000 * readSeconds / static_cast<double>(state.iterations());
    state.counters["load_ms"] = 1000 * loadSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = loadSeconds / readSeconds;
}

// The first few rounds pay for fresh pages and the allocator settling; a longer run shows the steady cost.
BENCHMARK(BM_ScriptReadBytes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ScriptLoadAndJoin)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace plukora
