#pragma once
// The application's delegate: it decides when Quillo is a regular
// application (a main window on screen, shown in the taskbar) and when an
// accessory one (no main window left, only the tray icon), keeps the process
// running when its last window closes, and answers the activation requests a
// second copy sends over the instance channel. Main thread only.
#include <QObject>
#include <QString>

class QWindow;

namespace quillo::shell {

class AppActivation;

class QuilloAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit QuilloAppDelegate(AppActivation &activation, QObject *parent = nullptr);
    ~QuilloAppDelegate() override;

    // Once, when launching has finished (the event loop runs): regular, the
    // activation listener started, every window's closing observed.
    void applicationDidFinishLaunching();

    // Closing the last window never ends the process.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // A second copy asked this one to come to the front: regular, and the main
    // window fronted; with none, one is asked for (openMainWindowRequested).
    void activationRequested();

    // A window that, on screen, keeps the application regular: a normal
    // top-level window or dialog that can take focus (not a tool window, a
    // popup, a tooltip or a splash screen, so never a HUD panel).
    static bool canBecomeMainWindow(const QWindow &window);

Q_SIGNALS:
    // The main window should be opened anew, as "Open Quillo" does.
    void openMainWindowRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowWillClose();
    void checkWindows();

    AppActivation &m_activation;
    bool m_observing = false;
    bool m_checkPending = false;
};

} // namespace quillo::shell
