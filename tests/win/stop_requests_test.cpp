// The request to end that the setup program and the uninstaller send a running plukora.exe: the named
// event of the session, signalled as the setup signals it, reaches the program's event loop once, and
// stays signalled for every other plukora.exe of the session until the setup resets it.
#include "platform/stop_requests.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <gmock/gmock.h>

#include <windows.h>

namespace plukora::test {
namespace {

TEST(StopRequestsWinTest, TheSetupsEventReachesTheEventLoopOnce)
{
    QObject owner;
    int calls = 0;
    watchStopRequests(
        &owner, [&calls] { ++calls; }, SecondStopRequest::EndsNothing);
    // Nothing yet: the program made the event, unsignalled.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(stopRequested());

    // What the setup does: open it by name with the one right it needs, and signal it.
    HANDLE setup = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kEndRequestEventName);
    ASSERT_NE(setup, nullptr) << "error " << ::GetLastError();
    ASSERT_TRUE(::SetEvent(setup));
    const QDeadlineTimer deadline(10000);
    while (calls == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stopRequested());

    // Still signalled, for any other program of the session, yet counted once here.
    HANDLE other = ::OpenEventW(SYNCHRONIZE, FALSE, kEndRequestEventName);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(::WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    for (int n = 0; n < 5; ++n)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls, 1);

    // The setup resets it once the programs have ended, so that the next one starts unasked.
    ASSERT_TRUE(::ResetEvent(setup));
    EXPECT_EQ(::WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::CloseHandle(other);
    ::CloseHandle(setup);
}

} // namespace
} // namespace plukora::test
