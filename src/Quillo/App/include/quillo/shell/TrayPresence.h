#pragma once
// Whether the desktop shows Quillo's tray icon, for the main window: without
// a tray there is no menu with "Quit", so the window says so and offers
// "Quit Quillo" itself. Shown until the application says otherwise. Notifies
// only a real change. Main thread only.
#include <QObject>

namespace quillo::shell {

class TrayPresence final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool trayShown READ trayShown NOTIFY trayShownChanged)

public:
    using QObject::QObject;

    bool trayShown() const { return m_trayShown; }
    void setTrayShown(bool shown);

    // The window's "Quit Quillo".
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

Q_SIGNALS:
    void trayShownChanged();
    void quitRequested();

private:
    bool m_trayShown = true;
};

} // namespace quillo::shell
