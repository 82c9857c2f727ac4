#include "platform/stop_requests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plukora {

namespace {

// The handler does only what is safe there: it counts, writes one byte into a pipe whose other end the
// event loop watches, and on a second request ends the process when it is asked to.
volatile std::sig_atomic_t requests = 0;
volatile std::sig_atomic_t secondEndsProcess = 0;
int stopPipe[2] = {-1, -1};

void onSignal(int signal)
{
    if (requests > 0 && secondEndsProcess)
        ::_exit(128 + signal);
    requests = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void watchStopRequests(QObject* owner, std::function<void()> onRequest, SecondStopRequest second)
{
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    secondEndsProcess = second == SecondStopRequest::EndsProcess ? 1 : 0;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onRequest = std::move(onRequest)] {
        char bytes[16];
        while (::read(stopPipe[0], bytes, sizeof bytes) > 0) { }
        onRequest();
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts are taken up again; the driver's waits restart theirs on EINTR. Both
    // signals are held back while the handler runs, so that a second one finds the first counted.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool stopRequested()
{
    return requests > 0;
}

} // namespace plukora
