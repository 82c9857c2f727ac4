#pragma once
// A process out of file descriptors, for as long as an object lives: what a listing or an open does
// when the system says EMFILE, which no file mode can make root see.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace plukora::test {

// While it lives, this process can open no further descriptor: the soft limit is set to the lowest
// free one. The old limit comes back when it goes, also when an assertion ends the test early; keep
// its scope to the calls that need it, since every other thread is out of descriptors meanwhile too.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_before) != 0)
            return;
        const int lowestFree = fcntl(0, F_DUPFD, 0);
        if (lowestFree < 0)
            return;
        close(lowestFree);
        rlimit lowered = m_before;
        lowered.rlim_cur = rlim_t(lowestFree);
        m_lowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoDescriptorsLeft()
    {
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_before);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

    bool lowered() const { return m_lowered; }

private:
    rlimit m_before{};
    bool m_lowered = false;
};

} // namespace plukora::test
