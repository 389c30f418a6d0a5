#pragma once
// The process's activation policy and its main window. "Regular" while a main
// window is open: the window shows in the taskbar. "Accessory" once none is on
// screen: only the tray icon is left and the process keeps running. The main
// window is held weakly: closing and deleting it leaves none. Main thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace quillo::shell {

enum class ActivationPolicy { regular, accessory };

class AppActivation : public QObject {
    Q_OBJECT
public:
    explicit AppActivation(QObject *parent = nullptr);

    ActivationPolicy activationPolicy() const { return m_policy; }
    // Silent when the policy does not change.
    void setActivationPolicy(ActivationPolicy policy);

    // The open main window, or none; the window scene sets it. A widget or a
    // Qt Quick window; setting one clears the other.
    void setMainWindow(QWidget *window);
    void setMainQuickWindow(QWindow *window);
    QWidget *mainWindow() const { return m_mainWindow.data(); }
    QWindow *mainQuickWindow() const { return m_mainQuickWindow.data(); }
    bool hasMainWindow() const { return m_mainWindow || m_mainQuickWindow; }

    // Shows, raises and activates the main window; false when there is none.
    // Never creates one.
    bool frontMainWindow();

Q_SIGNALS:
    void activationPolicyChanged(quillo::shell::ActivationPolicy policy);

private:
    ActivationPolicy m_policy = ActivationPolicy::accessory;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWindow> m_mainQuickWindow;
};

} // namespace quillo::shell
