#pragma once
// The program's one source of time. The desktop is the clock (see desktop.h): the log's stamps, the
// service's minute and ssmaxage, the writer check's quiet interval and the download's bound all read
// it, so a test that moves the desktop's clock moves every one of them together.
#include <QDateTime>

#include <chrono>

namespace plukora {

class Clock {
public:
    virtual ~Clock() = default;
    // The wall-clock time: what the log and the answers are stamped with, and what the file system
    // stamps files with, against which the ages of a file's times are measured.
    virtual QDateTime now() const = 0;
    // A reading that only ever moves forwards, for intervals and deadlines that must hold even when
    // somebody sets the wall clock back or forwards meanwhile.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

// The system's wall and steady clocks.
const Clock& systemClock();

} // namespace plukora
