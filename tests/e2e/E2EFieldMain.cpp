// e2e-field: one window titled "Quillo E2E Field" with one QLineEdit that has
// the keyboard focus. Each line "text" on standard input prints the field's
// text as "text: " and its UTF-8 bytes in base64, so any text fits one line;
// the same line is printed once more at exit.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void printText(const QLineEdit &field)
{
    const QByteArray line = "text: " + field.text().toUtf8().toBase64() + "\n";
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillo E2E Field"));
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    window.resize(480, 80);
    window.show();
    field->setFocus();

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QApplication::quit(); // the driver went away
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "text")
                printText(*field);
            else if (command == "quit")
                QApplication::quit();
        }
    });
    const int status = QApplication::exec();
    printText(*field);
    return status;
}
