#pragma once
// A POSIX file descriptor owned by one scope: closed when the scope ends, unless closed before for
// the close's own result.
#include <unistd.h>

namespace plukora {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.m_fd)
    {
        other.m_fd = -1;
    }

    int get() const { return m_fd; }
    // Closes what it holds, if anything, and holds `fd` from now on.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }
    // Closes now, for the close's own result: some file systems (network shares, quotas) report a
    // refused write only there. On Linux the descriptor is gone even when close fails.
    int closeNow()
    {
        const int result = close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

} // namespace plukora
