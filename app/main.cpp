#include "app/look.h"
#include "app/main_window.h"
#include "app/toolkit_arguments.h"
#include "driver/program_binder.h"

#include <QApplication>

int main(int argc, char** argv)
{
    plukora::ToolkitArguments arguments(argc, argv);
    QApplication app(arguments.argc(), arguments.argv());
    plukora::applyProgramLook(app);

    plukora::QtDesktop desktop;
    const plukora::DrivePaths paths = plukora::DrivePaths::fromEnvironment();
    plukora::TPlukora window(desktop, paths, plukora::programDriverBinder(paths));
    window.show();
    return app.exec();
}
