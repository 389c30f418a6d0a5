// A window with one focused text field, for the accessibility tests. Prints
// its window id once the field has the focus, then runs until its input
// closes or it is ended. A line "text" on its input prints the field's text
// as a JSON string on one line. A line "stall" prints "stalled" and holds its
// event loop, so it answers nothing, until the next line arrives.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillo-text-field-probe"));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    layout->addWidget(field);
    // A character outside the basic plane before the selection: its offsets
    // differ between characters and UTF-16 units.
    field->setText(QString::fromUtf8("\xF0\x9F\x98\x80 hello world"));
    window.show();
    window.activateWindow();
    field->setFocus();
    field->setSelection(8, 5); // "world"

    QTimer::singleShot(0, &window, [&window] {
        std::printf("window %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [field] {
        char buffer[64];
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QApplication::quit();
            return;
        }
        if (QByteArray(buffer, static_cast<int>(count)).startsWith("stall")) {
            std::printf("stalled\n");
            std::fflush(stdout);
            char released[64];
            (void)read(STDIN_FILENO, released, sizeof released); // blocks until the next line
            return;
        }
        if (QByteArray(buffer, static_cast<int>(count)).startsWith("text")) {
            const QByteArray json = QJsonDocument(QJsonArray{field->text()}).toJson(QJsonDocument::Compact);
            std::printf("%s\n", json.mid(1, json.size() - 2).constData()); // the string without the brackets
            std::fflush(stdout);
        }
    });
    return app.exec();
}
