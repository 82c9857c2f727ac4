#pragma once
// A full disk for one process, root's too: past the limit on a file's size a write stops short, then
// fails (EFBIG), as it would when the disk fills up.
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plukora::test {

// Sets the limit for this process; a negative `bytes` lifts it again. Only for a child of the tests.
inline bool limitFileSize(long long bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes < 0 ? limit.rlim_max : static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs `work` in a child process, which bears whatever limit it sets alone, with writes past the limit
// failing rather than ending the child. Returns the child's exit code, or -1 when it did not end by
// itself.
inline int inChildProcess(const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(20); // a child stuck on a lock inherited from another thread ends, and the test fails
        std::signal(SIGXFSZ, SIG_IGN);
        _exit(work());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace plukora::test
