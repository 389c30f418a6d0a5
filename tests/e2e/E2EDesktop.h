#pragma once
// A desktop of the test's own: an Xvfb server on a display number it picks
// itself (so tests in parallel never meet), openbox as its window manager, a
// root-window grab over xcb and the xdotool commands the tests drive it with.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quillo::e2e {

class E2EDesktop {
public:
    ~E2EDesktop();

    // Starts Xvfb (a 1280 x 800 screen, depth 24, black root) and openbox and
    // waits until the window manager has announced itself. False with `why`.
    bool start(std::string *why);
    void stop();

    // ":N".
    const QString &display() const { return m_display; }

    // The screen as it is now; a null image when it cannot be read.
    QImage grabRoot() const;

    // Runs xdotool with `arguments` on this display and waits for it; its
    // standard output, or nothing when it failed or took longer than `limit`.
    std::optional<QString> xdotool(const QStringList &arguments,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Ids of the visible windows whose title matches the regular expression
    // `title` (xdotool's search).
    QStringList visibleWindows(const QString &title) const;
    QStringList visibleWindowsOf(qint64 pid) const;
    // A window's frame on the screen, or nothing.
    std::optional<QRect> geometry(const QString &window) const;

private:
    bool startOnce(std::string *why);

    std::unique_ptr<QTemporaryDir> m_logs; // the servers' output and the window manager's home
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_display;
};

} // namespace quillo::e2e
