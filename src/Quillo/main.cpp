#include <QApplication>
#include <QMetaObject>

#include <cstring>

#include "quillo/shell/AppActivation.h"
#include "quillo/shell/ApplicationShell.h"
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
    quillo::shell::ApplicationShell shell;
    shell.start();
    QMetaObject::invokeMethod(&delegate, &quillo::shell::QuilloAppDelegate::applicationDidFinishLaunching,
                              Qt::QueuedConnection);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sign-in") == 0)
            shell.signIn("google");
    }
    return QApplication::exec();
}
