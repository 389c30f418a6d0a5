// The delegate's tests run real widgets: in the X server when there is one
// (the test runner asks for the offscreen platform, which is the fallback),
// and with the activation listener in a private temporary runtime folder.
#include <QApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include "quillo/testing/TempFolder.h"

namespace {

bool displayReachable()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    quillo::testing::TempFolder home;
    ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", displayReachable() ? "xcb" : "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
