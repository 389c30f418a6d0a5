// A stand-in for the application's entry, for the two-process tests of the
// single-instance guard: it runs the guard and the activation listener the
// way main() does and prints, one line each, what happens:
//   guard holds-lock | guard unguarded     after the guard let it through
//   child <pid>                            --spawn-child: a `sleep 30` it started
//   waiting                                --wait-stdin: stops until a line arrives
//   listening yes | listening no           once launching has finished
//   activation url=<address>               each activation request (empty address
//                                          for a plain one)
//   open-main-window                       the delegate asked for a main window
// A second copy prints nothing: the guard ends it first.
#include <QApplication>
#include <QMetaObject>
#include <QString>

#include <spawn.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "quillo/shell/AppActivation.h"
#include "quillo/shell/InstanceChannel.h"
#include "quillo/shell/QuilloAppDelegate.h"
#include "quillo/shell/SingleInstanceGuard.h"

extern char **environ;

namespace {

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

bool hasFlag(int argc, char *argv[], const char *flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace quillo::shell;
    SingleInstanceGuard::ensureSingleInstanceOrExit(argc, argv);
    say(SingleInstanceGuard::holdsLock() ? "guard holds-lock" : "guard unguarded");

    if (hasFlag(argc, argv, "--wait-stdin")) {
        say("waiting");
        std::string line;
        std::getline(std::cin, line);
    }

    QApplication app(argc, argv);
    AppActivation activation;
    QuilloAppDelegate delegate(activation);
    QObject::connect(&delegate, &QuilloAppDelegate::openMainWindowRequested, [] { say("open-main-window"); });
    QMetaObject::invokeMethod(
        &delegate,
        [&] {
            delegate.applicationDidFinishLaunching();
            // The same listener the delegate started.
            InstanceChannelServer *listener = SingleInstanceGuard::startActivationListener();
            QObject::connect(listener, &InstanceChannelServer::activationRequested,
                             [](const QString &url) { say("activation url=" + url.toStdString()); });
            if (hasFlag(argc, argv, "--spawn-child")) {
                // A program started the plain way (no descriptors closed), as
                // pactl or a browser would be.
                char sleep[] = "sleep";
                char seconds[] = "30";
                char *childArgv[] = {sleep, seconds, nullptr};
                pid_t child = 0;
                if (::posix_spawnp(&child, "sleep", nullptr, nullptr, childArgv, environ) == 0)
                    say("child " + std::to_string(child));
            }
            say(listener->isListening() ? "listening yes" : "listening no");
        },
        Qt::QueuedConnection);
    return QApplication::exec();
}
