#include "quillo/shell/QuilloAppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

#include "quillo/shell/AppActivation.h"
#include "quillo/shell/InstanceChannel.h"
#include "quillo/shell/SingleInstanceGuard.h"

namespace quillo::shell {
namespace {

bool isTopLevelWindow(const QObject *object)
{
    if (const auto *widget = qobject_cast<const QWidget *>(object))
        return widget->isWindow();
    if (const auto *window = qobject_cast<const QWindow *>(object))
        return window->parent() == nullptr;
    return false;
}

} // namespace

QuilloAppDelegate::QuilloAppDelegate(AppActivation &activation, QObject *parent)
    : QObject(parent), m_activation(activation)
{
}

QuilloAppDelegate::~QuilloAppDelegate()
{
    if (m_observing && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void QuilloAppDelegate::applicationDidFinishLaunching()
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    m_activation.setActivationPolicy(ActivationPolicy::regular);
    if (auto *listener = SingleInstanceGuard::startActivationListener())
        connect(listener, &InstanceChannelServer::activationRequested, this, &QuilloAppDelegate::activationRequested,
                Qt::UniqueConnection);
    if (!m_observing) {
        QCoreApplication::instance()->installEventFilter(this);
        m_observing = true;
    }
}

void QuilloAppDelegate::activationRequested()
{
    m_activation.setActivationPolicy(ActivationPolicy::regular);
    if (!m_activation.frontMainWindow())
        Q_EMIT openMainWindowRequested();
}

bool QuilloAppDelegate::canBecomeMainWindow(const QWindow &window)
{
    const Qt::WindowType type = window.type();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    return !window.flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

bool QuilloAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A window closes (or is hidden by the program, which is how some close).
    // A hide the window system sends (minimising, another desktop) is no close.
    const auto type = event->type();
    const bool closing = type == QEvent::Close || (type == QEvent::Hide && !event->spontaneous());
    if (closing && isTopLevelWindow(watched))
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void QuilloAppDelegate::windowWillClose()
{
    // Nothing now: the check runs on the next turn of the event loop, once
    // the closing window has left the screen (or stayed, when its close was
    // refused).
    if (m_checkPending)
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(this, &QuilloAppDelegate::checkWindows, Qt::QueuedConnection);
}

void QuilloAppDelegate::checkWindows()
{
    m_checkPending = false;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (canBecomeMainWindow(*window) && window->isVisible() &&
            !window->windowStates().testFlag(Qt::WindowMinimized))
            return;
    }
    m_activation.setActivationPolicy(ActivationPolicy::accessory);
}

} // namespace quillo::shell
