// Runs every fuzz target on its seed corpus and on deterministic mutations of it, or on the files
// named on the command line ("target file..."). A broken invariant traps and fails the run.
#include "tests/fuzz/fuzz_target.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace plukora::fuzz {

// The map lives inside the function so that it is built on first use. Registration objects fill it
// before main, possibly from different source files in no fixed order, when a map at namespace
// scope might not exist yet.
static std::map<std::string, Target>& targets()
{
    static std::map<std::string, Target> all;
    return all;
}

Registration::Registration(const char* name, Target target)
{
    targets()[name] = target;
}

} // namespace plukora::fuzz

namespace {

int run(plukora::fuzz::Target target, const QByteArray& input)
{
    return target(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
}

QByteArray mutate(QByteArray input, std::mt19937& random)
{
    static const char interesting[] = {'\r',   '\n',   '\x1a', '\0',   ' ',    '\t',   '\xEF',
                                       '\xBB', '\xBF', '\xFF', '\xFE', '\xE2', '\x80', '\xA8'};
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        // The position runs from 0 to size inclusive: for 3 bytes it is 0 to 3, where 3 lets an
        // insertion append. The other two edits do nothing at that position, so an empty input can
        // only grow by insertion.
        const qsizetype at = input.isEmpty() ? 0 : static_cast<qsizetype>(random() % (input.size() + 1));
        const char byte
            = random() % 2 ? interesting[random() % sizeof interesting] : static_cast<char>(random());
        switch (random() % 3) {
        case 0: input.insert(at, byte); break;
        case 1:
            if (at < input.size())
                input[at] = byte;
            break;
        default:
            if (at < input.size())
                input.remove(at, 1 + static_cast<qsizetype>(random() % 4));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    auto& targets = plukora::fuzz::targets();
    if (argc >= 3) {
        const auto it = targets.find(argv[1]);
        if (it == targets.end())
            return std::fprintf(stderr, "unknown target %s\n", argv[1]), 2;
        for (int i = 2; i < argc; ++i) {
            QFile file(QString::fromLocal8Bit(argv[i]));
            if (!file.open(QIODevice::ReadOnly))
                return std::fprintf(stderr, "cannot read %s\n", argv[i]), 2;
            run(it->second, file.readAll());
        }
        return 0;
    }

    const QString corpusRoot = QStringLiteral(PLUKORA_FUZZ_CORPUS);
    // The fixed seed repeats the same mutations on each run. The generator carries on from target
    // to target, so a new seed file also changes the mutations of the targets sorted after it.
    std::mt19937 random(20180919);
    for (const auto& [name, target] : targets) {
        // The empty input is the first seed of each target, so a target without a corpus folder
        // still runs and the division by seeds.size() below cannot meet zero.
        QList<QByteArray> seeds{QByteArray()};
        const QDir dir(corpusRoot + '/' + QString::fromStdString(name));
        for (const QString& entry : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(entry));
            if (file.open(QIODevice::ReadOnly))
                seeds << file.readAll();
        }
        int runs = 0;
        for (const QByteArray& seed : seeds) {
            run(target, seed);
            // The seeds share about 20000 mutations: 3 seeds get 6666 each, 19998 in all. Above
            // 20000 seeds the quotient is 0 and just the seeds themselves run.
            for (int i = 0; i < 20000 / seeds.size(); ++i, ++runs)
                run(target, mutate(seed, random));
        }
        std::printf("%s: %lld seeds, %d mutations\n", name.c_str(), static_cast<long long>(seeds.size()),
                    runs);
    }
    return 0;
}
