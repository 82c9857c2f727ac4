// The download's progress as the screens show it, and its estimate of the time left, on a clock the
// test moves.
#include "anaf/anaf_progress.h"
#include "tests/support/fake_desktop.h"

#include <gmock/gmock.h>

namespace plukora::test {
namespace {

using Event = DudeDriver::ProgressEvent;
using std::chrono::seconds;

TEST(AnafProgress, TimeLeftFollowsTheFilesThatArrivedWhole)
{
    FakeDesktop clock;
    AnafProgress progress(clock);
    EXPECT_EQ(progress.start().lines(), QStringList{"Asking the register for its files"});

    // Four files of 1000 bytes each. `at` is seconds since the register listed them.
    struct Step {
        int at;
        Event event;
        int filesDone;
        qint64 bytes;
        qint64 fileBytes;
        QStringList shown;
    };
    const Step steps[] = {
        {0, Event::FirstInit, 0, 0, 0, {"Files: 0 of 4", "Received: 0 bytes", "Time left: estimating"}},
        {5,
         Event::SecondLoop,
         0,
         500,
         500,
         {"Files: 0 of 4", "Received: 500 bytes", "Time left: estimating"}},
        {10, Event::FirstLoop, 1, 1000, 0, {"Files: 1 of 4", "Received: 1.0 kB", "Time left: about 30 s"}},
        // Half of the second file in 5 s more: 2500 bytes to go at 100 bytes a second.
        {15, Event::SecondLoop, 1, 1500, 500, {"Files: 1 of 4", "Received: 1.5 kB", "Time left: about 25 s"}},
        // The register slowed down.
        {40,
         Event::SecondComplete,
         2,
         2000,
         1000,
         {"Files: 2 of 4", "Received: 2.0 kB", "Time left: about 40 s"}},
        // A file larger than those before: never less than nothing left.
        {50, Event::SecondLoop, 2, 4500, 2500, {"Files: 2 of 4", "Received: 4.5 kB", "Time left: about 0 s"}},
        {400, Event::FirstComplete, 4, 6000, 0, {"Files: 4 of 4", "Received: 6.0 kB"}},
    };
    int passed = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        clock.pass(seconds(s.at - passed));
        passed = s.at;
        DudeDriver::DownloadProgress p;
        p.event = s.event;
        p.filesDone = s.filesDone;
        p.filesTotal = 4;
        p.bytesReceived = s.bytes;
        p.fileBytes = s.fileBytes;
        EXPECT_EQ(progress.take(p).lines(), s.shown);
    }
    // The next download starts afresh, its time from its own listing.
    EXPECT_EQ(progress.start().lines(), QStringList{"Asking the register for its files"});
}

TEST(AnafProgress, SizesAndDurationsInFewWords)
{
    EXPECT_EQ(byteCountText(999), "999 bytes");
    EXPECT_EQ(byteCountText(34'149), "34.1 kB");
    EXPECT_EQ(byteCountText(2'400'000), "2.4 MB");
    EXPECT_EQ(durationText(seconds(59)), "59 s");
    EXPECT_EQ(durationText(seconds(125)), "2 min 5 s");
    EXPECT_EQ(durationText(seconds(3'780)), "1 h 3 min");
}

} // namespace
} // namespace plukora::test
