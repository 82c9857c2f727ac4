#pragma once
// A noisy serial line for tests: a relay between a host program's COM port and a register's tty that
// damages the bytes it copies, as a long cable beside a fridge compressor would.
//
// The host side is a fresh pseudo-terminal whose slave is linked where the host looks for its port
// (a prefix's dosdevices/comN); the register side is a tty opened by path, such as the simulator's
// pseudo-terminal. Bytes are copied both ways on a thread of the relay's own. Each direction has its
// own rates and its own random stream, drawn once per byte that enters it, so that what a direction
// does to a byte depends only on the seed and that byte's place in the direction's stream, however the
// bytes happen to be split into reads.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace plukora::test {

// The chance, per byte, of each fault; their sum is the chance that a byte is touched at all.
struct NoiseRates {
    double corrupt = 0; // one bit of the byte flipped
    double drop = 0; // the byte never arrives
    double repeat = 0; // the byte arrives twice

    // `total` split evenly between the three faults.
    static NoiseRates even(double total) { return {total / 3, total / 3, total / 3}; }
};

struct NoiseCounts {
    int64_t bytes = 0; // bytes that entered the direction
    int64_t corrupted = 0;
    int64_t dropped = 0;
    int64_t repeated = 0;

    NoiseCounts& operator+=(const NoiseCounts& other);
};

// One direction's noise: the bytes in, the bytes as they come out.
class ByteNoise {
public:
    // Streams of one seed with different numbers are unrelated.
    ByteNoise(uint64_t seed, NoiseRates rates, uint32_t stream = 0);

    QByteArray pass(QByteArrayView bytes);
    const NoiseCounts& counts() const { return m_counts; }

private:
    double draw(); // uniform in [0, 1), the same on every standard library

    NoiseRates m_rates;
    std::mt19937_64 m_random;
    NoiseCounts m_counts;
};

class NoisyLine {
public:
    struct Options {
        uint64_t seed = 1;
        NoiseRates toRegister; // what the host sends
        NoiseRates toHost; // what the register answers
    };

    // The ByteNoise stream of each direction, for a test that works out what a direction should do.
    static constexpr uint32_t kToRegisterStream = 0;
    static constexpr uint32_t kToHostStream = 1;

    explicit NoisyLine(Options options);
    ~NoisyLine(); // stops
    NoisyLine(const NoisyLine&) = delete;
    NoisyLine& operator=(const NoisyLine&) = delete;

    // Opens the register's tty (a link to it is followed; when its other end goes away, as a simulator's
    // dropped link does, the path is opened again once something is there), makes the host's
    // pseudo-terminal, points `hostLink` at it (an existing link there is replaced) and starts copying.
    // Returns why it could not, empty on success.
    QString start(const QString& registerTty, const QString& hostLink);
    // Stops copying, closes both sides and removes the host's link. Safe to call twice.
    void stop();

    // The host's tty (the pseudo-terminal's slave), empty before start.
    QString hostTty() const { return m_hostTty; }
    // What each direction has done so far. Read while the line runs, a count may be one read behind.
    NoiseCounts toRegister() const;
    NoiseCounts toHost() const;
    // How many times the register's side was opened again after its other end had gone.
    int registerReopens() const { return m_reopens.load(); }

private:
    struct Direction;
    void run();
    bool reopenRegisterSide();

    Options m_options;
    QString m_registerTty;
    QString m_hostLink;
    QString m_hostTty;
    int m_hostMaster = -1;
    int m_hostSlave = -1; // held so that the master never hangs up while the host has the port closed
    int m_register = -1;
    int m_wake[2] = {-1, -1};
    std::unique_ptr<Direction> m_up; // host -> register
    std::unique_ptr<Direction> m_down; // register -> host
    mutable std::mutex m_countsMutex;
    std::atomic<int> m_reopens{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace plukora::test
