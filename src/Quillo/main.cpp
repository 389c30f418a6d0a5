#include <QApplication>
#include <QMetaObject>

#include <cstring>

#include "quillo/shell/AppActivation.h"
#include "quillo/shell/QuilloApp.h"
#include "quillo/shell/QuilloAppDelegate.h"
#include "quillo/shell/SingleInstanceGuard.h"

int main(int argc, char *argv[])
{
    // One copy per user: a second one asks the running copy to come to the
    // front (handing over a "quillo://" address, the sign-in callback, when
    // the desktop started it with one) and stops here.
    quillo::shell::SingleInstanceGuard::ensureSingleInstanceOrExit(argc, argv);

    QApplication app(argc, argv);
    quillo::shell::AppActivation activation;
    quillo::shell::QuilloAppDelegate delegate(activation);
    quillo::shell::QuilloApp application(activation);
    QObject::connect(&delegate, &quillo::shell::QuilloAppDelegate::openMainWindowRequested, &application,
                     &quillo::shell::QuilloApp::openMainWindow);
    application.start();
    QMetaObject::invokeMethod(&delegate, &quillo::shell::QuilloAppDelegate::applicationDidFinishLaunching,
                              Qt::QueuedConnection);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sign-in") == 0)
            application.signIn("google");
    }
    // Quit and SIGINT/SIGTERM end the loop; the objects above then go in the
    // reverse order.
    return QApplication::exec();
}
