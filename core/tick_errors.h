#pragma once
// The errors that escape the resident service's ticks. The service keeps ticking every few seconds
// whatever a tick met, so an error that repeats from tick to tick is told once; a tick that goes well
// ends the repeat, and the same error after it is told again.
#include <QString>

#include <functional>

namespace plukora {

class TickErrors {
public:
    // Runs `tick`; the message of an error that escapes it goes to `tell`, unless it is the one told
    // last without a good tick in between.
    void run(const std::function<void()>& tick, const std::function<void(const QString& message)>& tell);

private:
    QString m_told;
};

} // namespace plukora
