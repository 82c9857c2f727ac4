#include "driver/program_binder.h"

#include "driver/builtin_backend.h"
#include "driver/com/com_driver.h"

namespace plukora {

// Asked at each binding rather than once at start-up, so that a driver installed or removed while
// the program runs is taken into account at the next binding.
DriverBinder programDriverBinder(const DrivePaths& paths, WhileWaiting whileWaiting, DriverNotice notice)
{
    DriverBinder builtIn = builtInDriverBinder(paths, std::move(whileWaiting));
    com::DriverNotice toLog;
    if (notice)
        toLog
            = [notice = std::move(notice)](const std::string& line) { notice(QString::fromStdString(line)); };
    DriverBinder vendor = com::comDriverBinder(com::kClsidCFD_DUDE, std::move(toLog));
    return [builtIn = std::move(builtIn), vendor = std::move(vendor)] {
        return com::isComClassRegistered() ? vendor() : builtIn();
    };
}

} // namespace plukora
