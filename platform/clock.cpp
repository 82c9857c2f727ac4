#include "platform/clock.h"

#include <QFile>

namespace plukora {

namespace {

// How far ahead of the system's clocks the program's run, in milliseconds: 0 but under a test that
// starts the real program with PLUKORA_TEST_CLOCK_AHEAD naming a file that holds the number. The file
// is read at every reading, so that the test moves the running program's time by rewriting it, and a
// minute the program waits for passes at once. No shop sets it.
qint64 aheadMs()
{
    static const QString file = qEnvironmentVariable("PLUKORA_TEST_CLOCK_AHEAD");
    if (file.isEmpty())
        return 0;
    QFile ahead(file);
    if (!ahead.open(QIODevice::ReadOnly))
        return 0;
    return ahead.readAll().trimmed().toLongLong();
}

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime().addMSecs(aheadMs()); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(aheadMs());
    }
};

} // namespace

const Clock& systemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace plukora
