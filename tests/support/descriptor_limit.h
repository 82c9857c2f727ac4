#pragma once
// Another process all but out of file descriptors, for as long as an object lives: its limit on them
// (RLIMIT_NOFILE) lowered from outside, as an administrator's prlimit would, so that it can open only
// `spare` more at a time beside those it holds. The old limit comes back when the object goes, also
// when an assertion ends the test early.
#include <QDir>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <sys/resource.h>
#include <sys/types.h>

namespace plukora::test {

class LoweredDescriptorLimit {
public:
    LoweredDescriptorLimit(pid_t pid, int spare)
        : m_pid(pid)
    {
        if (prlimit(pid, RLIMIT_NOFILE, nullptr, &m_before) != 0)
            return;
        // A descriptor opens at the lowest free number, and the limit bounds the numbers: with the limit
        // `spare` above the lowest free one, that many can be open beside the rest. The lowest is taken
        // over a few looks, since one may fall while the process has a file open for a moment.
        int lowestFree = -1;
        for (int look = 0; look < 5; ++look) {
            const int now = lowestFreeOf(pid);
            lowestFree = lowestFree < 0 ? now : std::min(lowestFree, now);
            QThread::msleep(20);
        }
        if (lowestFree < 0)
            return;
        rlimit lowered = m_before;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        m_lowered = prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) == 0;
    }
    ~LoweredDescriptorLimit() { raise(); }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

    bool lowered() const { return m_lowered; }
    // The old limit back, before the object goes.
    void raise()
    {
        if (m_lowered)
            prlimit(m_pid, RLIMIT_NOFILE, &m_before, nullptr);
        m_lowered = false;
    }

private:
    static int lowestFreeOf(pid_t pid)
    {
        const QStringList open = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        if (open.isEmpty())
            return -1;
        int number = 0;
        while (open.contains(QString::number(number)))
            ++number;
        return number;
    }

    pid_t m_pid;
    rlimit m_before{};
    bool m_lowered = false;
};

} // namespace plukora::test
