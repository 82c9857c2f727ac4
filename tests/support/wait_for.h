#pragma once
// Waiting on another process (the program, a writer, the simulator's thread) with one deadline.
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace plukora::test {

// Polls `done` every `step` (20 ms unless a measurement needs it finer) until it holds or `ms` have
// passed; false on the deadline.
inline bool waitFor(const std::function<bool()>& done, int ms,
                    std::chrono::microseconds step = std::chrono::milliseconds(20))
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(static_cast<unsigned long>(step.count()));
    }
    return true;
}

} // namespace plukora::test
