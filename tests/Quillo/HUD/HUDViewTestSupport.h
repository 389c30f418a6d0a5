#pragma once
// Shared by the tests that render the HUD on a real X display: the display
// check, event pumping, finding the panel and its items, and screenshots.
// Their main (HUDViewTestMain.cpp) switches Qt to xcb when an X server answers;
// without one every test skips.
#include <QQuickItem>
#include <QQuickWindow>
#include <QList>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>

namespace quillo::hud::viewtest {

bool hasDisplay();

// Runs the event loop for `duration`. Lets Qt render and deliver; never a
// wait for a result: wait for the result with pumpUntil().
void pump(std::chrono::milliseconds duration);
// Runs the event loop until `done` holds or `timeout` of real time passes;
// returns `done()`. Give it a generous bound: it returns as soon as `done` holds.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// The HUD panel's window, or null.
QQuickWindow *panelWindow();
// Items by object name in the visual tree, in tree order; the first or null.
QList<QQuickItem *> findItems(QQuickWindow *window, const QString &objectName);
QQuickItem *findItem(QQuickWindow *window, const QString &objectName);
// Waits until nothing in the window animates any more: the island's springs,
// the contents' fades, the level bars and the transcript's roll (items that
// animate report it as `isAnimating`). At most 15 s; false if it never settles.
bool settle(QQuickWindow *window);
// Waits until the X server has applied `frame` to the window and its root
// view has taken the frame's size (at most 5 s).
bool waitForFrame(QQuickWindow *window, const QRectF &frame);
// Writes the window's content to the screenshot folder under `name`.png.
bool saveScreenshot(QQuickWindow *window, const QString &name);

} // namespace quillo::hud::viewtest
