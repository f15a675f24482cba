// The window's tests need one QApplication for the whole program; they run without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

#include "service/http_client.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    http_global_init();  // some tests start the tabs' real runs
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
