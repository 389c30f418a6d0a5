#pragma once
// Shared by the tests that render the HUD on a real X display: the shared
// view-test helpers (display check, event pumping, items, screenshots; their
// main picks the platform), and finding the HUD panel, waiting for it to
// settle and for a frame to be applied. Without an X server every test skips.
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include "quillo/testing/ViewTestSupport.h"

namespace quillo::hud::viewtest {

using quillo::testing::views::findItem;
using quillo::testing::views::findItems;
using quillo::testing::views::hasDisplay;
using quillo::testing::views::pump;
using quillo::testing::views::pumpUntil;
using quillo::testing::views::saveScreenshot;

// The HUD panel's window, or null.
QQuickWindow *panelWindow();
// Waits until nothing in the window animates any more: the island's springs,
// the contents' fades, the level bars and the transcript's roll (items that
// animate report it as `isAnimating`). At most 15 s; false if it never settles
// or the window shows no island.
bool settle(QQuickWindow *window);
// Waits until the X server has applied `frame` to the window and its root
// view has taken the frame's size (at most 5 s).
bool waitForFrame(QQuickWindow *window, const QRectF &frame);

} // namespace quillo::hud::viewtest
