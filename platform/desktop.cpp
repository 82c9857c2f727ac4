#include "platform/desktop.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace plukora {

QDateTime SystemDesktop::now() const
{
    return systemClock().now();
}

std::chrono::steady_clock::time_point SystemDesktop::steadyNow() const
{
    return systemClock().steadyNow();
}

void SystemDesktop::endProgram()
{
    // exit(), not quit(): quit() would first ask the windows to close, and the close handler must not run.
    QCoreApplication::exit(0);
}

void SystemDesktop::endProgramNow()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace plukora
