// The resident service ticks every few seconds whatever a tick met; the operator hears of an error once
// while it repeats, and again when it comes back after a good tick.
#include "core/errors.h"
#include "core/tick_errors.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace plukora {
namespace {

TEST(TickErrors, AnErrorIsToldOnceWhileItRepeatsAndAgainAfterAGoodTick)
{
    TickErrors errors;
    QStringList told;
    const auto tick = [&](const char* failure) {
        errors.run(
            [&] {
                if (failure)
                    throw FileError(failure);
            },
            [&](const QString& message) { told.append(message); });
    };
    tick("no folder");
    tick("no folder");
    tick("no link");
    tick("no link");
    tick(nullptr);
    tick("no link");
    EXPECT_EQ(told, (QStringList{"no folder", "no link", "no link"}));
}

TEST(TickErrors, AnErrorThatIsNoExceptionOfTheStandardPassesOn)
{
    TickErrors errors;
    EXPECT_THROW(errors.run([] { throw 7; }, [](const QString&) { FAIL(); }), int);
}

} // namespace
} // namespace plukora
