/*
 * Checks when the wrapper binds and lets go of its driver, using a fake that records each bind,
 * call and release in one ordered list. Reaching through `->` is what triggers a bind, so
 * constructing the wrapper leaves the list empty.
 */
#include "core/dude_driver.h"
#include "core/errors.h"
#include "tests/support/fake_driver.h"

#include <gmock/gmock.h>

namespace plukora {
namespace {

using testing::ElementsAre;

TEST(DriverWrapper, BindsOnFirstUseAndAgainAfterDisconnect)
{
    test::FakeDriver fake;
    TCFD_DUDE dude(fake.binder());
    EXPECT_FALSE(dude.isBound());
    EXPECT_TRUE(fake.calls.empty());

    dude->set_TransportType(kTransportTcpIp);
    dude->open_Connection();
    dude.Disconnect();
    dude.Disconnect(); // nothing to let go the second time
    dude->close_Connection();

    // No "release" ends the list because `dude` is still alive here; the second Disconnect added
    // nothing, and the last call had to bind again.
    EXPECT_THAT(fake.calls, ElementsAre("bind", "set_TransportType(2)", "open_Connection()", "release",
                                        "bind", "close_Connection()"));
}

TEST(DriverWrapper, NoInterfaceRaisesAndBindsLater)
{
    test::FakeDriver fake;
    fake.bindable = false;
    TCFD_DUDE dude(fake.binder());
    try {
        dude->close_Connection();
        FAIL() << "expected a driver error";
    } catch (const DriverError& error) {
        EXPECT_STREQ(error.what(),
                     "DefaultInterface is NULL. Component is not connected to Server. You must call "
                     "\"Connect\" or \"ConnectTo\" before this operation");
    }
    EXPECT_FALSE(dude.isBound());

    // The failed bind must not stick: the same wrapper tries the binder again on its next use.
    fake.bindable = true;
    EXPECT_EQ(dude->close_Connection(), 0);
    EXPECT_THAT(fake.calls, ElementsAre("bind failed", "bind", "close_Connection()"));
}

TEST(DriverWrapper, ReleasesWhenDestroyed)
{
    test::FakeDriver fake;
    {
        // The inner scope destroys the wrapper before the list is compared.
        TCFD_DUDE dude(fake.binder());
        dude->connected_ToDevice();
    }
    EXPECT_THAT(fake.calls, ElementsAre("bind", "connected_ToDevice()", "release"));
}

TEST(DriverWrapper, BinderErrorsReachTheCaller)
{
    // The return type is spelled out because a body that only throws would deduce void.
    TCFD_DUDE dude([]() -> std::unique_ptr<DudeDriver> { throw DriverError("server cannot be started"); });
    EXPECT_THROW(dude->open_Connection(), DriverError);
}

} // namespace
} // namespace plukora
