// Loaded into a test process ahead of the C library, this stands for a file system that reports a lost
// write only when the file is closed, as a network share or a quota does: close() of any file whose
// path ends with the name in PLUKORA_FAIL_CLOSE_OF closes it and fails with "Disk quota exceeded".
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const char* name = std::getenv("PLUKORA_FAIL_CLOSE_OF");
    if (name && *name) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[4096];
        const ssize_t length = readlink(link, path, sizeof path - 1);
        const size_t nameLength = std::strlen(name);
        if (length > 0 && size_t(length) > nameLength) {
            path[length] = '\0';
            if (path[size_t(length) - nameLength - 1] == '/'
                && std::strcmp(path + length - nameLength, name) == 0) {
                realClose(fd);
                errno = EDQUOT;
                return -1;
            }
        }
    }
    return realClose(fd);
}
