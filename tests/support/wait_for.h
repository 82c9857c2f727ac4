#pragma once
// Waiting on another process (the program, a writer, the simulator's thread) with one deadline.
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace plukora::test {

// Polls `done` every 20 ms until it holds or `ms` have passed; false on the deadline.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace plukora::test
