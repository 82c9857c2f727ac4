#include "platform/enabled_timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace plukora {
namespace {

TEST(EnabledTimer, EnablingAnEnabledTimerDoesNotRestartIt)
{
    // A restart at 600 ms would move the first tick from 1000 ms to 1600 ms; the margins are wide
    // enough for a busy machine.
    EnabledTimer timer(1000);
    QSignalSpy ticks(&timer, &EnabledTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.setEnabled(true);
    QTest::qWait(600);
    timer.setEnabled(true);
    ASSERT_TRUE(ticks.wait(3000));
    EXPECT_LT(clock.elapsed(), 1400);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.enabled());
    EXPECT_FALSE(ticks.wait(1200));
    EXPECT_EQ(ticks.size(), 1);
}

} // namespace
} // namespace plukora
