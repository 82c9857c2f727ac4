// plukora-service under a service manager's watchdog, as systemd runs it with Type=notify: the test
// is the manager, with a notify socket of its own in NOTIFY_SOCKET and the watchdog's interval in
// WATCHDOG_USEC. The service says READY=1 once it serves, pings WATCHDOG=1 at every tick, falls silent
// while it is frozen (SIGSTOP), pings again once it runs, and says STOPPING=1 when asked to end; its
// status line is the tray's tooltip. About 20 s: the service ticks every 5 s.
#include "tests/service/service_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plukora::test {
namespace {

// The manager's end of the notify protocol: a datagram socket bound to a path, each datagram one notice
// of lines such as "READY=1".
class NotifySocket {
public:
    explicit NotifySocket(const QString& path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        if (m_fd < 0 || size_t(bytes.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return m_bound; }
    // Every STATUS= notice received, in order.
    QList<QByteArray> statuses;
    // The next notice within `ms`; empty when none came.
    QByteArray next(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int left = ms - int(clock.elapsed());
            pollfd waiting{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&waiting, 1, left) <= 0)
                return {};
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                continue;
            const QByteArray notice = QByteArray(buffer, got).trimmed();
            if (notice.startsWith("STATUS="))
                statuses << notice;
            return notice;
        }
    }
    // Waits for the notice `wanted`, passing the others by; false when it did not come within `ms`.
    bool waitFor(const QByteArray& wanted, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const QByteArray notice = next(ms - int(clock.elapsed()));
            if (notice.split('\n').contains(wanted))
                return true;
        }
        return false;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
};

TEST_F(ServiceProgram, UnderAWatchdogSaysReadyPingsAtEveryTickFallsSilentWhileFrozenAndSaysStopping)
{
    startSimulator();
    drop("first.inp", "69,X[\\t]\r\n");
    QTemporaryDir manager;
    ASSERT_TRUE(manager.isValid());
    NotifySocket socket(manager.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(socket.bound());

    QProcessEnvironment environment = serverEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.filePath(QStringLiteral("notify")));
    // Above the 5-second tick, as the unit's WatchdogSec is.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("6000000"));
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral(PLUKORA_SERVICE_FILE), QStringList());
    ASSERT_TRUE(service.waitForStarted(30000));

    // Ready with its first look at the folder, which takes the script waiting there.
    ASSERT_TRUE(socket.waitFor("READY=1", 15000)) << "no READY=1";
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(folder() + QStringLiteral("/first.inp")); }, 10000));
    // Two ticks more, each with its ping, never further apart than the interval; and the status line,
    // sent once the link was open, since it has not changed.
    const auto toldStatus = [&](const QByteArray& start) {
        return std::any_of(socket.statuses.begin(), socket.statuses.end(),
                           [&](const QByteArray& status) { return status.startsWith(start); });
    };
    for (int n = 0; n < 2; ++n) {
        QElapsedTimer gap;
        gap.start();
        ASSERT_TRUE(socket.waitFor("WATCHDOG=1", 6000)) << "ping " << n;
        EXPECT_LT(gap.elapsed(), 6000);
    }
    EXPECT_TRUE(toldStatus("STATUS=plukora-service: link open on COM 1; Today: 1 run, last at "))
        << socket.statuses.join('|').toStdString();
    collect();

    // Frozen: no tick runs, and nothing pings for it.
    ASSERT_EQ(::kill(pid_t(service.processId()), SIGSTOP), 0);
    while (!socket.next(100).isEmpty()) {
        // a ping sent just before the stop
    }
    EXPECT_EQ(socket.next(7000), QByteArray()) << "a frozen service pinged";

    ASSERT_EQ(::kill(pid_t(service.processId()), SIGCONT), 0);
    EXPECT_TRUE(socket.waitFor("WATCHDOG=1", 6000)) << "no ping once it runs again";

    service.terminate();
    EXPECT_TRUE(socket.waitFor("STOPPING=1", 10000));
    ASSERT_TRUE(waitForEnd(30000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

} // namespace
} // namespace plukora::test
