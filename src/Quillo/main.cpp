#include <QApplication>

#include <cstring>

#include "quillo/shell/ApplicationShell.h"
#include "quillo/shell/InstanceChannel.h"

int main(int argc, char *argv[])
{
    // Started by the desktop for a "quillo://" address (the sign-in
    // callback): the running copy takes it, and this one stops at once.
    if (const auto url = quillo::shell::quilloURLArgument(argc, argv);
        url && quillo::shell::handOverURL(*url, quillo::shell::instanceSocketPath()) ==
                   quillo::shell::HandOver::delivered)
        return 0;

    QApplication app(argc, argv);
    quillo::shell::ApplicationShell shell;
    shell.start();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sign-in") == 0)
            shell.signIn("google");
    }
    return QApplication::exec();
}
