// One QApplication for the whole test process, on the offscreen platform unless told otherwise.
#include "app/look.h"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plukora::applyProgramLook(app);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
