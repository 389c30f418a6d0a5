/*
 * Starts a window program as a child process, talks to it in lines over its standard streams, and
 * makes a window look active through a short X connection of its own. startProbe() only prepares
 * the environment; startWindowProgram() does the launch and reads the window id. After that
 * probeText() can ask questions over the same pipes until stopProbe() closes the input. The waits
 * on the child are limited by kPatienceMs, so one that hangs ends in a failure value or a kill.
 */
#include "TextFieldProbeSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quillo::platform::textfieldprobe {

bool waitUntil(const std::function<bool()> &found)
{
    QElapsedTimer timer;
    timer.start();
    while (!found()) {
        if (timer.elapsed() > kPatienceMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// A failed assertion returns from this function only; the calling test goes on unless it checks
// for the failure itself.
void publishActiveWindow(std::uint32_t window)
{
    xcb_connection_t *connection = nullptr;
    for (int attempt = 0; attempt < 3 && !connection; ++attempt) { // a busy server refuses some
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            // xcb_connect returns an object even when it fails, and that must be released before
            // the next attempt.
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }
    ASSERT_TRUE(connection);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto atom = [connection](const char *name) {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    };
    for (const char *name : {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom(name), XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // The answer is thrown away. Waiting for it makes sure the server has handled the requests
    // above before the connection closes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

std::uint32_t startWindowProgram(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    // Error output goes straight to the test's own, so warnings cannot mix with the line read
    // below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(kPatienceMs))
        return 0;
    QByteArray line;
    const bool started = waitUntil([&] {
        process.waitForReadyRead(100);
        line += process.readAll();
        // The line may arrive in pieces, hence the collecting. A child that exits early also ends
        // the wait, without using up the full patience.
        return line.contains('\n') || process.state() != QProcess::Running;
    });
    if (!started || !line.startsWith("window "))
        return 0;
    // For "window 4194310\n" the newline is at 14, so the 7 characters from offset 7 are the id.
    // Text that is no number gives 0, the same as a failed start.
    return static_cast<std::uint32_t>(line.mid(7, line.indexOf('\n') - 7).trimmed().toULongLong());
}

std::uint32_t startProbe(QProcess &probe, bool forceAccessibility)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (forceAccessibility) {
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    } else {
        // Values inherited from the desktop would otherwise force the bridge on.
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        env.remove(QStringLiteral("QT_ACCESSIBILITY"));
    }
    return startWindowProgram(probe, QStringLiteral(QUILLO_TEXT_FIELD_PROBE), {}, env);
}

std::optional<std::string> probeText(QProcess &probe)
{
    probe.readAll(); // anything said before
    probe.write("text\n");
    QByteArray line;
    if (!waitUntil([&] {
            probe.waitForReadyRead(100);
            line += probe.readAll();
            return line.contains('\n') || probe.state() != QProcess::Running;
        }) || !line.contains('\n'))
        return std::nullopt;
    // The brackets turn the bare string into an array, a top level that every Qt JSON parser
    // accepts: "a" is read as ["a"].
    const QJsonDocument document = QJsonDocument::fromJson("[" + line.left(line.indexOf('\n')) + "]");
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString().toStdString();
}

void stopProbe(QProcess &probe)
{
    if (probe.state() == QProcess::NotRunning)
        return;
    probe.closeWriteChannel();
    if (!probe.waitForFinished(kPatienceMs)) {
        // Reached when the child ignores its closed input, for instance because its event loop is
        // stuck.
        probe.kill();
        probe.waitForFinished(kPatienceMs);
    }
}

} // namespace quillo::platform::textfieldprobe
