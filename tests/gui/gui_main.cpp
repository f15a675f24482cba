// The window's tests need one QApplication for the whole program; they run without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QtGlobal>

#include "service/http_client.h"
#include "tests/gui/window_process.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tabs' runs tell the desktop of their ends: not the desktop of whoever runs the tests.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    http_global_init();  // some tests start the tabs' real runs
    QApplication app(argc, argv);
    if (const char* message = std::getenv(window_process_variable))
        return run_window_process(message);
    if (std::getenv(window_start_variable) != nullptr)
        return start_window_process();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
