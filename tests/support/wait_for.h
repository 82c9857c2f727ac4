#pragma once
// Waiting on another process (the program, a writer, the simulator's thread) with one deadline.
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <functional>

namespace plukora::test {

// Polls `done` until it holds or `ms` have passed; between two looks, `step` waits and says whether
// to go on. False on the deadline, or when the step gave up.
inline bool pollUntil(const std::function<bool()>& done, int ms, const std::function<bool()>& step)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired() || !step())
            return false;
    }
    return true;
}

// Polls `done` every `step` (20 ms unless a measurement needs it finer) until it holds or `ms` have
// passed; false on the deadline.
inline bool waitFor(const std::function<bool()>& done, int ms,
                    std::chrono::microseconds step = std::chrono::milliseconds(20))
{
    return pollUntil(done, ms, [&] {
        QThread::usleep(static_cast<unsigned long>(step.count()));
        return true;
    });
}

// As waitFor, while `process` runs: false once it has ended (after a last look at `done`). Without an
// event loop its state changes only when something waits on it, so each step waits on the process
// itself. `meanwhile` runs after each step (to read what the process writes, so that its pipes never
// fill).
inline bool waitForWhileRunning(QProcess& process, const std::function<bool()>& done, int ms,
                                const std::function<void()>& meanwhile = {})
{
    return pollUntil(done, ms, [&] {
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForFinished(20);
        if (meanwhile)
            meanwhile();
        return true;
    });
}

} // namespace plukora::test
