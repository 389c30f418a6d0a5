#include <QApplication>

#include "App/ApplicationShell.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    quillo::app::ApplicationShell shell;
    shell.start();
    return QApplication::exec();
}
