// Runs every registered case, or those whose names contain the first argument, and ends with the
// closing line "N passed, N failed, N skipped" that CI reads.
#include "tests/win/check.h"

#include <cstdio>
#include <cstring>

namespace plukora::wintest {

namespace {
// Set to 0 before each case; main judges the case by it.
int failuresInCase = 0;
}

std::vector<Case>& cases()
{
    // Built on the first call, so code that runs during static initialisation can already add
    // cases.
    static std::vector<Case> all;
    return all;
}

std::string utf8(const std::wstring& text)
{
    std::string result;
    // Works per UTF-16 unit, so a character outside the basic plane becomes two question marks.
    for (wchar_t c : text)
        result += c < 0x80 ? char(c) : '?';
    return result;
}

// Counts and prints but does not stop the case.
void fail(const char* file, int line, const std::string& what)
{
    ++failuresInCase;
    std::printf("  %s:%d: %s\n", file, line, what.c_str());
    // Flushed at once so that the line survives a crash of the process.
    std::fflush(stdout);
}

} // namespace plukora::wintest

int main(int argc, char** argv)
{
    using namespace plukora::wintest;
    const char* filter = argc > 1 ? argv[1] : nullptr;
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Case& test : cases()) {
        if (filter && !std::strstr(test.name, filter))
            continue;
        std::printf("[ RUN  ] %s\n", test.name);
        std::fflush(stdout);
        failuresInCase = 0;
        try {
            test.body();
        } catch (const Skipped& skip) {
            // A skip after a failed check does not hide it: the case goes on to be counted as
            // failed.
            if (failuresInCase == 0) {
                std::printf("[ SKIP ] %s: %s\n", test.name, skip.reason.c_str());
                ++skipped;
                continue;
            }
        } catch (const Abandon&) {
        } catch (const std::exception& error) {
            fail(__FILE__, __LINE__, std::string("unexpected exception: ") + error.what());
        } catch (...) {
            fail(__FILE__, __LINE__, "unexpected exception");
        }
        std::printf("[ %s ] %s\n", failuresInCase == 0 ? " OK " : "FAIL", test.name);
        (failuresInCase == 0 ? passed : failed)++;
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // A filter that matches nothing, or a run of skips alone, ends with 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}
