#include <QApplication>

#include "quillo/shell/ApplicationShell.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    quillo::shell::ApplicationShell shell;
    shell.start();
    return QApplication::exec();
}
