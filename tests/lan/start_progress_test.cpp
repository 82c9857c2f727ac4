// The progress START shows: each slot's lines, and the time left as the lines sent so far measure it.
#include "lan/start_progress.h"

#include <gtest/gtest.h>

namespace plukora::test {
namespace {

using namespace std::chrono_literals;
using State = StartProgress::State;
const ProgressTracker::Clock::time_point t0{};

TEST(StartProgress, SideBySideTheSlowestRegisterSetsTheTimeLeft)
{
    ProgressTracker tracker(true);
    tracker.started(0, t0);
    tracker.started(2, t0);
    tracker.taken(0, 100, 1000); // 10 ms a line: 9 s to go
    tracker.taken(2, 50, 1000); // 20 ms a line: 19 s to go
    const StartProgress shown = tracker.progress(t0 + 1s);
    EXPECT_EQ(shown.bySlot[0].state, State::Sending);
    EXPECT_EQ(shown.bySlot[2].taken, 50);
    EXPECT_EQ(shown.bySlot[1].state, State::Idle);
    ASSERT_TRUE(shown.timeLeft);
    EXPECT_EQ(*shown.timeLeft, 19s);

    tracker.ended(2); // the slow one gave up: only the other is left
    EXPECT_EQ(*tracker.progress(t0 + 1s).timeLeft, 9s);
}

TEST(StartProgress, OneAfterAnotherTheRegistersStillWaitingAddTheirWholeTable)
{
    ProgressTracker tracker(false);
    tracker.waiting(1);
    tracker.waiting(4);
    tracker.started(1, t0);
    EXPECT_FALSE(tracker.progress(t0 + 1s).timeLeft) << "no line sent yet: nothing to measure by";
    tracker.taken(1, 200, 1000); // 5 ms a line
    const StartProgress shown = tracker.progress(t0 + 1s);
    EXPECT_EQ(shown.bySlot[4].state, State::Waiting);
    ASSERT_TRUE(shown.timeLeft);
    EXPECT_EQ(*shown.timeLeft, 4s + 5s); // 800 lines here, then all 1000 of the next at the same pace
}

TEST(StartProgress, TimeLeftText)
{
    EXPECT_EQ(timeLeftText(0ms), "0:00");
    EXPECT_EQ(timeLeftText(1ms), "0:01");
    EXPECT_EQ(timeLeftText(42s), "0:42");
    EXPECT_EQ(timeLeftText(12min + 5s), "12:05");
    EXPECT_EQ(timeLeftText(1h + 2min + 3s), "1:02:03");
}

} // namespace
} // namespace plukora::test
