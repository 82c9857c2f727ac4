/*
 * Relays bytes between a new pseudo-terminal for the host and the register's tty, passing each
 * direction through its own seeded ByteNoise. start() opens both ends and then launches run(), the
 * thread that polls, damages and forwards the bytes. Damaged bytes wait in a per-direction buffer
 * until the far side takes them, so a slow reader on one side does not block the other. The noise
 * counts are shared with callers under a mutex, and stop() wakes and joins the thread before it
 * closes any descriptor.
 */
#include "tests/support/noisy_line.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace plukora::test {

NoiseCounts& NoiseCounts::operator+=(const NoiseCounts& other)
{
    bytes += other.bytes;
    corrupted += other.corrupted;
    dropped += other.dropped;
    repeated += other.repeated;
    return *this;
}

namespace {

bool makeRaw(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
QString lastError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes what the descriptor takes now; the rest stays in `pending`. False when the descriptor is gone.
bool flush(int fd, QByteArray& pending)
{
    while (!pending.isEmpty()) {
        const ssize_t n = ::write(fd, pending.constData(), size_t(pending.size()));
        if (n > 0) {
            pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full descriptor counts as success: the remainder stays in `pending` for the next
        // round.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

} // namespace

ByteNoise::ByteNoise(uint64_t seed, NoiseRates rates, uint32_t stream)
    : m_rates(rates)
{
    // seed_seq keeps only 32 bits of each value, so the 64-bit seed goes in as two halves.
    std::seed_seq sequence{uint32_t(seed), uint32_t(seed >> 32), stream};
    m_random.seed(sequence);
}

// Dropping 11 of 64 bits leaves 53, as many as a double holds exactly; the largest result is (2^53
// - 1) / 2^53, just below 1.
double ByteNoise::draw()
{
    // The engine's output is fixed by the standard; the library's distributions are not.
    return double(m_random() >> 11) * 0x1.0p-53;
}

QByteArray ByteNoise::pass(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + 8);
    // Cumulative thresholds let one draw choose among the faults. Rates of 0.1, 0.2 and 0.3 give
    // limits of 0.1, 0.3 and 0.6: a draw of 0.25 drops the byte, and 0.7 leaves it alone.
    const double corrupt = m_rates.corrupt;
    const double drop = corrupt + m_rates.drop;
    const double repeat = drop + m_rates.repeat;
    for (const char byte : bytes) {
        ++m_counts.bytes;
        const double r = draw();
        if (r < corrupt) {
            ++m_counts.corrupted;
            // XOR with a single set bit always changes the byte: 0x41 with bit 1 becomes 0x43.
            // Picking the bit takes a second number from the engine, for corrupted bytes only.
            out += char(uint8_t(byte) ^ uint8_t(1u << (m_random() % 8)));
        } else if (r < drop) {
            ++m_counts.dropped;
        } else if (r < repeat) {
            ++m_counts.repeated;
            out += byte;
            out += byte;
        } else {
            out += byte;
        }
    }
    return out;
}

// The counts inside `noise` are read by other threads and need m_countsMutex; once the relay runs,
// `pending` is touched by its thread alone.
struct NoisyLine::Direction {
    ByteNoise noise;
    QByteArray pending; // passed through the noise, not yet taken by the far side
};

NoisyLine::NoisyLine(Options options)
    : m_options(options)
    , m_up(std::make_unique<Direction>(
          Direction{ByteNoise(options.seed, options.toRegister, kToRegisterStream), {}}))
    , m_down(
          std::make_unique<Direction>(Direction{ByteNoise(options.seed, options.toHost, kToHostStream), {}}))
{
}

NoisyLine::~NoisyLine()
{
    stop();
}

// A failure part way leaves the descriptors opened so far to stop(), which closes them even when
// no thread was started.
QString NoisyLine::start(const QString& registerTty, const QString& hostLink)
{
    if (m_thread.joinable())
        return QStringLiteral("already started");
    m_stopping = false;
    m_registerTty = registerTty;
    m_hostLink = hostLink;
    if (!reopenRegisterSide())
        return lastError("cannot open the register's tty");

    char name[256] = {};
    if (::openpty(&m_hostMaster, &m_hostSlave, name, nullptr, nullptr) != 0)
        return lastError("openpty");
    m_hostTty = QString::fromLocal8Bit(name);
    if (!makeRaw(m_hostSlave))
        return lastError("cannot make the host's tty raw");
    ::fcntl(m_hostMaster, F_SETFL, ::fcntl(m_hostMaster, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_hostMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_hostSlave, F_SETFD, FD_CLOEXEC);

    const QByteArray link = QFile::encodeName(hostLink);
    // Only a symlink is removed; an ordinary file at that path stays, and symlink() then fails.
    if (QFileInfo(hostLink).isSymLink())
        ::unlink(link.constData());
    if (::symlink(name, link.constData()) != 0)
        return lastError("cannot link the host's tty");

    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return lastError("pipe");
    // Started last, so run() finds every descriptor already set.
    m_thread = std::thread([this] { run(); });
    return {};
}

bool NoisyLine::reopenRegisterSide()
{
    const int fd
        = ::open(QFile::encodeName(m_registerTty).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    makeRaw(fd);
    m_register = fd;
    return true;
}

void NoisyLine::run()
{
    char buffer[4096];
    while (!m_stopping.load()) {
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_hostMaster, POLLIN, 0}, {m_register, POLLIN, 0}};
        // POLLOUT is requested only while bytes wait; otherwise a writable descriptor would make
        // poll() return at once, over and over.
        if (!m_down->pending.isEmpty())
            fds[1].events |= POLLOUT;
        if (!m_up->pending.isEmpty())
            fds[2].events |= POLLOUT;
        // Without the register's side, look for its return every few milliseconds.
        const int ready = ::poll(fds, m_register >= 0 ? 3 : 2, m_register >= 0 ? -1 : 5);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;

        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(m_hostMaster, buffer, sizeof buffer);
            if (n > 0) {
                // pass() updates the counts that toRegister() may be reading from another thread.
                std::lock_guard lock(m_countsMutex);
                m_up->pending += m_up->noise.pass(QByteArrayView(buffer, n));
            }
        }
        if (m_register >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(m_register, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(m_countsMutex);
                m_down->pending += m_down->noise.pass(QByteArrayView(buffer, n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The other end has gone; what was on its way to it is lost with it.
                ::close(m_register);
                m_register = -1;
                m_up->pending.clear();
            }
        }
        if (m_register < 0 && reopenRegisterSide())
            ++m_reopens;

        flush(m_hostMaster, m_down->pending);
        if (m_register >= 0) {
            if (!flush(m_register, m_up->pending)) {
                ::close(m_register);
                m_register = -1;
                m_up->pending.clear();
            }
        } else {
            // These bytes have already been counted and have advanced the random stream, so later
            // bytes keep their places in it.
            m_up->pending.clear(); // nobody on the line to hear it
        }
    }
}

void NoisyLine::stop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        const char wake = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &wake, 1);
        // Joining comes before the closes below, since run() uses these descriptors until it
        // returns.
        m_thread.join();
    }
    for (int* fd : {&m_wake[0], &m_wake[1], &m_hostMaster, &m_hostSlave, &m_register}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // Only our own link: a test may have pointed the port elsewhere since.
    if (!m_hostTty.isEmpty() && QFileInfo(m_hostLink).symLinkTarget() == m_hostTty)
        QFile::remove(m_hostLink);
    // With the name empty, a second stop() leaves the link path alone.
    m_hostTty.clear();
}

NoiseCounts NoisyLine::toRegister() const
{
    std::lock_guard lock(m_countsMutex);
    return m_up->noise.counts();
}

NoiseCounts NoisyLine::toHost() const
{
    std::lock_guard lock(m_countsMutex);
    return m_down->noise.counts();
}

} // namespace plukora::test
