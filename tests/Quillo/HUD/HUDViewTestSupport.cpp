/*
 * Finds the HUD's window among the application's windows and polls it until its animations or its
 * frame have settled.
 */
#include "HUDViewTestSupport.h"

#include <QGuiApplication>

namespace quillo::hud::viewtest {

QQuickWindow *panelWindow()
{
    // A window without the property reads as false and is passed over.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->property("quilloHUDPanel").toBool() && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

bool settle(QQuickWindow *window)
{
    if (!window || !findItem(window, QStringLiteral("island")))
        return false;
    return quillo::testing::views::settleAnimations(window);
}

bool waitForFrame(QQuickWindow *window, const QRectF &frame)
{
    using namespace std::chrono_literals;
    if (!window)
        return false;
    return pumpUntil(
        [&] {
            // The root is looked up on each poll, and its size must match too, because it follows
            // the window's geometry later.
            const QQuickItem *root = findItem(window, QStringLiteral("island"));
            return QRectF(window->geometry()) == frame && root && QSizeF(root->width(), root->height()) == frame.size();
        },
        5000ms);
}

} // namespace quillo::hud::viewtest
