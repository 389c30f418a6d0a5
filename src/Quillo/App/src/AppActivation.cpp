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
}

bool AppActivation::frontMainWindow()
{
    QWidget *window = m_mainWindow.data();
    if (window == nullptr)
        return false;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return true;
}

} // namespace quillo::shell
