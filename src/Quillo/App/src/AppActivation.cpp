/*
 * Keeps the activation policy, announcing it only on a real change, and the one main window to
 * bring forward. That window is either a QWidget or a QWindow: setting one kind clears the other,
 * so frontMainWindow() has at most one candidate.
 */
#include "quillo/shell/AppActivation.h"

namespace quillo::shell {

AppActivation::AppActivation(QObject *parent) : QObject(parent) {}

void AppActivation::setActivationPolicy(ActivationPolicy policy)
{
    if (policy == m_policy)
        return;
    m_policy = policy;
    Q_EMIT activationPolicyChanged(policy);
}

void AppActivation::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
    m_mainQuickWindow = nullptr;
}

void AppActivation::setMainQuickWindow(QWindow *window)
{
    m_mainQuickWindow = window;
    m_mainWindow = nullptr;
}

bool AppActivation::frontMainWindow()
{
    if (QWindow *quick = m_mainQuickWindow.data()) {
        if (quick->windowStates().testFlag(Qt::WindowMinimized))
            quick->showNormal();
        else
            quick->show();
        quick->raise();
        quick->requestActivate();
        return true;
    }
    QWidget *window = m_mainWindow.data();
    if (window == nullptr)
        return false;
    // A widget's show() keeps the minimized state, so a minimized one needs showNormal().
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return true;
}

} // namespace quillo::shell
